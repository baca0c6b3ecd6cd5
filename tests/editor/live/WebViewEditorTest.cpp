// The editor for real, with the shipped page on a prepared processor: it stays hidden until the
// page is ready, page controls move host parameters, host changes reach the page, and opening
// and closing it again and again while audio renders leaves nothing behind.
#include "LiveTestSupport.h"
#include "Screenshot.h"

#include <atomic>
#include <thread>

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
constexpr double sampleRate = 48000.0;
// The fixture and the test that prepares its own processor both use these two values, so every
// processor here is prepared alike.
constexpr int blockSize = 256;

// The shipped manifest, as the page gets it.
nlohmann::json shippedManifest()
{
    // Read afresh at each call. A missing file loads as an empty string, on which parse throws, so
    // the test fails there instead of going on with zero parameters.
    return nlohmann::json::parse (juce::File (VORN_TEST_DIST_DIR).getChildFile ("manifests/Drisk/manifest.json").loadFileAsString().toStdString());
}

// True once the page shows a control for every parameter of the shipped manifest.
std::string allControlsShown()
{
    // The result is a JavaScript condition for waitForPage, not an answer. With 30 parameters in
    // the manifest it ends in "=== 30", so one control too many keeps it false just as one too few
    // does.
    return "document.querySelectorAll('.control[data-param]').length === " + std::to_string (shippedManifest()["parameters"].size());
}

// Counts pixels that are clearly green: (80, 200, 120) counts, while white and the accent orange
// drop out because their red is above 140.
int greenPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            count += c.getGreen() > 150 && c.getRed() < 140 && c.getBlue() < 170 ? 1 : 0;
        }
    return count;
}

// Each test gets its own rig and so its own processor. A test opens the editor with open(), waits
// for it, and ends with close().
class WebViewEditorLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        REQUIRE_DISPLAY();
        // the shipped page and manifest in the resources folder
        ASSERT_TRUE (loadShippedPage (rig, sampleRate, blockSize));
        ASSERT_TRUE (rig.processor->initialised.load());
    }

    WebViewEditor& open()
    {
        auto& editor = rig.openEditor();
        window = std::make_unique<HostWindow> (editor);
        return editor;
    }

    // The window goes first because it was built around the editor that closeEditor then takes
    // away.
    void close()
    {
        window.reset();
        rig.closeEditor();
    }

    // Pumps messages while it waits and gives false after 30 seconds, so callers assert the result
    // before they touch the page.
    bool waitUntilShown (WebViewEditor& editor)
    {
        return pumpMessagesUntil ([&] { return editor.isWebViewShown(); }, std::chrono::seconds (30));
    }

    juce::AudioProcessorParameter* parameter (const juce::String& id)
    {
        const auto index = rig.processor->parameterIndexById.at (id.toStdString());
        return rig.processor->getParameters()[index];
    }

    // The host's side holds values from 0 to 1. The parameter's range turns them into the units
    // the page shows, so a drive can be compared with 65 directly.
    float plainValue (const juce::String& id)
    {
        const auto index = rig.processor->parameterIndexById.at (id.toStdString());
        return rig.processor->parameterRanges[(size_t) index].convertFrom0to1 (rig.processor->getParameters()[index]->getValue());
    }

    // Reads the text the page displays and not the processor's value, so a match shows that the
    // change really crossed to the page.
    std::string valueText (WebViewEditor& editor, const std::string& id)
    {
        return evaluate (editor.getWebView(), "document.querySelector('[data-param=\"" + id + "\"] .value').textContent");
    }

    EditorRig<> rig { "" };
    // Declared after the rig and so destroyed before it, which keeps the order of close() when a
    // failed ASSERT leaves a test early.
    std::unique_ptr<HostWindow> window;
};

