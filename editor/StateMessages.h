#pragma once

#include "editor/PageValue.h"

class WebViewEditor;

// Page messages that drive the state, the host parameters and the settings.
namespace StateMessages
{
/** "init": resets the state to the manifest's defaults, sends it whole, then moves the host
    parameters to it. Answers true. */
PageResult init (WebViewEditor& editor, const PageValue& args);
/** "setParameterValue": position 1, unread, to the editor's parameter change. Answers null. */
PageResult setParameterValue (WebViewEditor& editor, const PageValue& args);
/** "beginChangeGesture" / "endChangeGesture": position 1, a parameter id. Answers true; null
    (and no gesture) when position 1 is not a string. */
PageResult beginChangeGesture (WebViewEditor& editor, const PageValue& args);
PageResult endChangeGesture (WebViewEditor& editor, const PageValue& args);
/** "applyStateUpdate": position 1, JSON text merged into the state (host parameters untouched). Answers null. */
PageResult applyStateUpdate (WebViewEditor& editor, const PageValue& args);
/** "updatePluginParametersFromState": the state's values into the host parameters. Answers null. */
PageResult updatePluginParametersFromState (WebViewEditor& editor, const PageValue& args);
/** "randomize": new random host-parameter values. Answers true. */
PageResult randomize (WebViewEditor& editor, const PageValue& args);
/** "applySettingsUpdate": position 1, the JSON text of settings merged into the stored settings
    file (members it lacks stay); the processor's settings then hold what the file holds. Answers
    whether the file was written (false for text that is not a JSON object; the "Settings" folder
    is not made). */
PageResult applySettingsUpdate (WebViewEditor& editor, const PageValue& args);
} // namespace StateMessages
