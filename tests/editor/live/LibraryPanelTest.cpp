// The shipped page's library panel in the real web view: the filter curve it asks for, the
// window size it sets, presets chosen, loaded, named and deleted from it, factory module presets and
// LFO shapes applied from it that the state and the rendered audio follow, and impulse responses
// imported from a folder that the audio is then convolved with.
#include "LiveTestSupport.h"
#include "Screenshot.h"

#include "state/FileIO.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <vector>

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
// A block of 256 samples lasts about 5.33 ms at this rate. The tests below count in blocks: 200
// are about 1.07 s of audio and 400 about 2.13 s.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
// Leaves the editor closed after SetUp, so that a test can first put presets, shapes or module
// presets in place and then call openPage. No audio thread runs: the rendering helpers call
// processBlock on the test's own thread and handle messages between blocks, so audio, page and
// state advance in turn. State is read under the processor's mutex.
class LibraryPanelLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        REQUIRE_DISPLAY();
        ASSERT_TRUE (loadShippedPage (rig, sampleRate, blockSize));
        ASSERT_TRUE (rig.processor->initialised.load());
    }

    // The window holds a reference to the editor and goes first. Both steps also run for a test
    // that stopped before it opened the page, when there is no window to reset.
    void TearDown() override
    {
        window.reset();
        rig.closeEditor();
    }

    // Uses EXPECT throughout because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns something. The view returned belongs to the editor and
    // lasts until TearDown closes it.
    WebView& openPage()
    {
        auto& editor = rig.openEditor();
        window = std::make_unique<HostWindow> (editor, juce::Point<int> { 60, 60 });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.isWebViewShown(); }, std::chrono::seconds (30)));
        auto& view = editor.getWebView();
        // Waits for the library panel and at least one control, since both are looked up by the
        // scripts that follow.
        EXPECT_TRUE (waitForPage (view, "document.getElementById('library') && document.querySelectorAll('.control').length > 0"));
        return view;
    }

    // RMS of the output over the last half of `blocks` blocks of a steady noise input; the timer's
    // work (state sends, node events) runs between blocks.
    double renderRms (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // The fixed seed gives each call the same noise from its first block on, so a difference
        // between two measurements comes from the processor and not from the input.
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
            // The first half is rendered but not measured, which gives gain changes time to
            // settle. For 200 blocks the sum covers blocks 100 to 199, or 25600 samples of the
            // left channel.
            if (b >= blocks / 2)
                for (int i = 0; i < blockSize; ++i, ++count)
                    sum += buffer.getSample (0, i) * buffer.getSample (0, i);
            // Eight blocks are about 43 ms of audio. Without these pauses the processor's timer
            // would get no turn, because rendering occupies the thread the messages are handled
            // on.
            if (b % 8 == 0)
                pumpMessagesFor (std::chrono::milliseconds (1));
        }
        // The lower bound of 1 turns a call with no blocks into 0 instead of a division by zero.
        return std::sqrt (sum / (double) std::max (1L, count));
    }

    // Where the loudest sample of the answer to one impulse lies, once the engine has settled.
    int impulsePeak()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // Over two seconds of silence let earlier sound die away and give a newly chosen impulse
        // response time to be taken up before the impulse is sent.
        for (int b = 0; b < 400; ++b)
        {
            buffer.clear();
            rig.processor->processBlock (buffer, midi);
            if (b % 8 == 0)
                pumpMessagesFor (std::chrono::milliseconds (1));
        }
        int peak = 0;
        float loudest = 0;
        // Listens for 32 blocks, 8192 samples or about 171 ms, so a response that peaks later than
        // that would be missed.
        for (int b = 0; b < 32; ++b)
        {
            buffer.clear();
            if (b == 0)
                buffer.setSample (0, 0, 0.5f), buffer.setSample (1, 0, 0.5f);
            rig.processor->processBlock (buffer, midi);
            // The position is counted from the impulse across blocks: sample 192 of block 3 is 3 *
            // 256 + 192 = 960. Only a strictly louder sample moves it, so the earliest of equal
            // peaks wins, and pure silence reports 0.
            for (int i = 0; i < blockSize; ++i)
                if (std::abs (buffer.getSample (0, i)) > loudest)
                    loudest = std::abs (buffer.getSample (0, i)), peak = b * blockSize + i;
        }
        return peak;
    }

    // RMS of each block of a steady sine (1 kHz) over `blocks` blocks, after `settle` blocks.
    std::vector<double> blockLevels (int blocks, int settle = 100)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::vector<double> levels;
        double phase = 0;
        for (int b = 0; b < settle + blocks; ++b)
        {
            // The phase runs on from block to block; restarting it would put a click at each
            // block's edge. At 48 samples a cycle, a block holds 5.33 cycles, so even an
            // unmodulated sine gives slightly different levels from one block to the next.
            for (int i = 0; i < blockSize; ++i, phase += 2 * juce::MathConstants<double>::pi * 1000 / sampleRate)
                buffer.setSample (0, i, 0.25f * (float) std::sin (phase)), buffer.setSample (1, i, 0.25f * (float) std::sin (phase));
            rig.processor->processBlock (buffer, midi);
            // Settling blocks are rendered but not recorded, so the result holds exactly `blocks`
            // entries.
            if (b >= settle)
                levels.push_back (buffer.getRMSLevel (0, 0, blockSize));
            if (b % 8 == 0)
                pumpMessagesFor (std::chrono::milliseconds (1));
        }
        return levels;
    }

    // Returns the member as JSON text, so a string comes back with its quotation marks, and a
    // missing member gives an empty text.
    std::string stateText (const std::string& key)
    {
        std::lock_guard<std::mutex> lock (rig.processor->stateMutex);
        return rig.processor->stateDocument.contains (key) ? StateObject::serialize (rig.processor->stateDocument.at (key)) : "";
    }

    // Writes the file directly, behind the processor's back; it shows up in the preset list only
    // after updatePresetLibrary has scanned the folder. The name goes into the JSON as it stands,
    // so it must hold no quotation mark or backslash.
    juce::File userPreset (const std::string& name, double outputGain)
    {
        const auto file = rig.folders.dataFolder.getChildFile ("Presets/User/" + name + ".preset");
        EXPECT_TRUE (FileIO::save (file.getFullPathName().toStdString(), R"({"name":")" + name + R"(","factory":false})",
                                   R"({"outputGain":)" + std::to_string (outputGain) + "}"));
        return file;
    }

    // A folder of factory content as an installer brings it, imported by the plug-in's own import.
    juce::File contentFolder (const juce::String& name, const std::vector<std::pair<std::string, std::string>>& files)
    {
        const auto folder = rig.folders.root.getChildFile ("content").getChildFile (name);
        folder.createDirectory();
        for (const auto& [file, container] : files)
            EXPECT_TRUE (folder.getChildFile (file).replaceWithText (container));
        return folder;
    }

    // Builds the file layout by hand: the metadata's length in bytes, the metadata, then the
    // payload, with nothing between them. For {"name":"Default","factory":true} the file starts
    // with 33. The digits end where the metadata's opening brace begins.
    static std::string container (const std::string& metadata, const std::string& payload)
    {
        return std::to_string (metadata.size()) + metadata + payload;
    }

    // A missing key gives -1e9, far outside the values the tests wait for, so it cannot be
    // mistaken for a setting of 0.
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

    // The expected size comes from the manifest and not from fixed numbers, so a changed default
    // window does not break the test. Fractions are cut off, which the editor's own size has to
    // match.
    const auto manifestWindow = rig.processor->manifest.at ("window");
    const auto width = (int) (manifestWindow.at ("width").getNumber() * 0.75);
    const auto height = (int) (manifestWindow.at ("height").getNumber() * 0.75);
    // Assigning a menu's value fires no event in a browser, so "change" is dispatched by hand;
    // without it the page would never ask for the new size.
    evaluate (view, "const s = document.getElementById('lib-scale'); s.value = '0.75'; s.dispatchEvent(new Event('change')); 'ok'");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return rig.editor->getWidth() == width; }, std::chrono::seconds (10))) << rig.editor->getWidth();
    EXPECT_EQ (rig.editor->getHeight(), height);
    // the settings keep the page's scale beside the size
    EXPECT_TRUE (pumpMessagesUntil ([&] { return rig.savedSettings().value ("uiScale", 0.0) == 0.75; }, std::chrono::seconds (10)))
        << rig.savedSettings();
    // Read only after the scale has appeared in the settings, which shows that the file has been
    // written since the change.
    EXPECT_EQ (rig.savedSettings()["width"], width);
    pumpMessagesFor (std::chrono::milliseconds (800));
    keepPicture (captureScreen (rig.editor->getScreenBounds()), "library-panel-smallest.png");
    // Each heading is scrolled into view and measured against the panel's edges with one pixel to
    // spare for rounding. The ids of the groups that cannot be reached come back, so a failure
    // names them.
    EXPECT_EQ (evaluate (view, R"((() => {
        const panel = document.getElementById('library').getBoundingClientRect();
        // at the smallest size the panel scrolls: every group's heading can be brought into it
        const hidden = Array.from(document.querySelectorAll('.lib-group')).filter((g) => {
            g.querySelector('h3').scrollIntoView({ block: 'nearest' });
            const heading = g.querySelector('h3').getBoundingClientRect();
            return heading.top < panel.top - 1 || heading.bottom > panel.bottom + 1;
        });
        return hidden.length === 0 ? 'ok' : hidden.map((g) => g.id).join();
    })())"), "ok");
}