TEST_F (WebViewEditorLive, ThePageShowsWhenReadyAndMovesParametersBothWays)
{
    auto& editor = open();
    // Has to be checked straight after opening, since the wait below pumps messages until the page
    // does show.
    EXPECT_FALSE (editor.isWebViewShown());
    ASSERT_TRUE (editor.getWebView().hasNativeView());

    ASSERT_TRUE (waitUntilShown (editor));
    auto& view = editor.getWebView();
    // A shown page may still be empty, as the test with the unprepared processor sees, so the
    // controls are awaited before any of them is read.
    ASSERT_TRUE (waitForPage (view, allControlsShown()));
    EXPECT_EQ (evaluate (view, "Array.from(document.querySelectorAll('.tab')).map(t => t.textContent).join(',')"),
               "Volt,Filter,Chorus,Space,Time,Grains,Limiter,Macros,Modulation");
    EXPECT_EQ (evaluate (view, "Array.from(document.querySelectorAll('.master h2')).map(h => h.textContent).join(',')"), "Input,Output");
    EXPECT_EQ (evaluate (view, "document.querySelector('.module:not([hidden])').dataset.module"), "volt") << "the state's active tab";
    EXPECT_EQ (valueText (editor, "voltDrive"), "40%");
    EXPECT_EQ (valueText (editor, "chorusDispersion"), "Off");
    EXPECT_EQ (valueText (editor, "filterMode"), "Lowpass");

    // a drag on the page's knob: the host parameter follows, with a gesture around it
    evaluate (view, R"((() => {
        const knob = document.querySelector('[data-param="voltDrive"] .knob');
        const at = (type, y) => knob.dispatchEvent(new PointerEvent(type, { pointerId: 1, clientY: y, bubbles: true }));
        at('pointerdown', 300); at('pointermove', 250); at('pointerup', 250);
        return 'dragged';
    })())");
    // The drag runs 50 pixels upwards, from 300 to 250, and lifts the drive from 40 to 65, which
    // is half a unit per pixel. The value comes back through messages, hence the pumped wait, and
    // 0.01 leaves room for float rounding.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return std::abs (plainValue ("voltDrive") - 65.0f) < 0.01f; }, std::chrono::seconds (10)))
        << plainValue ("voltDrive");
    EXPECT_EQ (valueText (editor, "voltDrive"), "65%");

    // a change from the host reaches the page's value text
    const auto inputGain = (size_t) rig.processor->parameterIndexById.at ("inputGain");
    // setValueNotifyingHost takes the 0 to 1 form, so 6.5 dB goes through the parameter's own
    // range first.
    parameter ("inputGain")->setValueNotifyingHost (rig.processor->parameterRanges[inputGain].convertTo0to1 (6.5f));
    EXPECT_TRUE (waitForPage (view, "document.querySelector('[data-param=\"inputGain\"] .value').textContent === '6.5 dB'"))
        << valueText (editor, "inputGain");

    // the web engine draws the newly shown page a frame later: its knobs in the accent colour
    juce::Image shown;
    // The result is not checked here: the last capture stays in shown, so a page that never draws
    // still leaves a picture before the expectation below fails.
    pumpMessagesUntil ([&] {
        shown = captureScreen (editor.getScreenBounds());
        return accentPixels (shown) > 500;
    }, std::chrono::seconds (15));
    keepPicture (shown, "editor-in-process.png");
    EXPECT_GT (accentPixels (shown), 500) << "the page's knobs are on the screen";
    EXPECT_GT (distinctColours (shown), 50);
    close();
}

TEST_F (WebViewEditorLive, ReadyBeforeTheFirstPreparationShowsThePageAndTheEngineFillsItLater)
{
    // Replaces the processor that SetUp prepared. This has to come before open(), which makes the
    // editor on whichever processor the rig then holds.
    rig.processor = std::make_unique<CorvanePluginProcessor>(); // not prepared yet
    auto& editor = open();
    ASSERT_TRUE (waitUntilShown (editor));
    auto& view = editor.getWebView();
    // Gives a message sent too early the time to arrive; without the pause a count of 0 might only
    // mean that it was still on its way.
    pumpMessagesFor (std::chrono::milliseconds (300));
    EXPECT_EQ (evaluate (view, "document.querySelectorAll('.control').length"), "0") << "nothing reaches the page before";

    rig.processor->prepareToPlay (sampleRate, blockSize);
    EXPECT_TRUE (waitForPage (view, allControlsShown()));
    EXPECT_EQ (valueText (editor, "mix"), "100%");
    close();
}

