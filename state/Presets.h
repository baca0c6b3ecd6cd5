#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/StateObject.h"

// Presets (the whole state document) and node presets (one module's members without their key
// prefix): what is written, what is read, and how a loaded one is put over the state. The file
// writes, the state mutex and the sends are the caller's. Message thread.
struct Presets
{
    struct SaveRequest
    {
        std::string presetPath;   // as the page gave it, with "/" separators: the state's "activePresetPath"
        std::string absolutePath; // where the file goes, inside the data folder
        StateObject metadata;     // what the file's metadata holds
    };

    /** The preset file a page request describes: "path" taken out, "createdAt" and "version"
        stamped, "Corvane Picks" dropped from the tags of a preset that is not a factory preset.
        "tags" without "factory" count as a user's preset. Nothing for an empty or non-object
        request and, with a log line, for a path that is not a ".preset" file inside presetsFolder.
        A missing "path" throws std::out_of_range ("Key not found: path"). */
    static std::optional<SaveRequest> prepareSave (const std::string& metadataText, const std::string& presetsFolder,
                                                   const std::string& version);

    /** The preset's payload: the state as compact JSON with "activePresetPath" set to presetPath. */
    static std::string payloadOf (const StateObject& state, const std::string& presetPath);

    /** The state object a preset file holds. Nothing for a missing file and, with a log line, for
        a damaged one (its payload is not one JSON object). */
    static std::optional<StateObject> read (const std::string& path);

    /** Makes the preset keep the current lock of the mix: its "mixLock" becomes the current one
        and, while that is 0.5 or more, its "mix" the current mix (both as 32-bit floats). */
    static void carryMixLock (StateObject& preset, const StateObject& currentState);

    /** Takes out of the preset every member whose JSON kind (object, array, string, number, bool,
        null) differs from the member of the same name in defaults, objects member by member, and
        returns their names ("lfos.lfo1.rate"). Members defaults lacks are kept. */
    static std::vector<std::string> dropMistypedMembers (StateObject& preset, const StateObject& defaults);

    /** The patch a node preset makes: the further members, then every member of the file's
        payload under prefix + its key, and "activePresetPath" = path unless the plug-in's short
        name is "VORN". Nothing for a missing file and, with a log line, for a damaged one. */
    static std::optional<StateObject> nodePresetPatch (const std::string& path, const std::string& prefix,
                                                       const std::string& furtherMembers, const std::string& pluginName);
};
