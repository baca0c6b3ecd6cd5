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
} // namespace SettingsFile
