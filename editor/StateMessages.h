#pragma once

#include "editor/PageValue.h"

class WebViewEditor;

// Page messages that drive the state, the host parameters and the settings.
namespace StateMessages
{
/** "setParameterValue": position 1, unread, to the editor's parameter change. Answers null. */
PageResult setParameterValue (WebViewEditor& editor, const PageValue& args);
/** "beginChangeGesture" / "endChangeGesture": position 1, a parameter id. Answers true; null
    (and no gesture) when position 1 is not a string. */
PageResult beginChangeGesture (WebViewEditor& editor, const PageValue& args);
PageResult endChangeGesture (WebViewEditor& editor, const PageValue& args);
} // namespace StateMessages
