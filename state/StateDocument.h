#pragma once

#include <string>

#include "state/StateObject.h"

// The plug-in's state document: its reset to the manifest's defaults and the host state blob.
// No lock: the caller holds the state mutex.
namespace StateDocument
{
// Sets "nodes", "modulations", "macros", merges the manifest's "lfos" and "additionalState" into the
// root, sets "pluginName" and, when "parameters" and "stateVariables" are arrays, every parameter and
// state-variable default and "activePresetPath". Other members stay. Throws std::out_of_range
// ("Key not found: ...") for a missing manifest member; what was set before it stays.
void resetToManifestDefaults (StateObject& state, const StateObject& manifest, const std::string& pluginName,
                              const std::string& activePresetPath);

// The same reset for a state that the merge patch next is applied to right after it (a preset's
// load): what next replaces whole is not set first. The state after both is the same.
void resetToManifestDefaults (StateObject& state, const StateObject& manifest, const std::string& pluginName,
                              const std::string& activePresetPath, const StateObject& next);

// The preset a reset names as active: "Default.preset" among the factory presets for the short
// name "VORN", else "Default.nodepreset" in the "Grains" node-preset folder.
std::string defaultPresetFile (const std::string& pluginName, const std::string& factoryPresetsPath,
                               const std::string& grainsNodePresetsPath);

// Stamps "parameterVersion" (from the manifest, when it has one) and "appVersion" into the state and
// returns it as compact JSON: the host state blob.
std::string writeHostState (StateObject& state, const StateObject& manifest, const std::string& appVersion);

// True when text is one strict JSON value (a blob that parses as itself, not as the empty fallback).
bool isValidJson (const std::string& text);
} // namespace StateDocument
