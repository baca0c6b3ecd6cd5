// The shipped page's library panel in the real web view: the filter curve it asks for, the
// window size it sets, a preset loaded from it that the rendered audio follows, and impulse
// responses imported from a folder that the audio is then convolved with.
#include "LiveTestSupport.h"
#include "Screenshot.h"

#include "state/FileIO.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
class LibraryPanelLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        REQUIRE_DISPLAY();
        ASSERT_TRUE (juce::File (VORN_TEST_DIST_DIR).copyDirectoryTo (rig.folders.resourcesFolder));
        rig.processor = std::make_unique<CorvanePluginProcessor>();
        rig.processor->prepareToPlay (sampleRate, blockSize);
        ASSERT_TRUE (rig.processor->initialised.load());
    }

    void TearDown() override
    {
        window.reset();
        rig.closeEditor();
    }

    WebView& openPage()
    {
        auto& editor = rig.openEditor();
        window = std::make_unique<HostWindow> (editor, juce::Point<int> { 60, 60 });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.isWebViewShown(); }, std::chrono::seconds (30)));
        auto& view = editor.getWebView();
        EXPECT_TRUE (waitForPage (view, "document.getElementById('library') && document.querySelectorAll('.control').length > 0"));
        return view;
    }

    // RMS of the output over the last half of `blocks` blocks of a steady noise input; the timer's
    // work (state sends, node events) runs between blocks.
    double renderRms (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);
        double sum = 0;
        long count = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto v = 0.25f * (random.nextFloat() * 2.0f - 1.0f);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            rig.processor->processBlock (buffer, midi);
            if (b >= blocks / 2)
                for (int i = 0; i < blockSize; ++i, ++count)
                    sum += buffer.getSample (0, i) * buffer.getSample (0, i);
            if (b % 8 == 0)
                pumpMessagesFor (std::chrono::milliseconds (1));
        }
        return std::sqrt (sum / (double) std::max (1L, count));
    }

    // Where the loudest sample of the answer to one impulse lies, once the engine has settled.
    int impulsePeak()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < 400; ++b)
        {
            buffer.clear();
            rig.processor->processBlock (buffer, midi);
            if (b % 8 == 0)
                pumpMessagesFor (std::chrono::milliseconds (1));
        }
        int peak = 0;
        float loudest = 0;
        for (int b = 0; b < 32; ++b)
        {
            buffer.clear();
            if (b == 0)
                buffer.setSample (0, 0, 0.5f), buffer.setSample (1, 0, 0.5f);
            rig.processor->processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
                if (std::abs (buffer.getSample (0, i)) > loudest)
                    loudest = std::abs (buffer.getSample (0, i)), peak = b * blockSize + i;
        }
        return peak;
    }

    double stateNumber (const std::string& key)
    {
        std::lock_guard<std::mutex> lock (rig.processor->stateMutex);
        return rig.processor->stateDocument.contains (key) ? rig.processor->stateDocument.at (key).getNumber() : -1e9;
    }

    EditorRig<> rig { "" };
    std::unique_ptr<HostWindow> window;
};

TEST_F (LibraryPanelLive, FilterCurveAndWindowSize)
{
    auto& view = openPage();
    // the page asked for the curve of the filter's state and drew it
    EXPECT_TRUE (waitForPage (view, "Number(document.getElementById('lib-filter-curve').dataset.points) >= 2"));
    EXPECT_GT (rig.editor->getFilterCurveMagnitudes().size(), 1);
    // the default lowpass is open: 0 dB lies two thirds up its window
    EXPECT_NEAR (rig.editor->getFilterCurveMagnitudes()[0], 36.0 / 54.0, 0.02);
    pumpMessagesFor (std::chrono::milliseconds (500));
    keepPicture (captureScreen (rig.editor->getScreenBounds()), "editor-library-panel.png");

    const auto manifestWindow = rig.processor->manifest.at ("window");
    const auto width = (int) (manifestWindow.at ("width").getNumber() * 0.75);
    const auto height = (int) (manifestWindow.at ("height").getNumber() * 0.75);
    evaluate (view, "const s = document.getElementById('lib-scale'); s.value = '0.75'; s.dispatchEvent(new Event('change')); 'ok'");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return rig.editor->getWidth() == width; }, std::chrono::seconds (10))) << rig.editor->getWidth();
    EXPECT_EQ (rig.editor->getHeight(), height);
    // the settings keep the page's scale beside the size
    EXPECT_TRUE (pumpMessagesUntil ([&] { return rig.savedSettings().value ("uiScale", 0.0) == 0.75; }, std::chrono::seconds (10)))
        << rig.savedSettings();
    EXPECT_EQ (rig.savedSettings()["width"], width);
}

