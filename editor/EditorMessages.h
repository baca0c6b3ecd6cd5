#pragma once

#include "editor/PageValue.h"

class WebViewEditor;

// Page messages about the editor window and the system around it.
namespace EditorMessages
{
/** "ready": shows the web view, then sends the page what it needs to start. Answers null. */
PageResult ready (WebViewEditor& editor, const PageValue& args);
} // namespace EditorMessages
