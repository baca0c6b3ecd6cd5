#pragma once

#include "editor/PageValue.h"

#include <cstddef>

class WebViewEditor;

// Page messages that manage impulse responses: save as, dropped files, how the page draws one,
// folder imports and freeing the samples no node holds.
namespace ImpulseResponseMessages
{
/** "saveIRAs": position 1, the source's stored path; 2, the state member to point at the copy;
    3, the new name; 4, the author; 5, factory. Writes "Impulse Responses"/"Corvane" (factory) or
    "User"/"Imported", publishes the samples under the new path and sets the state member. Answers
    whether the new file was written. */
PageResult saveIRAs (WebViewEditor& editor, const PageValue& args);
/** "handleIRFileDrop": position 1, the dropped file's name; 2, the state member; 3, the file's
    bytes as Base64. Makes a user IR in "User"/"Imported" and points the member at it. Answers
    false for bytes that are no audio; text above maxDroppedBytes is refused. */
PageResult handleIRFileDrop (WebViewEditor& editor, const PageValue& args);
/** "updateIRVisualSettings": position 1, an IR's stored path; 2, JSON of its visual settings,
    kept in "visualSettings.txt" and in the IR's file; the IR's library entry is sent. */
PageResult updateIRVisualSettings (WebViewEditor& editor, const PageValue& args);
/** "addIRFolder" / "addFactoryIRFolder": position 1, a folder of audio files to import. */
PageResult addIRFolder (WebViewEditor& editor, const PageValue& args);
PageResult addFactoryIRFolder (WebViewEditor& editor, const PageValue& args);
/** "pruneVFS": frees the published samples no node holds. Answers whether the engine runs. */
PageResult pruneVFS (WebViewEditor& editor, const PageValue& args);

/** The largest dropped file "handleIRFileDrop" decodes. */
inline constexpr std::size_t maxDroppedBytes = 100u * 1024u * 1024u;
} // namespace ImpulseResponseMessages
