// The editor of the built bundle, opened by a host (JUCE's VST3 hosting) under a display with a
// window manager: the page shows, the host's parameter changes reach it, a turn of a knob on the
// page reaches the host, and the editor opens and closes again and again while audio renders.
#include "BundleHost.h"
#include "LiveTestSupport.h"
#include "Screenshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <thread>

#ifndef VORN_TEST_VST3_BUNDLE
 #error "VORN_TEST_VST3_BUNDLE must name the built bundle"
#endif

using namespace vorn::test;

namespace
{
// Turns the mouse wheel at a point of the screen, as a user does.
void turnWheelAt (juce::Point<int> where, int notches)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XTestFakeMotionEvent (display, -1, where.x, where.y, CurrentTime);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    for (int i = 0; i < notches; ++i)
    {
        XTestFakeButtonEvent (display, 4, True, CurrentTime); // wheel up
        XTestFakeButtonEvent (display, 4, False, CurrentTime);
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
    }
    XCloseDisplay (display);
}

// A point of a knob's accent arc in the page, in screen coordinates: in the module panel (the left
// part), below its tabs and heading and above the spectrum.
std::optional<juce::Point<int>> findKnob (const juce::Image& picture, juce::Point<int> origin)
{
    for (int y = picture.getHeight() / 4; y < picture.getHeight() * 3 / 5; ++y)
        for (int x = 0; x < picture.getWidth() * 3 / 5; ++x)
        {
            const auto c = picture.getPixelAt (x, y);
            if (c.getRed() > 200 && c.getGreen() > 120 && c.getGreen() < 200 && c.getBlue() < 90)
                return origin + juce::Point<int> (x, y);
        }
    return std::nullopt;
}

class Vst3Editor : public ::testing::Test, protected BundleHost
{
protected:
    static void SetUpTestSuite()
    {
        initialiseJuceOnce();
        dataFolder = new ScopedDataFolder();
    }

    static void TearDownTestSuite() { delete dataFolder; }

    void SetUp() override
    {
        REQUIRE_DISPLAY();
        ASSERT_EQ (load(), "");
    }

    void TearDown() override { unload(); }

    // Waits until the page's knobs are on the screen; the last picture is kept in shown.
    bool waitForThePage (juce::Image& shown, std::chrono::milliseconds timeout = std::chrono::seconds (30))
    {
        return pumpMessagesUntil ([&] {
            shown = captureScreen (editor->getScreenBounds());
            return accentPixels (shown) > 500;
        }, timeout);
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name)
    {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        return nullptr;
    }

    static ScopedDataFolder* dataFolder;
};

ScopedDataFolder* Vst3Editor::dataFolder = nullptr;

TEST_F (Vst3Editor, ThePageShowsAndFollowsTheHostBothWays)
{
    ASSERT_TRUE (instance->hasEditor());
    SineAudioThread audio (*instance, blockSize, 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate, 0.4f,
                           std::chrono::microseconds (blockSize * 1000000 / (int) sampleRate / 2));
    auto& ui = openEditor();
    // the shipped manifest's window size
    const auto manifest = juce::JSON::parse (juce::File (VORN_TEST_VST3_BUNDLE).getChildFile ("Contents/Resources/dist/manifests/Drisk/manifest.json"));
    EXPECT_EQ (ui.getWidth(), (int) manifest["window"]["width"]);
    EXPECT_EQ (ui.getHeight(), (int) manifest["window"]["height"]);

    juce::Image shown;
    ASSERT_TRUE (waitForThePage (shown)) << "the page never showed";
    keepPicture (shown, "editor-vst3.png");
    EXPECT_GT (distinctColours (shown), 50);

    // the host moves a parameter: the page shows the new value
    auto* drive = parameterNamed ("Volt Drive");
    ASSERT_NE (drive, nullptr);
    pumpMessagesFor (std::chrono::milliseconds (500));
    const auto before = captureScreen (ui.getScreenBounds());
    drive->beginChangeGesture();
    drive->setValueNotifyingHost (0.9f);
    drive->endChangeGesture();
    juce::Image after;
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        after = captureScreen (ui.getScreenBounds());
        // the knob's arc and its value text change; the meters and spectrum move too, so compare
        // only the modules' row
        const auto row = juce::Rectangle<int> (0, ui.getHeight() / 10, ui.getWidth(), ui.getHeight() * 6 / 10);
        return differingShare (before.getClippedImage (row), after.getClippedImage (row)) > 0.0005;
    }, std::chrono::seconds (10))) << "the page did not change with the host's parameter";
    keepPicture (after, "editor-vst3-host-change.png");

    // a turn of the mouse wheel over a knob of the page moves that host parameter
    std::vector<float> valuesBefore;
    for (auto* parameter : instance->getParameters())
        valuesBefore.push_back (parameter->getValue());
    const auto knob = findKnob (after, ui.getScreenPosition());
    ASSERT_TRUE (knob.has_value()) << "no knob on the page";
    turnWheelAt (*knob, 5);
    const auto changed = [&] {
        for (int i = 0; i < (int) valuesBefore.size(); ++i)
            if (std::abs (instance->getParameters()[i]->getValue() - valuesBefore[(size_t) i]) > 1e-4f)
                return true;
        return false;
    };
    EXPECT_TRUE (pumpMessagesUntil (changed, std::chrono::seconds (10))) << "the page's knob did not reach the host";
    EXPECT_GT (audio.blocks(), 0);
}

TEST_F (Vst3Editor, FiftyOpeningsWhileAudioRendersLeaveNothingBehind)
{
    SineAudioThread audio (*instance, blockSize, 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate, 0.4f,
                           std::chrono::microseconds (blockSize * 1000000 / (int) sampleRate / 2));
    const int cycles = std::getenv ("VORN_EDITOR_CYCLES") ? std::atoi (std::getenv ("VORN_EDITOR_CYCLES")) : 50;
    const int childrenBefore = childProcesses();
    long residentAfterWarmUp = 0;
    int threadsAfterWarmUp = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const long blocksBefore = audio.blocks();
        openEditor();
        if (cycle % 5 == 0)
        {
            juce::Image shown;
            ASSERT_TRUE (waitForThePage (shown)) << "cycle " << cycle;
        }
        else
        {
            // closed at once, while the page may still be loading
            pumpMessagesFor (std::chrono::milliseconds (cycle % 2 == 0 ? 20 : 200));
        }
        closeEditor();
        pumpMessagesFor (std::chrono::milliseconds (10));

        EXPECT_EQ (childProcesses(), childrenBefore) << "cycle " << cycle << ": " << describeChildProcesses();
        EXPECT_GT (audio.blocks(), blocksBefore) << "audio stalled in cycle " << cycle;
        if (cycle == 4)
        {
            residentAfterWarmUp = residentKilobytes();
            threadsAfterWarmUp = countThreads();
        }
    }

    const long growth = residentKilobytes() - residentAfterWarmUp;
    std::printf ("[ memory  ] resident %ld kB after 5 openings, %+ld kB after %d\n", residentAfterWarmUp, growth, cycles);
    EXPECT_LT (growth, 64 * 1024);
    EXPECT_EQ (countThreads(), threadsAfterWarmUp);
}
} // namespace
