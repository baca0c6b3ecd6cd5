#pragma once

#include <string>

#include "state/StateObject.h"

// The settings file of the data folder: a container whose metadata is the settings object's JSON
// and whose payload is empty. Message thread; no lock.
namespace SettingsFile
{
// Makes settingsFolder when nothing is there, then reads the file. settings becomes what the file
// holds when its metadata is read whole and is an object (text that is not JSON counts as an empty
// object); otherwise settings stays as it was.
void load (const std::string& settingsFolder, const std::string& filePath, StateObject& settings);

// Makes settingsFolder when nothing is there and writes settings as compact JSON. Failures are not reported.
void save (const std::string& settingsFolder, const std::string& filePath, const StateObject& settings);
// Merges patchText (a JSON object; JSON Merge Patch, a null member removes) into the settings the
// file holds, or into fallback when the file cannot be read whole as an object, and writes the
// result. False, with nothing written, when patchText is not a JSON object or the file cannot be
// written; the folder is not made.
bool merge (const std::string& filePath, const std::string& patchText, const StateObject& fallback);
} // namespace SettingsFile