TEST_F (LibraryPanelLive, APresetLoadedFromThePageIsHeard)
{
    const auto preset = rig.folders.dataFolder.getChildFile ("Presets/User/Quiet.preset");
    ASSERT_TRUE (FileIO::save (preset.getFullPathName().toStdString(), R"({"name":"Quiet","factory":false})",
                               std::string (R"({"outputGain":-24,"mix":100})")));
    rig.processor->updatePresetLibrary (false);

    auto& view = openPage();
    const auto before = renderRms (200);
    ASSERT_GT (before, 0.01);

    ASSERT_TRUE (waitForPage (view, "Array.from(document.getElementById('lib-preset-list').options).some(o => o.value === 'Presets/User/Quiet.preset')"));
    evaluate (view, "document.getElementById('lib-preset-list').value = 'Presets/User/Quiet.preset';"
                    "document.getElementById('lib-preset-load').click(); 'ok'");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return stateNumber ("outputGain") == -24; }, std::chrono::seconds (10)));
    EXPECT_TRUE (waitForPage (view, "document.getElementById('lib-status').textContent === 'Preset loaded'"));

    // 24 dB down: about a sixteenth of the level
    const auto after = renderRms (400);
    EXPECT_NEAR (after / before, std::pow (10.0, -24.0 / 20.0), 0.02) << before << " -> " << after;
}

TEST_F (LibraryPanelLive, ImpulseResponsesImportedFromAFolderAreRenderedThrough)
{
    // a folder with one impulse response: a single tap, 6 dB down, after 20 ms
    const auto folder = rig.folders.root.getChildFile ("Halls");
    folder.createDirectory();
    {
        juce::AudioBuffer<float> tap (1, 4800);
        tap.clear();
        tap.setSample (0, 960, 0.5f);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("Tap.wav")), sampleRate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tap, 0, tap.getNumSamples());
    }

    auto& view = openPage();
    rig.editor->getSystemServices().chooseFile = [folder] (const SystemServices::ChooserRequest&) { return std::optional<juce::File> (folder); };
    const auto dryPeak = impulsePeak();

    evaluate (view, "document.getElementById('lib-ir-import-folder').click(); 'ok'");
    ASSERT_TRUE (waitForPage (view, "document.getElementById('lib-status').textContent === 'Folder imported'"))
        << evaluate (view, "document.getElementById('lib-status').textContent");
    ASSERT_TRUE (waitForPage (view, "Array.from(document.getElementById('lib-ir-list').options).some(o => o.textContent.includes('Tap'))"));

    evaluate (view, R"((() => {
        const list = document.getElementById('lib-ir-list');
        list.value = Array.from(list.options).find(o => o.textContent.includes('Tap')).value;
        list.dispatchEvent(new Event('change'));
        document.getElementById('lib-ir-load').click();
        return list.value;
    })())");
    std::string named;
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        std::lock_guard<std::mutex> lock (rig.processor->stateMutex);
        named = rig.processor->stateDocument.contains ("convAIr") ? rig.processor->stateDocument.at ("convAIr").getString() : "";
        return named.find ("Tap") != std::string::npos;
    }, std::chrono::seconds (10)));

    // the fully wet stage plays the tap: the answer to an impulse comes 20 ms later
    const auto wetPeak = impulsePeak();
    EXPECT_NEAR (wetPeak - dryPeak, 960, 64) << dryPeak << " -> " << wetPeak << " through " << named;
}
} // namespace