TEST_F (LibraryPanelLive, PanelAtTheLargestWindowShowsEveryGroupInLargerText)
{
    auto& view = openPage();
    const auto manifestWindow = rig.processor->manifest.at ("window");
    // Asks for the computed size in pixels, after all style rules, so it can be compared before
    // and after the window grows.
    const auto fontSize = [&] { return std::stod (evaluate (view, "String(parseFloat(getComputedStyle(document.getElementById('lib-preset-list')).fontSize))")); };
    std::vector<double> fontSizes { fontSize() };
    // the smallest window is taken by FilterCurveAndWindowSize: the page shrinks or grows it once per editor
    for (const auto& [scale, picture] : { std::pair { 1.5, "library-panel-largest.png" } })
    {
        const auto width = (int) (manifestWindow.at ("width").getNumber() * scale);
        // The text has to equal one of the menu's values, here "1.5"; a select given a value it
        // does not offer ends up with nothing chosen.
        evaluate (view, "const s = document.getElementById('lib-scale'); s.value = '" + juce::String (scale).toStdString()
                            + "'; s.dispatchEvent(new Event('change')); 'ok'");
        ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.editor->getWidth() == width; }, std::chrono::seconds (10))) << rig.editor->getWidth();
        // the settings file holds the scale before the next change
        ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.savedSettings().value ("uiScale", 0.0) == scale; }, std::chrono::seconds (10)));
        // The editor's new width does not mean the page has been laid out again, hence the pause
        // before positions and the picture are taken.
        pumpMessagesFor (std::chrono::milliseconds (800));
        // every group's heading shows inside the panel, the panel beside a spectrum that is still there
        EXPECT_EQ (evaluate (view, R"((() => {
            const panel = document.getElementById('library').getBoundingClientRect();
            const spectrum = document.getElementById('spectrum').getBoundingClientRect();
            // at the smallest size the panel scrolls: every group's heading can be brought into it
        const hidden = Array.from(document.querySelectorAll('.lib-group')).filter((g) => {
            g.querySelector('h3').scrollIntoView({ block: 'nearest' });
            const heading = g.querySelector('h3').getBoundingClientRect();
            return heading.top < panel.top - 1 || heading.bottom > panel.bottom + 1;
        });
            return hidden.length === 0 && spectrum.height > 40 && spectrum.right <= panel.left ? 'ok' : hidden.map((g) => g.id).join() + ' ' + spectrum.height;
        })())"), "ok") << scale;
        keepPicture (captureScreen (rig.editor->getScreenBounds()), picture);
        // Becomes the second entry, beside the size measured before the change. The window grows
        // by half and the text has to grow by more than 1.3 times, which leaves room for rounding.
        fontSizes.push_back (fontSize());
    }
    // the panel's text grows with the window
    EXPECT_GT (fontSizes[1], fontSizes[0] * 1.3) << fontSizes[0] << " -> " << fontSizes[1];
}

