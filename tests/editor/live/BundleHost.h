#pragma once

// The built bundle loaded as a host loads it (JUCE's VST3 hosting), with its editor in a window of
// the host's own.
#include "LiveTestSupport.h"
#include "Screenshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#ifndef VORN_TEST_VST3_BUNDLE
 #error "VORN_TEST_VST3_BUNDLE must name the built bundle"
#endif

namespace vorn::test
{
class BundleHost
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    BundleHost()
    {
        formats.addFormat (new juce::VST3PluginFormat());
    }

    ~BundleHost() { unload(); }

    // A new instance of the bundle's plug-in, prepared; the error text when there is none.
    juce::String load()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat (0)->findAllTypesForFile (found, VORN_TEST_VST3_BUNDLE);
        if (found.size() != 1)
            return "the bundle holds " + juce::String (found.size()) + " plug-ins";
        juce::String error;
        instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
        if (instance == nullptr)
            return error;
        instance->enableAllBuses();
        instance->prepareToPlay (sampleRate, blockSize);
        return {};
    }

    void unload()
    {
        closeEditor();
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
    }

    juce::AudioProcessorEditor& openEditor()
    {
        editor.reset (instance->createEditorIfNeeded());
        window = std::make_unique<HostWindow> (*editor);
        return *editor;
    }

    // Whether the open editor's page comes onto the screen in time: its accent colour is drawn.
    bool waitForPageShown (std::chrono::seconds timeout = std::chrono::seconds (30))
    {
        return pumpMessagesUntil ([this] { return accentPixels (captureScreen (editor->getScreenBounds())) > 500; }, timeout);
    }

    void closeEditor()
    {
        window.reset();
        if (editor != nullptr)
        {
            instance->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
};
} // namespace vorn::test
