#include "editor/StateMessages.h"

#include "editor/WebViewEditor.h"
#include "plugin/CorvanePluginProcessor.h"

namespace StateMessages
{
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
} // namespace StateMessages