TEST_F (LibraryPanelLive, APresetLoadedFromThePageIsHeard)
{
    const auto preset = rig.folders.dataFolder.getChildFile ("Presets/User/Quiet.preset");
    ASSERT_TRUE (FileIO::save (preset.getFullPathName().toStdString(), R"({"name":"Quiet","factory":false})",
                               std::string (R"({"outputGain":-24,"mix":100})")));
    // Without a scan the page would open with a list that lacks the new file.
    rig.processor->updatePresetLibrary (false);

    auto& view = openPage();
    const auto before = renderRms (200);
    // Makes sure there is a signal to compare with, since the level after loading is divided by
    // this one.
    ASSERT_GT (before, 0.01);

    // The option has to exist before it is chosen, or the assignment in the next script would
    // select nothing and the load button would have no preset to act on.
    ASSERT_TRUE (waitForPage (view, "Array.from(document.getElementById('lib-preset-list').options).some(o => o.value === 'Presets/User/Quiet.preset')"));
    evaluate (view, "document.getElementById('lib-preset-list').value = 'Presets/User/Quiet.preset';"
                    "document.getElementById('lib-preset-load').click(); 'ok'");
    // Waits for the state and not for the page's message, because the audio measured next follows
    // the processor.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return stateNumber ("outputGain") == -24; }, std::chrono::seconds (10)));
    EXPECT_TRUE (waitForPage (view, "document.getElementById('lib-preset-status').textContent === 'Loaded Quiet'"));

    // 24 dB down: about a sixteenth of the level
    const auto after = renderRms (400);
    // A gain of -24 dB is 10^(-24/20), about 0.063. Both measurements use the same noise and skip
    // their first half, so the ratio is that of settled levels.
    EXPECT_NEAR (after / before, std::pow (10.0, -24.0 / 20.0), 0.02) << before << " -> " << after;
}

