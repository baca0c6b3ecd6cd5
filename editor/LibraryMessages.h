#pragma once

#include "editor/PageValue.h"

class WebViewEditor;

// Page messages that keep the user's LFO shapes, shader presets and favourites lists.
namespace LibraryMessages
{
/** "saveLFOPreset": position 1, the shape's JSON object with "name" and "factory". Writes
    "LFOs"/("Corvane" or "User")/name ".lfo" and sends the LFO library. Answers whether the
    file was written; false for every failure. */
PageResult saveLFOPreset (WebViewEditor& editor, const PageValue& args);
/** "addFactoryLFOFolder": position 1, a folder of ".lfo" files to import. Answers the import's result. */
PageResult addFactoryLFOFolder (WebViewEditor& editor, const PageValue& args);
/** "saveShaderPreset": position 1, a name; 2, the preset's JSON text. Writes "Shader Presets"/name,
    the time in milliseconds and ".json". Answers whether the file was written. */
PageResult saveShaderPreset (WebViewEditor& editor, const PageValue& args);
/** "savePresetFavorites": position 1, the text; 2, the library type; 3, the category when it is
    the last argument. Answers whether "favorites.json" was written, or "Invalid type specified". */
PageResult savePresetFavorites (WebViewEditor& editor, const PageValue& args);
/** "loadPresetFavorites": position 1, the library type; 2, the category when it is the last
    argument. Answers the favourites text (an empty file is made the first time), an error text,
    or "Invalid type specified". */
PageResult loadPresetFavorites (WebViewEditor& editor, const PageValue& args);
} // namespace LibraryMessages
