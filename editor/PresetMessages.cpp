/*
 * Handles the page's requests to save, load, remove and import presets. Most functions only read
 * their string arguments and return the processor's answer unchanged. Saving a node preset is
 * worked out here: the state members that share a key prefix are collected and written together
 * with the request's metadata. Both save functions turn exceptions into false; the others let them
 * reach the caller.
 */
#include "editor/PresetMessages.h"

#include "editor/FolderNames.h"
#include "editor/WebViewEditor.h"
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginInfo.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <mutex>

namespace PresetMessages
{
namespace
{
bool writeNodePreset (WebViewEditor& editor, const PageValue& args)
{
    const auto text = args[1].getString();
    if (text.empty())
        return false;
    StateObject request;
    PluginUtils::JsonToStateObject (text, request);
    // Used twice: it selects the category folder and it is the prefix that picks the module's
    // members out of the state.
    const auto prefix = request.at ("nodeType").getString();
    const auto name = request.at ("name").getString();
    const auto factory = request.at ("factory").getBool();

    auto& processor = editor.getProcessor();
    const auto category = PluginUtils::nodeTypeToNodeCategory (prefix);
    auto folder = juce::File (juce::String::fromUTF8 (processor.basePath.c_str())).getChildFile ("Node Presets");
    // An empty category adds no folder level, so such presets go directly into the "Corvane" or
    // "User" folder under "Node Presets".
    if (! category.empty())
        folder = folder.getChildFile (juce::String::fromUTF8 (category.c_str()));
    folder = folder.getChildFile (factory ? "Corvane" : "User");
    const auto target = FolderNames::fileInside (folder.getFullPathName().toStdString(), name + ".nodepreset");
    if (! target)
        return false;

    request.insert_or_assign ("createdAt", StateObject (PluginUtils::currentTimeMillis()));
    request.insert_or_assign ("nodeCategory", StateObject (category));
    request.insert_or_assign ("version", StateObject (CMAKE_CUR_VERSION));
    // Dropped because the values are stored without their prefix, so the preset does not name the
    // module it came from; "nodeCategory" remains.
    request.erase ("nodeType");

    StateObject values;
    {
        // Held only while the values are copied, so other users of the state do not wait for the
        // disk.
        std::lock_guard<std::mutex> lock (processor.stateMutex);
        // Takes the keys that start with the prefix and cuts it off: with "delay1", the key
        // "delay1Mix" is stored as "Mix". A key shorter than the prefix does not match.
        for (const auto& [key, value] : processor.stateDocument)
            if (key.compare (0, prefix.size(), prefix) == 0)
                values.insert_or_assign (key.substr (prefix.size()), value);
    }

    if (! FileIO::save (target->getFullPathName().toStdString(), StateObject::serialize (request), StateObject::serialize (values)))
        return false;
    // Runs only after a successful save, when the new file is there to be listed.
    processor.updateNodePresetLibrary (true);
    return true;
}
} // namespace

PageResult savePreset (WebViewEditor& editor, const PageValue& args)
{
    // Covers the argument read as well as the processor's save, so a missing path argument also
    // answers false.
    try
    {
        return editor.getProcessor().savePreset (args[1].getString());
    }
    catch (const std::exception&)
    {
        return false;
    }
}

PageResult loadPreset (WebViewEditor& editor, const PageValue& args)
{
    return editor.getProcessor().loadPreset (args[1].getString());
}

PageResult saveNodePreset (WebViewEditor& editor, const PageValue& args)
{
    try
    {
        return writeNodePreset (editor, args);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

PageResult loadNodePreset (WebViewEditor& editor, const PageValue& args)
{
    // The three strings are read in order before the processor is called, so a missing or mistyped
    // one throws before any loading begins.
    const auto path = args[1].getString();
    const auto prefix = args[2].getString();
    const auto further = args[3].getString();
    return editor.getProcessor().loadNodePreset (path, prefix, further);
}

PageResult removeFile (WebViewEditor& editor, const PageValue& args)
{
    return editor.getProcessor().removeFile (args[1].getString());
}

PageResult addFactoryPresetFolder (WebViewEditor& editor, const PageValue& args)
{
    return editor.getProcessor().addFactoryPresetFolder (args[1].getString());
}

PageResult addFactoryNodePresetFolder (WebViewEditor& editor, const PageValue& args)
{
    const auto folder = args[1].getString();
    const auto category = args[2].getString();
    return editor.getProcessor().addFactoryNodePresetFolder (folder, category);
}
} // namespace PresetMessages