TEST_F (LibraryPanelLive, ImpulseResponsesImportedFromAFolderAreRenderedThrough)
{
    // a folder with one impulse response: a single tap, 6 dB down, after 20 ms
    const auto folder = rig.folders.root.getChildFile ("Halls");
    folder.createDirectory();
    {
        // 4800 samples are 100 ms, and the tap at sample 960 lies 960 / 48000 = 20 ms in. With a
        // single tap the convolution is a plain delay, which can be read off as a shift of the
        // peak.
        juce::AudioBuffer<float> tap (1, 4800);
        tap.clear();
        tap.setSample (0, 960, 0.5f);
        juce::WavAudioFormat format;
        // The writer takes over the stream it is given. The block around it matters: the WAV
        // header is completed and the file closed when the writer is destroyed, which has to
        // happen before the folder is imported.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("Tap.wav")), sampleRate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tap, 0, tap.getNumSamples());
    }

    auto& view = openPage();
    // Answers the page's request for a folder at once, with no dialog that would wait for a
    // person. It can be set only after the page is open, since the services belong to the editor.
    rig.editor->getSystemServices().chooseFile = [folder] (const SystemServices::ChooserRequest&) { return std::optional<juce::File> (folder); };
    // Taken before the import, so that any delay the processor has of its own is subtracted from
    // the later reading.
    const auto dryPeak = impulsePeak();

    evaluate (view, "document.getElementById('lib-ir-import-folder').click(); 'ok'");
    ASSERT_TRUE (waitForPage (view, "document.getElementById('lib-ir-status').textContent === 'Folder imported'"))
        << evaluate (view, "document.getElementById('lib-ir-status').textContent");
    ASSERT_TRUE (waitForPage (view, "Array.from(document.getElementById('lib-ir-list').options).some(o => o.textContent.includes('Tap'))"));

    // The option's value is found through its visible text, since the test does not know how the
    // plug-in names the imported file internally.
    evaluate (view, R"((() => {
        const list = document.getElementById('lib-ir-list');
        list.value = Array.from(list.options).find(o => o.textContent.includes('Tap')).value;
        list.dispatchEvent(new Event('change'));
        document.getElementById('lib-ir-load').click();
        return list.value;
    })())");
    std::string named;
    // The button only starts the loading. The state naming the response is the sign that it was
    // accepted, and `named` lives outside the lambda so that the last check can print it.
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        std::lock_guard<std::mutex> lock (rig.processor->stateMutex);
        named = rig.processor->stateDocument.contains ("convAIr") ? rig.processor->stateDocument.at ("convAIr").getString() : "";
        return named.find ("Tap") != std::string::npos;
    }, std::chrono::seconds (10)));

    // the fully wet stage plays the tap: the answer to an impulse comes 20 ms later
    const auto wetPeak = impulsePeak();
    // The tolerance of 64 samples is about 1.3 ms, small against the 960 looked for.
    EXPECT_NEAR (wetPeak - dryPeak, 960, 64) << dryPeak << " -> " << wetPeak << " through " << named;
}
TEST_F (LibraryPanelLive, APresetChosenInTheListIsLoadedAndDeletedOnlyAfterAsking)
{
    userPreset ("Loud", -6);
    const auto quiet = userPreset ("Quiet", -24);
    rig.processor->updatePresetLibrary (false);
    // Makes "Loud" the active preset, so that the choice made in the list later differs from the
    // one that is loaded.
    ASSERT_TRUE (rig.processor->loadPreset ("Presets/User/Loud.preset"));

    auto& view = openPage();
    // The list starts on the active preset. Choosing another before this had happened could be
    // undone by the page's own first selection.
    ASSERT_TRUE (waitForPage (view, "document.getElementById('lib-preset-list').value === 'Presets/User/Loud.preset'"));
    evaluate (view, "const l = document.getElementById('lib-preset-list'); l.value = 'Presets/User/Quiet.preset';"
                    "l.dispatchEvent(new Event('change')); 'ok'");
    // a parameter change from the host and the state deltas after it leave the choice alone
    rig.processor->setParameter ("inputGain", 3.0f);
    // The star marks a preset whose settings were changed. Its appearance also proves that the
    // host's change has reached the page, so the next check cannot pass merely by being early.
    ASSERT_TRUE (waitForPage (view, "document.getElementById('preset-select').selectedOptions[0].textContent === 'Loud *'"))
        << evaluate (view, "document.getElementById('preset-select').selectedOptions[0].textContent");
    EXPECT_EQ (evaluate (view, "document.getElementById('lib-preset-list').value"), "Presets/User/Quiet.preset");
    // The dot stays with the preset that is loaded, while the highlighted row is only the one
    // chosen.
    EXPECT_EQ (evaluate (view, "Array.from(document.getElementById('lib-preset-list').options).find(o => o.value.endsWith('Loud.preset')).textContent"), "● Loud");

    evaluate (view, "document.getElementById('lib-preset-load').click(); 'ok'");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return stateNumber ("outputGain") == -24; }, std::chrono::seconds (10)));
    EXPECT_TRUE (waitForPage (view, "document.getElementById('preset-select').selectedOptions[0].textContent === 'Quiet'"));
    EXPECT_EQ (evaluate (view, "String(document.querySelector('#tabs .tab.active') !== null)"), "true");

    // delete asks first, in the page; cancelling keeps the file
    evaluate (view, "document.getElementById('lib-preset-delete').click(); 'ok'");
    ASSERT_TRUE (waitForPage (view, "document.getElementById('lib-confirm') !== null"));
    EXPECT_EQ (evaluate (view, "document.getElementById('lib-confirm-text').textContent"), "Delete the preset \"Quiet\"? This cannot be undone.");
    keepPicture (captureScreen (rig.editor->getScreenBounds()), "library-panel-confirm-delete.png");
    evaluate (view, "document.getElementById('lib-confirm-no').click(); 'ok'");
    // There is no event to wait for when nothing should happen, so the file gets a fixed time in
    // which it could wrongly vanish.
    pumpMessagesFor (std::chrono::milliseconds (300));
    EXPECT_TRUE (quiet.existsAsFile());
    // Both clicks are in one script, which works only while the page puts up its question within
    // the first click; a question shown later would leave the second click without a button.
    evaluate (view, "document.getElementById('lib-preset-delete').click(); document.getElementById('lib-confirm-yes').click(); 'ok'");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! quiet.existsAsFile(); }, std::chrono::seconds (10)));
    // the deleted preset's name goes from the menu once the library is scanned again
    rig.processor->updatePresetLibrary (true);
    EXPECT_TRUE (waitForPage (view, "document.getElementById('preset-select').selectedOptions[0].textContent === 'No preset'"))
        << evaluate (view, "document.getElementById('preset-select').selectedOptions[0].textContent");
}

