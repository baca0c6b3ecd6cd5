#pragma once

#include "editor/PageValue.h"

class WebViewEditor;

// Page messages about the editor window and the system around it.
namespace EditorMessages
{
/** "ready": shows the web view, then sends the page what it needs to start. Answers null. */
PageResult ready (WebViewEditor& editor, const PageValue& args);
/** "loadDsp": rebuilds the engine at the host's current rate and block size while the audio keeps
    running. Answers true, whatever the script did. */
PageResult loadDsp (WebViewEditor& editor, const PageValue& args);
/** "resizeWindow": position 1, a scale of the manifest's window size. A scale that is not a
    positive finite number changes nothing; the size is held to 1..maxEditorSide. Answers null. */
PageResult resizeWindow (WebViewEditor& editor, const PageValue& args);
/** "handleKeyPress": position 1, a virtual key code as decimal text; 2, true for key down. Answers null. */
PageResult handleKeyPress (WebViewEditor& editor, const PageValue& args);
/** "openExternalUrl": position 1, an http or https address for the default browser; any other
    scheme is not opened. Answers null. */
PageResult openExternalUrl (WebViewEditor& editor, const PageValue& args);
/** "frontEndHotLoad": position 1, true for the development server. Answers null. */
PageResult frontEndHotLoad (WebViewEditor& editor, const PageValue& args);
/** "getSystemName": the device name. */
PageResult getSystemName (WebViewEditor& editor, const PageValue& args);
/** "open": a chosen ".wav" file's full path; false when cancelled or not a file. */
PageResult open (WebViewEditor& editor, const PageValue& args);
/** "pickFolder": a chosen folder's full path; false when cancelled or not a folder. */
PageResult pickFolder (WebViewEditor& editor, const PageValue& args);
/** "createFolder": the full path of the folder made at the chosen place; false when something is
    there already or it cannot be made; null when cancelled. */
PageResult createFolder (WebViewEditor& editor, const PageValue& args);
/** "log": nothing. Answers null. */
PageResult log (WebViewEditor& editor, const PageValue& args);
/** "postWebviewTestResult": position 1, a boolean, read and nothing more. Answers null. */
PageResult postWebviewTestResult (WebViewEditor& editor, const PageValue& args);

/** The largest width or height "resizeWindow" sets. */
inline constexpr int maxEditorSide = 16384;
} // namespace EditorMessages
