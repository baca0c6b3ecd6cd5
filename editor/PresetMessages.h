#pragma once

#include "editor/PageValue.h"

class WebViewEditor;

// Page messages that save, load and remove presets and node presets and import factory folders.
namespace PresetMessages
{
/** "savePreset": position 1, the preset's metadata JSON with its "path". Answers the save's result;
    false for every failure. */
PageResult savePreset (WebViewEditor& editor, const PageValue& args);
/** "loadPreset": position 1, a stored or absolute path. Answers the load's result. */
PageResult loadPreset (WebViewEditor& editor, const PageValue& args);
/** "saveNodePreset": position 1, the request JSON with "nodeType" (the module's key prefix),
    "name" and "factory". Writes the module's state members, prefix cut off, to
    "Node Presets"/category/("Corvane" or "User")/name ".nodepreset" and sends the node-preset
    library. Answers whether the file was written; false for every failure. */
PageResult saveNodePreset (WebViewEditor& editor, const PageValue& args);
/** "loadNodePreset": position 1, the path; 2, the key prefix; 3, JSON of further state members. */
PageResult loadNodePreset (WebViewEditor& editor, const PageValue& args);
/** "removeFile": position 1, the stored path of a file in a "User" library folder. */
PageResult removeFile (WebViewEditor& editor, const PageValue& args);
/** "addFactoryPresetFolder": position 1, a folder to import. */
PageResult addFactoryPresetFolder (WebViewEditor& editor, const PageValue& args);
/** "addFactoryNodePresetFolder": position 1, a folder to import; 2, the node-preset category. */
PageResult addFactoryNodePresetFolder (WebViewEditor& editor, const PageValue& args);
} // namespace PresetMessages
