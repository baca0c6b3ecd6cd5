#pragma once

// An editor on a processor of its own, with temporary data and resources folders and a manifest
// whose window the test chooses.
#include "plugin/ProcessorTestSupport.h"

#include "editor/WebViewEditor.h"

#include <memory>
#include <string>

namespace vorn::test
{
// 800 x 500, limits 400..1600 by 250..1000.
inline std::string windowJson (const std::string& preserve = "true", const std::string& resizable = "true")
{
    return "\"window\":{\"width\":800,\"height\":500,\"maxWidth\":1600,\"maxHeight\":1000,\"minWidth\":400,"
           "\"minHeight\":250,\"preserveAspectRatio\":"
         + preserve + ",\"resizable\":" + resizable + "}";
}

inline std::string editorManifest (const std::string& window = windowJson())
{
    return manifestJson ({ parameterJson ("mix", 0, 100, 0, 1, 50), parameterJson ("drive", 0, 2000, 0, 1, 10) },
                         "[]", "," + window);
}

template <typename Processor = CorvanePluginProcessor>
class EditorRig
{
public:
    // An empty manifest text leaves the resources folder and the processor to the test.
    explicit EditorRig (const std::string& manifest = editorManifest(), const std::string& settingsText = {})
    {
        initialiseJuceOnce();
        if (manifest.empty())
            return;
        folders.writeManifest (manifest);
        if (! settingsText.empty())
            writeSettings (settingsText);
        processor = std::make_unique<Processor>();
    }

    ~EditorRig()
    {
        closeEditor();
        processor.reset();
    }

    // Opens the editor the way a host does, as the processor's active editor.
    WebViewEditor& openEditor()
    {
        editor.reset (dynamic_cast<WebViewEditor*> (processor->createEditorIfNeeded()));
        return *editor;
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    // The settings file as the processor's settings format holds it: the length, then the JSON.
    void writeSettings (const std::string& json) const
    {
        auto file = settingsFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithText (juce::String ((int) json.size()) + juce::String::fromUTF8 (json.c_str()));
    }

    juce::File settingsFile() const { return folders.dataFolder.getChildFile ("Settings/Drisk_settings.txt"); }

    // The JSON of the settings file.
    nlohmann::json savedSettings() const
    {
        const auto text = settingsFile().loadFileAsString().toStdString();
        const auto start = text.find ('{');
        return start == std::string::npos ? nlohmann::json() : nlohmann::json::parse (text.substr (start), nullptr, false);
    }

    TemporaryPluginFolders folders;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<WebViewEditor> editor;
};

// A page call's argument array from JSON text.
inline PageResult callPage (WebViewEditor& editor, const std::string& argsJson)
{
    const auto args = nlohmann::json::parse (argsJson);
    return editor.handleNativeMessage (PageValue (args));
}

// The error text of a call that throws, or "" when it does not.
inline std::string errorOf (WebViewEditor& editor, const std::string& argsJson)
{
    try
    {
        callPage (editor, argsJson);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}
} // namespace vorn::test
