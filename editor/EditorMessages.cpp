#include "editor/EditorMessages.h"

#include "editor/WebViewEditor.h"
#include "plugin/CorvanePluginProcessor.h"

namespace EditorMessages
{
PageResult ready (WebViewEditor& editor, const PageValue&)
{
    editor.showWebView();

    auto& processor = editor.getProcessor();
    processor.dispatchPluginInfo (false);
    processor.dispatchStateToWebview();
    processor.dispatchFileStore();
    processor.dispatchSettings();
    processor.dispatchVersion();
    processor.dispatchBPM();
    return {};
}
} // namespace EditorMessages