TEST_F (LibraryPanelLive, NamesThatMakeNoPortableFileAreRefusedWithTheirReason)
{
    // A factory preset is brought in first so that the last case has a name to collide with. That
    // case types "default" against "Default", so the comparison must ignore upper and lower case.
    ASSERT_TRUE (rig.processor->addFactoryPresetFolder (contentFolder ("Drisk", {
        { "Default.preset", container (R"({"name":"Default","factory":true})", "{}") } }).getFullPathName().toStdString()));
    auto& view = openPage();
    // The page can refuse a factory name only once it knows of it, so the list has to hold the
    // preset before the names are tried.
    ASSERT_TRUE (waitForPage (view, "Array.from(document.getElementById('lib-preset-list').options).some(o => o.textContent === 'Default')"));

    const std::pair<std::string, std::string> cases[] = {
        { "my..sound", "A name cannot contain \"..\"" },
        { ".hidden", "A name cannot begin with a dot" },
        { std::string (300, 'a'), "Use at most 60 characters (this name has 300)" },
        { "Pad: wide?", "A name cannot contain \\ / : * ? \" < > |" },
        { "a<b>", "A name cannot contain \\ / : * ? \" < > |" },
        { "NUL", "\"NUL\" is a name Windows reserves" },
        { "default", "A factory preset is called \"Default\"; choose another name" },
    };
    for (const auto& [name, reason] : cases)
    {
        // The JSON dump turns the name into a quoted and escaped script literal, so a quotation
        // mark or backslash in a name would not break the script.
        evaluate (view, "document.getElementById('lib-preset-name').value = " + nlohmann::json (name).dump()
                            + "; document.getElementById('lib-preset-save-as').click(); 'ok'");
        // Read without waiting: the page has to judge the name within the click itself, before
        // anything is sent to the plug-in.
        EXPECT_EQ (evaluate (view, "document.getElementById('lib-preset-name-reason').textContent"), reason) << name;
        EXPECT_EQ (evaluate (view, "String(document.getElementById('lib-preset-name-reason').hidden)"), "false");
    }
    pumpMessagesFor (std::chrono::milliseconds (300));
    // Counts before the first valid name is saved, when the user's folder must still be empty.
    // Folders count as well, since a name with a separator could have made one.
    EXPECT_EQ (rig.folders.dataFolder.getChildFile ("Presets/User").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // a good name is saved; saving it again asks before replacing it
    evaluate (view, "document.getElementById('lib-preset-name').value = 'Wide Pad'; document.getElementById('lib-preset-save-as').click(); 'ok'");
    const auto saved = rig.folders.dataFolder.getChildFile ("Presets/User/Wide Pad.preset");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return saved.existsAsFile(); }, std::chrono::seconds (10)));
    EXPECT_TRUE (waitForPage (view, "document.getElementById('lib-preset-name-reason').hidden && document.getElementById('lib-preset-status').textContent === 'Saved Wide Pad'"));
    rig.processor->updatePresetLibrary (true);
    // Compares only the end of the text, because the active preset's entry starts with a dot.
    ASSERT_TRUE (waitForPage (view, "Array.from(document.getElementById('lib-preset-list').options).some(o => o.textContent.endsWith('Wide Pad'))"));
    evaluate (view, "document.getElementById('lib-preset-name').value = 'Wide Pad'; document.getElementById('lib-preset-save-as').click(); 'ok'");
    ASSERT_TRUE (waitForPage (view, "document.getElementById('lib-confirm') !== null"));
    EXPECT_EQ (evaluate (view, "document.getElementById('lib-confirm-text').textContent"), "Replace the preset \"Wide Pad\"? Its settings will be overwritten.");
    evaluate (view, "document.getElementById('lib-confirm-no').click(); 'ok'");
}