TEST_F (WebViewEditorLive, EveryControlFitsAtTheSmallestAndLargestWindow)
{
    auto& editor = open();
    ASSERT_TRUE (waitUntilShown (editor));
    auto& view = editor.getWebView();
    ASSERT_TRUE (waitForPage (view, allControlsShown()));

    // on every tab: each control shown inside the window, no two overlapping
    const std::string layoutProblems = R"((() => {
        const inside = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
        const problems = [];
        for (const tab of document.querySelectorAll('.tab')) {
            tab.click();
            const rects = Array.from(document.querySelectorAll('.control')).filter(c => c.offsetParent !== null)
                .map(c => [c.dataset.param, c.getBoundingClientRect()]);
            const analyserTop = document.querySelector('.analyser').getBoundingClientRect().top;
            for (const [id, r] of rects) {
                if (! inside(r) || r.width < 20) problems.push(id + ' outside');
                if (r.bottom > analyserTop) problems.push(id + ' under the analyser');
            }
            for (let i = 0; i < rects.length; ++i)
                for (let j = i + 1; j < rects.length; ++j) {
                    const [a, ra] = rects[i], [b, rb] = rects[j];
                    if (ra.left < rb.right && rb.left < ra.right && ra.top < rb.bottom && rb.top < ra.bottom) problems.push(a + ' over ' + b);
                }
        }
        document.querySelector('.tab').click();
        for (const e of document.querySelectorAll('.analyser, .footer, .topbar, .tabs')) if (! inside(e.getBoundingClientRect())) problems.push(e.className + ' outside');
        return innerWidth + 'x' + innerHeight + ':' + problems.join(',');
    })())";

    // The trailing underscore keeps the fixture's window member visible, which the loop needs.
    const auto window_ = shippedManifest()["window"];
    for (const auto& [width, height] : { std::pair { window_["minWidth"].get<int>(), window_["minHeight"].get<int>() },
                                         std::pair { window_["maxWidth"].get<int>(), window_["maxHeight"].get<int>() } })
    {
        editor.setSize (width, height);
        // captureScreen cuts off whatever lies beyond the screen, so the window is moved to the
        // corner to leave the largest size as much room as there is.
        window->setTopLeftPosition (0, 0);
        // Nothing may follow the colon: at 800 by 600 a good layout gives exactly "800x600:", and
        // any problem is appended to that and shows up in the failure message.
        const auto expected = std::to_string (width) + "x" + std::to_string (height) + ":";
        // The page learns of the new size some time after setSize, and measuring earlier would
        // judge the old layout.
        EXPECT_TRUE (waitForPage (view, "innerWidth === " + std::to_string (width) + " && innerHeight === " + std::to_string (height)));
        EXPECT_EQ (evaluate (view, layoutProblems), expected);
        juce::Image picture;
        pumpMessagesUntil ([&] {
            // For a 1000 by 600 window the trims of 750 and 540 leave a corner of 250 by 60 pixels
            // to search for green. Running out of time fails nothing, as this wait only serves the
            // kept picture.
            picture = captureScreen (editor.getScreenBounds());
            // drawn at the new size once the footer's green status shows in the bottom-right corner
            return picture.getWidth() >= width - 2 && greenPixels (picture.getClippedImage (picture.getBounds().withTrimmedLeft (width * 3 / 4).withTrimmedTop (height * 9 / 10))) > 20;
        }, std::chrono::seconds (10));
        keepPicture (picture, "editor-" + juce::String (width) + "x" + juce::String (height) + ".png");
    }
    close();
}

TEST_F (WebViewEditorLive, PageCallsAndHotLoading)
{
    auto& editor = open();
    ASSERT_TRUE (waitUntilShown (editor));
    auto& view = editor.getWebView();

    // what the page's promises settle to
    EXPECT_EQ (evaluateAsync (view, "__postNativeMessage__()").dump(), R"({"rejected":"undefined"})");
    EXPECT_EQ (evaluateAsync (view, "__postNativeMessage__(5)").dump(), R"({"rejected":"undefined"})");
    // An unknown type settles to null and is not rejected, unlike the calls above that give no
    // type or a number in its place.
    EXPECT_EQ (evaluateAsync (view, "__postNativeMessage__('no such type', 1)").dump(), "null");
    EXPECT_EQ (evaluateAsync (view, "__postNativeMessage__('beginChangeGesture', 'drive')").dump(), "true");
    EXPECT_EQ (evaluateAsync (view, "__postNativeMessage__('endChangeGesture', 3)").dump(), "null");
    EXPECT_EQ (evaluateAsync (view, "__postNativeMessage__('setParameterValue')").dump(), R"({"rejected":"undefined"})");

    // this build has no hot loading: the page stays; switching it off loads the UI folder's file
    editor.setHotLoading (true);
    // Time for a wrong navigation to happen, so that the unchanged address below means something.
    pumpMessagesFor (std::chrono::milliseconds (300));
    EXPECT_EQ (evaluate (view, "location.href"), WebView::homeURL());
    editor.setHotLoading (false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view.getCurrentURL().starts_with ("file://"); }, std::chrono::seconds (20)));
    EXPECT_TRUE (view.getCurrentURL().ends_with ("/index.html")) << view.getCurrentURL();
    // The file is a new document that starts without controls, so they must all arrive again.
    EXPECT_TRUE (waitForPage (view, allControlsShown()))
        << "the page loaded from the file talks to the plug-in as before";
    close();
}

