#include "editor/EditorMessages.h"

#include "editor/WebViewEditor.h"
#include "plugin/CorvanePluginProcessor.h"
#include "state/PluginUtils.h"

#include <algorithm>
#include <cmath>
#include <string>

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

PageResult loadDsp (WebViewEditor& editor, const PageValue&)
{
    auto& processor = editor.getProcessor();
    processor.lastSampleRate = processor.getSampleRate();
    processor.lastBlockSize = processor.getBlockSize();
    // The audio keeps running through the rebuild; a script that fails is logged there, and the
    // answer does not depend on it.
    processor.initialize();
    return true;
}

namespace
{
int editorSide (double side, double scale)
{
    const auto size = side * scale;
    if (! std::isfinite (size))
        return size > 0 ? maxEditorSide : 1;
    return static_cast<int> (std::clamp (size, 1.0, static_cast<double> (maxEditorSide)));
}
} // namespace

PageResult resizeWindow (WebViewEditor& editor, const PageValue& args)
{
    const auto scale = args[1].getNumber();
    const auto window = editor.getProcessor().manifest.at ("window");
    const auto width = window.at ("width").getNumber();
    const auto height = window.at ("height").getNumber();
    if (! std::isfinite (scale) || scale <= 0)
        return {};

    editor.setBounds (editor.getX(), editor.getY(), editorSide (width, scale), editorSide (height, scale));
    return {};
}

PageResult handleKeyPress (WebViewEditor& editor, const PageValue& args)
{
    const auto keyText = args[1].getString();
    const auto down = args[2].getBool();
    const auto keyCode = std::stoi (keyText, nullptr, 10);
    if (auto& postKey = editor.getSystemServices().postKey)
        postKey (keyCode, down);
    return {};
}

PageResult openExternalUrl (WebViewEditor& editor, const PageValue& args)
{
    const auto text = args[1].getString();
    const juce::URL url (juce::String::fromUTF8 (text.c_str()));
    const auto scheme = url.getScheme().toLowerCase();
    if ((scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty())
        if (auto& openURL = editor.getSystemServices().openURL)
            openURL (url);
    return {};
}

PageResult frontEndHotLoad (WebViewEditor& editor, const PageValue& args)
{
    editor.setHotLoading (args[1].getBool());
    return {};
}

PageResult getSystemName (WebViewEditor&, const PageValue&)
{
    return PluginUtils::getSystemName();
}

namespace
{
std::optional<juce::File> choose (WebViewEditor& editor, const char* title, const char* pattern, int flags)
{
    auto& chooseFile = editor.getSystemServices().chooseFile;
    if (! chooseFile)
        return std::nullopt;
    return chooseFile ({ title, pattern, flags });
}

std::string fullPath (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}
} // namespace

PageResult open (WebViewEditor& editor, const PageValue&)
{
    const auto chosen = choose (editor, "Open File...", "*.wav",
                                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    if (chosen && chosen->existsAsFile())
        return fullPath (*chosen);
    return false;
}

PageResult pickFolder (WebViewEditor& editor, const PageValue&)
{
    const auto chosen = choose (editor, "Choose a folder", "",
                                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
    if (chosen && chosen->isDirectory())
        return fullPath (*chosen);
    return false;
}

PageResult createFolder (WebViewEditor& editor, const PageValue&)
{
    const auto chosen = choose (editor, "Choose a location and enter the name of the new folder", "",
                                juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting);
    if (! chosen)
        return {};
    if (chosen->getFullPathName().isEmpty() || chosen->exists() || chosen->createDirectory().failed())
        return false;
    return fullPath (*chosen);
}

PageResult log (WebViewEditor&, const PageValue&)
{
    return {};
}

PageResult postWebviewTestResult (WebViewEditor&, const PageValue& args)
{
    args[1].getBool();
    return {};
}
} // namespace EditorMessages