TEST_F (LibraryPanelLive, FactoryModulePresetsOfEveryModuleLoadWithoutRenamingThePreset)
{
    // category, key prefix, preset, setting and its value
    const std::tuple<std::string, std::string, std::string, std::string, double> modules[] = {
        { "Volt", "volt", "Fuzz", "Drive", 95 },     { "Filter", "filter", "Telephone", "Cutoff", 1500 },
        { "Time", "time", "Half Speed", "Mix", 60 }, { "Grains", "grains", "Cloud", "Mix", 70 },
        { "Drisk", "chorus", "Ensemble", "Mix", 50 },
    };
    // Puts one preset file in place for each module. The file's key has no prefix while the
    // state's has one: "Drive" saved for "volt" is waited for as `voltDrive` below.
    for (const auto& [category, prefix, name, key, value] : modules)
    {
        const auto meta = R"({"name":")" + name + R"(","nodeType":")" + prefix + R"(","category":")" + category + R"(","factory":true})";
        const auto folder = contentFolder (category, { { name + ".nodepreset", container (meta, "{\"" + key + "\":" + std::to_string (value) + "}") } });
        ASSERT_TRUE (rig.processor->addFactoryNodePresetFolder (folder.getFullPathName().toStdString(), category)) << category;
    }
    userPreset ("Mine", 0);
    rig.processor->updatePresetLibrary (false);
    rig.processor->updateNodePresetLibrary (false);
    // A preset has to be active before the module presets are loaded, or there would be no name
    // that they could wrongly replace.
    ASSERT_TRUE (rig.processor->loadPreset ("Presets/User/Mine.preset"));

    auto& view = openPage();
    ASSERT_TRUE (waitForPage (view, "document.getElementById('lib-module').options.length > 0"));
    // The order is alphabetical and not that of the table above.
    EXPECT_EQ (evaluate (view, "Array.from(document.getElementById('lib-module').options).map(o => o.value).join()"), "Drisk,Filter,Grains,Time,Volt");
    for (const auto& [category, prefix, name, key, value] : modules)
    {
        evaluate (view, "document.getElementById('lib-module').value = '" + category + "';"
                        "document.getElementById('lib-module').dispatchEvent(new Event('change')); 'ok'");
        // Exactly one name may be listed. A second one would mean that another module's presets
        // are shown, and the load button could then act on the wrong one.
        ASSERT_EQ (evaluate (view, "Array.from(document.getElementById('lib-node-preset-list').options).map(o => o.textContent).join()"), name) << category;
        evaluate (view, "document.getElementById('lib-node-preset-load').click(); 'ok'");
        EXPECT_TRUE (pumpMessagesUntil ([&, k = prefix + key, v = value] { return stateNumber (k) == v; }, std::chrono::seconds (10))) << category;
        // Checked after each module, so a failure names the one that changed the path. The
        // expected text includes the quotation marks the serialised string has.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return stateText ("activePresetPath") == R"("Presets/User/Mine.preset")"; }, std::chrono::seconds (10)))
            << category << ": " << stateText ("activePresetPath");
    }
    // The name stays and the star appears: the settings now differ from the file, but it is still
    // the same preset.
    EXPECT_TRUE (waitForPage (view, "document.getElementById('preset-select').selectedOptions[0].textContent === 'Mine *'"))
        << evaluate (view, "document.getElementById('preset-select').selectedOptions[0].textContent");
}