TEST_F (WebViewEditorLive, WithoutAPageTheEditorStaysAPlainDarkWindow)
{
    // Must happen before open(), so that the editor finds no page from the start.
    ASSERT_TRUE (rig.folders.resourcesFolder.getChildFile ("index.html").deleteFile());
    auto& editor = open();
    // There is no event to wait for when nothing should happen, so the page gets a fixed time in
    // which it could wrongly appear.
    pumpMessagesFor (std::chrono::milliseconds (1500));
    EXPECT_FALSE (editor.isWebViewShown());

    const auto picture = captureScreen (editor.getScreenBounds().withTrimmedBottom (20)); // not the resize corner
    EXPECT_EQ (distinctColours (picture), 1);
    // A single colour would also fit a plain window of some other shade, so the centre is compared
    // exactly, alpha included.
    EXPECT_EQ (picture.getPixelAt (picture.getWidth() / 2, picture.getHeight() / 2).getARGB(), WebViewEditor::backgroundColour);
    close();
}

TEST_F (WebViewEditorLive, OpeningAndClosingWhileAudioRendersLeavesNothingBehind)
{
    // A local of the test, so it is destroyed before the fixture's processor that it renders with,
    // even when an ASSERT returns early.
    SineAudioThread audio (*rig.processor, blockSize, 0.05, 0.3f, std::chrono::microseconds (2000));
    // The variable has to give at least 5 cycles, because the baselines below are taken in the
    // fifth and stay 0 until then.
    const int cycles = std::getenv ("VORN_EDITOR_CYCLES") ? std::atoi (std::getenv ("VORN_EDITOR_CYCLES")) : 50;
    long residentAfterWarmUp = 0;
    int threadsAfterWarmUp = 0;
    const int childrenBefore = childProcesses(); // JUCE's own system queries leave some

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const long blocksBefore = audio.blocks();
        auto& editor = open();
        // Read while the editor is open, since the reference is of no use after close(). The id
        // names the process group that is counted afterwards.
        const int helper = editor.getWebView().getHelperProcessId();
        ASSERT_TRUE (waitUntilShown (editor)) << "cycle " << cycle;
        // every other time the host closes it at once, before the page has settled
        if (cycle % 2 == 0)
            pumpMessagesFor (std::chrono::milliseconds (50));
        close();

        // No pumping comes between close() and this check, so the helper's whole group must be
        // gone by the time close() returns.
        ASSERT_EQ (processesInGroup (helper), 0) << "cycle " << cycle;
        EXPECT_GT (audio.blocks(), blocksBefore) << "audio went on while the editor opened and closed, cycle " << cycle;
        // The fifth cycle sets the baseline, so what the first openings load once and keep does
        // not count as growth.
        if (cycle == 4)
        {
            residentAfterWarmUp = residentKilobytes();
            threadsAfterWarmUp = countThreads();
        }
    }

    const long growth = residentKilobytes() - residentAfterWarmUp;
    std::printf ("[ memory  ] resident %ld kB after 5 cycles, %+ld kB after %d\n", residentAfterWarmUp, growth, cycles);
    // The limit is 64 MB in kilobytes. Over the 45 cycles that follow the baseline in a run of 50,
    // that allows roughly 1.4 MB each.
    EXPECT_LT (growth, 64 * 1024) << "resident memory grows with every editor";
    EXPECT_EQ (countThreads(), threadsAfterWarmUp);
    EXPECT_EQ (childProcesses(), childrenBefore) << describeChildProcesses();
    // Stopped only after the thread count, because the baseline was also taken with the audio
    // running.
    audio.stop();
}
} // namespace
