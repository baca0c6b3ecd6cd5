#include "editor/StateMessages.h"

#include "editor/WebViewEditor.h"
#include "plugin/CorvanePluginProcessor.h"
#include "state/SettingsFile.h"

namespace StateMessages
{
PageResult init (WebViewEditor& editor, const PageValue&)
{
    auto& processor = editor.getProcessor();
    processor.loadStateFromManifest();
    processor.dispatchStateChange (true);
    processor.updatePluginParametersFromState();
    return true;
}

PageResult setParameterValue (WebViewEditor& editor, const PageValue& args)
{
    return editor.handleSetParameterValueEvent (args[1]);
}

PageResult beginChangeGesture (WebViewEditor& editor, const PageValue& args)
{
    const auto id = args[1];
    if (! id.isString())
        return {};
    editor.getProcessor().beginChangeGesture (id.getString());
    return true;
}

PageResult endChangeGesture (WebViewEditor& editor, const PageValue& args)
{
    const auto id = args[1];
    if (! id.isString())
        return {};
    editor.getProcessor().endChangeGesture (id.getString());
    return true;
}

PageResult applyStateUpdate (WebViewEditor& editor, const PageValue& args)
{
    editor.getProcessor().applyStateUpdateDeltaOnly (args[1].getString());
    return {};
}

PageResult updatePluginParametersFromState (WebViewEditor& editor, const PageValue&)
{
    editor.getProcessor().updatePluginParametersFromState();
    return {};
}

PageResult randomize (WebViewEditor& editor, const PageValue&)
{
    editor.getProcessor().randomize();
    return true;
}

PageResult applySettingsUpdate (WebViewEditor& editor, const PageValue& args)
{
    const auto text = args[1].getString();
    auto& processor = editor.getProcessor();
    // The page's settings go over the stored ones: what it has not been sent yet stays.
    if (! SettingsFile::merge (processor.settingsFilePath, text, processor.settings))
        return false;
    // the settings object follows the file at once, so the next resize saves the page's settings
    // rather than the ones they replaced
    processor.loadSettings();
    return true;
}
} // namespace StateMessages