TEST_F (LibraryPanelLive, AFactoryLFOShapeAppliedFromThePageShapesTheState)
{
    // a shape held at its top: the LFO then keeps its target at the far end of the modulation
    std::string points;
    // The points run from x = 0 to 127/128, each with y = 1, so the shape has the same height
    // wherever the LFO is in its cycle.
    for (int i = 0; i < 128; ++i)
        points += (i > 0 ? "," : "") + std::string (R"({"x":)") + std::to_string (i / 128.0) + R"(,"y":1})";
    // The points belong to the metadata, and the payload is an empty object.
    ASSERT_TRUE (rig.processor->addFactoryLFOFolder (contentFolder ("Shapes", {
        { "Top.lfo", container (R"({"name":"Top","factory":true,"points":[)" + points + "]}", "{}") } }).getFullPathName().toStdString()));

    auto& view = openPage();
    // Measured before any modulation exists, as the level the modulated ones are held against.
    const auto dry = blockLevels (50);
    // Given to the processor directly, since this test is about the shape and not about the page's
    // routing controls. The negative amount means that the LFO's top lowers the output.
    rig.processor->applyStateUpdate (R"({"modulations":[{"source":"lfo1","target":"outputGain","amount":-50}]})");
    // Records about two seconds after the settling blocks, so the average takes in the sway's high
    // and low parts and not one moment of it.
    const auto swaying = blockLevels (400);

    ASSERT_TRUE (waitForPage (view, "Array.from(document.getElementById('lib-lfo-list').options).some(o => o.textContent === 'Top')"));
    evaluate (view, "const l = document.getElementById('lib-lfo-list'); l.value = Array.from(l.options).find(o => o.textContent === 'Top').value;"
                    "document.getElementById('lib-lfo-target').value = 'lfo1'; document.getElementById('lib-lfo-apply').click(); 'ok'");
    // The closing brace in the pattern makes sure that a point's height is exactly 1 and not a
    // longer number that begins with it.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return stateText ("lfo1").find (R"("y":1})") != std::string::npos; }, std::chrono::seconds (10)))
        << stateText ("lfo1").substr (0, 200);
    // No point of the former shape may remain. The other LFO still has such points, which shows
    // that the pattern does occur in an untouched shape.
    EXPECT_EQ (stateText ("lfo1").find (R"("y":0.5)"), std::string::npos);
    EXPECT_NE (stateText ("lfo2").find (R"("y":0.5)"), std::string::npos); // the other LFO keeps its shape
    const auto held = blockLevels (400);

    // the shape at its top holds the level further down than the default shape's sway
    const auto mean = [] (const std::vector<double>& v) { return std::accumulate (v.begin(), v.end(), 0.0) / (double) v.size(); };
    // The default shape spends part of its cycle away from the top, so its average level must be
    // clearly higher; a fifth is asked for.
    EXPECT_LT (mean (held), mean (swaying) * 0.8) << mean (swaying) << " -> " << mean (held);
    // Half the level is about 6 dB down, which a shape that was stored but never reached the audio
    // would not give.
    EXPECT_LT (mean (held), dry.back() * 0.5);
}
} // namespace
