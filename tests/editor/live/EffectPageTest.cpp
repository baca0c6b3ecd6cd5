// The shipped page's effect controls in the real editor on a prepared processor: a control of
// every module moves its host parameter, and the modulation routing, the LFOs and the module
// switches reach the state. How the page looks and draws: value texts, label sizes and every tab
// at the smallest, default and largest window (kept as pictures), meters and the spectrum drawn
// only when they change and not at all while the editor is hidden, and the limiter's gain
// reduction.
#include "LiveTestSupport.h"
#include "Screenshot.h"

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
// Drives the page from page scripts and reads the outcome on the other side: host parameter
// values, the exported state, or the text and draw counts the page reports. A fresh processor,
// editor and window are built for each test, so no setting carries over from one test to the next,
// though cases inside one test do build on each other. The messages between page and processor are
// handled on the test's own thread, so a result is waited for by pumping messages, not by
// sleeping.
class EffectPage : public ::testing::Test
{
protected:
    // A failed assertion here makes GoogleTest skip the test body but still run TearDown. The
    // bodies can therefore use `view` without a null check, while TearDown has to cope with a
    // window that was never made.
    void SetUp() override
    {
        initialiseJuceOnce();
        REQUIRE_DISPLAY();
        ASSERT_TRUE (loadShippedPage (rig, sampleRate, blockSize));
        auto& editor = rig.openEditor();
        window = std::make_unique<HostWindow> (editor);
        // The view is taken from the editor only after the editor reports it as shown; until then
        // there is no page to run scripts in.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.isWebViewShown(); }, std::chrono::seconds (30)));
        view = &editor.getWebView();
        // The tabs are built by the page's own script, so a loaded page may still have none.
        // Waiting for exactly one modulation tab keeps later clicks from hitting a null element,
        // and a tab built twice fails here as well.
        ASSERT_TRUE (waitForPage (*view, "document.querySelectorAll('#tabs .tab[data-module=\"modulation\"]').length === 1"));
    }

    // Undoes SetUp in reverse: the window was built around a reference to the editor, so it has to
    // go before the editor does.
    void TearDown() override
    {
        window.reset();
        rig.closeEditor();
    }

    // `parameterRanges` and the processor's parameter list share one index, which is what lets the
    // host's 0 to 1 value be turned back into the parameter's own unit. An unknown id throws from
    // `at`.
    float plainValue (const std::string& id)
    {
        const auto index = rig.processor->parameterIndexById.at (id);
        return rig.processor->parameterRanges[(size_t) index].convertFrom0to1 (rig.processor->getParameters()[index]->getValue());
    }

    // Goes through the same call a host uses to save a session, so a test that polls it sees what
    // would be saved and not merely what the page believes. Each call serialises and parses the
    // state anew.
    nlohmann::json hostState()
    {
        juce::MemoryBlock blob;
        rig.processor->getStateInformation (blob);
        return nlohmann::json::parse (blob.toString().toStdString());
    }

    // The page's draw counts by part.
    nlohmann::json drawCounts() { return nlohmann::json::parse (evaluate (*view, "JSON.stringify(DriskAnalyser.drawCounts)")); }

    // The click is followed by a fixed 100 ms of message handling and not by a condition, so a
    // caller that measures layout may need to wait longer.
    void showTab (const std::string& module)
    {
        evaluate (*view, "(() => { document.querySelector('#tabs .tab[data-module=\"" + module + "\"]').click(); return 'shown'; })()");
        pumpMessagesFor (std::chrono::milliseconds (100));
    }

    std::unique_ptr<SineAudioThread> playSine (float amplitude)
    {
        // The phase step is about 0.0576 radians a sample. The interval is half a block's length:
        // 256 * 1000000 / 48000 / 2 gives 2666 microseconds against the 5333 a block lasts. The
        // multiplication has to come first, since 256 / 48000 is 0 in integers.
        return std::make_unique<SineAudioThread> (*rig.processor, blockSize, 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate,
                                                  amplitude, std::chrono::microseconds (blockSize * 1000000 / (int) sampleRate / 2));
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;
    EditorRig<> rig { "" };
    // Declared after the rig, so it is also destroyed before it when the fixture itself goes.
    std::unique_ptr<HostWindow> window;
    // Borrowed from the editor, and dangling once the rig has closed it.
    WebView* view = nullptr;
};

TEST_F (EffectPage, AControlOfEveryModuleMovesItsHostParameter)
{
    const auto tabs = nlohmann::json::parse (evaluate (*view, "JSON.stringify(Array.from(document.querySelectorAll('#tabs .tab')).map(t => t.dataset.module))"));
    // Guards the loop below, which would pass without checking anything if the page listed no
    // tabs.
    ASSERT_GE (tabs.size(), 8u);

    for (auto& tab : tabs)
    {
        const auto module = tab.get<std::string>();
        // Routings and LFOs are not host parameters with a knob; the tests further down check them
        // through the state and the page's texts.
        if (module == "modulation")
            continue;
        SCOPED_TRACE (module);
        // Kept as script text and not as a page variable, because the two scripts below run as
        // separate functions and nothing declared in the first is left for the second.
        const auto first = "document.querySelector('#modules .module[data-module=\"" + module + "\"] [data-param] .knob')";
        // An empty string comes back when the tab has no knob, so the assertion below fails with
        // the module's name instead of a script error. `closest` finds the parameter id on the
        // element around the knob.
        const auto id = evaluate (*view, "(() => { document.querySelector('#tabs .tab[data-module=\"" + module + "\"]').click();"
                                         " const knob = " + first + "; return knob ? knob.closest('[data-param]').dataset.param : ''; })()");
        ASSERT_FALSE (id.empty()) << "no knob on the tab";
        const auto index = rig.processor->parameterIndexById.at (id);
        const float normalisedDefault = rig.processor->getParameters()[index]->getDefaultValue();
        // the tab's first knob, dragged away from the end of its range it is nearer to
        const auto to = std::to_string (normalisedDefault > 0.5f ? 340 : 260);
        // The drag starts at y = 300 and ends 40 pixels away: at 260 for a default of 0.5 or less,
        // at 340 for a higher one. A knob resting at its maximum and dragged further up would not
        // move, and the test would blame the connection. The three events share one pointer id so
        // that they read as a single gesture.
        evaluate (*view, "(() => { const knob = " + first + ";"
                         " const at = (type, y) => knob.dispatchEvent(new PointerEvent(type, { pointerId: 1, clientY: y, bubbles: true }));"
                         " at('pointerdown', 300); at('pointermove', " + to + "); at('pointerup', " + to + "); return 'dragged'; })()");
        // Any shift of more than 0.001 from the default counts, since the distance a drag covers
        // is the page's own affair. The change arrives by message, hence the wait.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (rig.processor->getParameters()[index]->getValue() - normalisedDefault) > 1.0e-3f; },
                                        std::chrono::seconds (10)))
            << id << " stayed at " << plainValue (id);
    }
}

// The cases are steps of one story and depend on their order: the routing added first is given a
// source, then a target, and is removed near the end.
TEST_F (EffectPage, RoutingLfosAndSwitchesReachTheState)
{
    struct Case
    {
        const char* name;
        const char* action;  // page script
        const char* member;  // state member that must change
        // Null stands for a case that cannot be compared whole: the LFO's member is an object, and
        // only its shape is looked at. A plain `false`, as for the valve drive, is not null and is
        // compared like the others.
        nlohmann::json expected;
    };
    // Setting a menu's value from a script fires no event in a browser, so each step dispatches
    // "change" itself. The expected routings are whole arrays, so a leftover second routing or an
    // additional field fails the comparison too.
    const Case cases[] = {
        // a new routing targets nothing until the musician picks a target
        { "add a routing", "document.querySelector('#tabs .tab[data-module=\"modulation\"]').click(); document.querySelector('.add-routing').click()",
          "modulations", nlohmann::json::array ({ { { "source", "lfo1" }, { "target", "" }, { "amount", 25 } } }) },
        { "pick its source", "const s = document.querySelector('.routing select.source'); s.value = 'env'; s.dispatchEvent(new Event('change'))",
          "modulations", nlohmann::json::array ({ { { "source", "env" }, { "target", "" }, { "amount", 25 } } }) },
        { "pick its target", "const s = document.querySelector('.routing select.target'); s.value = 'filterCutoff'; s.dispatchEvent(new Event('change'))",
          "modulations", nlohmann::json::array ({ { { "source", "env" }, { "target", "filterCutoff" }, { "amount", 25 } } }) },
        { "an LFO's shape", "const s = document.querySelector('.lfo[data-lfo=\"lfo2\"] select'); s.value = 'square'; s.dispatchEvent(new Event('change'))",
          "lfo2", nullptr },
        { "remove the routing", "document.querySelector('.routing .remove').click()", "modulations", nlohmann::json::array() },
        { "switch the valve drive off", "document.querySelector('#tabs .tab[data-module=\"volt\"] .enabled').click()", "voltEnabled", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Wrapped in a function so that the `s` several steps declare stays local to its own run.
        evaluate (*view, std::string ("(() => { ") + c.action + "; return 'done'; })()");
        EXPECT_TRUE (pumpMessagesUntil ([&] {
            const auto state = hostState();
            // A member not yet in the state means "keep waiting" and not a failure; the ten second
            // limit decides.
            if (! state.contains (c.member))
                return false;
            if (c.expected.is_null())
                return state[c.member].value ("shape", "") == "square";
            return state[c.member] == c.expected;
        }, std::chrono::seconds (10))) << hostState()[c.member].dump();
    }
}

// Sets the parameter as a host would and reads the text the page then shows. The page lives
// through the whole table, so the sync setting sent by one case still holds for the cases after it
// until another delta changes it.
TEST_F (EffectPage, ValueTextsReadAsTheirUnits)
{
    struct Case
    {
        const char* id;
        float value;
        const char* stateDelta; // applied first, when not empty
        const char* page;
        const char* host;       // the host's text, when the case checks it
    };
    // The pre-delay's scale is not linear: 50 reads as 250 ms, yet 3 reads as 1 ms where a
    // straight line would give 15. With sync on the same 50 becomes a part of a beat, and 0 reads
    // "Off"; the last case checks that the time comes back once sync is off.
    const Case cases[] = {
        { "filterSpread", 50.0f, "", "50%", "50.00 %" },
        { "limiterRatio", 4.0f, "", "4.0:1", nullptr },
        { "convAPreDelay", 50.0f, "", "250 ms", "250.00 ms" },
        { "convAPreDelay", 3.0f, "", "1 ms", nullptr },
        { "convAPreDelay", 50.0f, R"({"convASync":1})", "1/3 beat", nullptr },
        { "convAPreDelay", 0.0f, R"({"convASync":1})", "Off", nullptr },
        { "convAPreDelay", 50.0f, R"({"convASync":0})", "250 ms", nullptr },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " " + std::to_string (c.value) + " " + c.stateDelta);
        // Sent over the page's own message channel, as if the page had made the change. The delta
        // sits between single quotes in the script, so it must not contain one.
        if (*c.stateDelta != 0)
            evaluate (*view, std::string ("(() => { __postNativeMessage__('applyStateUpdate', '") + c.stateDelta + "'); return 'sent'; })()");
        const auto index = rig.processor->parameterIndexById.at (c.id);
        auto* parameter = rig.processor->getParameters()[index];
        // Hosts speak in 0 to 1, so the case's value is converted with the parameter's own range
        // before it is set.
        const float normalised = rig.processor->parameterRanges[(size_t) index].convertTo0to1 (c.value);
        parameter->setValueNotifyingHost (normalised);
        const auto text = "document.querySelector('[data-param=\"" + std::string (c.id) + "\"] .value').textContent";
        EXPECT_TRUE (waitForPage (*view, text + " === '" + c.page + "'", std::chrono::seconds (10))) << evaluate (*view, text);
        if (c.host != nullptr)
        {
            // The host's text is computed directly from the normalised value, so unlike the page's
            // it needs no waiting. The 100 is the longest text asked for.
            EXPECT_EQ (parameter->getText (normalised, 100), c.host);
        }
    }
}

// The first script returns the offending texts themselves, so a failure names them; elements
// without a box on the page or inside a hidden part are passed over. The second yields one row per
// module: name, switch, tab dot, card dot. It compares the computed colour exactly, reads the
// card's dot from the heading's `::before`, and leaves out tabs whose switch is not in the state.
TEST_F (EffectPage, EveryTabAtEverySizeHasReadableLabelsAndLitDotsOnlyForModulesThatAreOn)
{
    // elements with text of their own (and the menus and buttons) whose font is below 11 px
    const std::string smallTexts = R"((() => {
        const small = [];
        for (const e of document.querySelectorAll('body *')) {
            if (e.getClientRects().length === 0 || e.closest('[hidden]')) continue;
            const own = Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
            if (! own && ! ['SELECT', 'BUTTON', 'INPUT'].includes(e.tagName)) continue;
            const size = parseFloat(getComputedStyle(e).fontSize);
            if (size < 11) small.push(e.tagName + '.' + e.className + ' "' + e.textContent.trim().slice(0, 16) + '" ' + size + 'px');
        }
        return JSON.stringify(small);
    })())";
    // for each card and tab of a module with a switch: whether its dot is lit, and whether the module is on
    const std::string dots = R"((() => {
        const lit = (e, pseudo) => getComputedStyle(e, pseudo).backgroundColor === 'rgb(240, 160, 48)';
        const state = DriskLibrary.state();
        const out = [];
        for (const tab of document.querySelectorAll('#tabs .tab')) {
            const key = DriskPage.enabledKey(tab.dataset.module);
            if (! (key in state)) continue;
            const card = document.querySelector('#modules .module[data-module="' + tab.dataset.module + '"] h2');
            out.push([tab.dataset.module, state[key], lit(tab.querySelector('.enabled'), null), lit(card, '::before')]);
        }
        return JSON.stringify(out);
    })())";

    auto& editor = *rig.editor;
    const auto tabs = nlohmann::json::parse (evaluate (*view, "JSON.stringify(Array.from(document.querySelectorAll('#tabs .tab')).map(t => t.dataset.module))"));
    ASSERT_GE (tabs.size(), 9u);
    for (const int width : { 800, 1100, 1800 })
    {
        // Keeps the proportions of 1100 by 720, rounded down: 800 gives 523 and 1800 gives 1178.
        // Multiplying before dividing matters here, since 800 / 1100 is 0 in integers.
        const int height = width * 720 / 1100;
        editor.setSize (width, height);
        // Compares with the width the editor really took, and waits until the page has been laid
        // out at it; measuring earlier would judge the previous size.
        ASSERT_TRUE (waitForPage (*view, "window.innerWidth === " + std::to_string (editor.getWidth()))) << width;
        for (auto& tab : tabs)
        {
            const auto module = tab.get<std::string>();
            SCOPED_TRACE (module + " at " + std::to_string (width));
            showTab (module);
            // Adds to the 100 ms already spent in showTab, so the tab has 300 ms to settle before
            // it is measured and photographed.
            pumpMessagesFor (std::chrono::milliseconds (200));
            EXPECT_EQ (evaluate (*view, smallTexts), "[]");
            keepPicture (captureScreen (editor.getScreenBounds()), "tab-" + juce::String (module) + "-" + juce::String (width) + ".png");
        }
    }

    // the dots follow the switches: time and grains start off, the rest on; then the filter goes off
    auto shown = nlohmann::json::parse (evaluate (*view, dots));
    ASSERT_GE (shown.size(), 7u);
    evaluate (*view, "(() => { document.querySelector('#tabs .tab[data-module=\"filter\"] .enabled').click(); return 'off'; })()");
    // The click reaches the state in its own time, so the dots are read again only after the
    // page's state says the filter is off.
    ASSERT_TRUE (waitForPage (*view, "DriskLibrary.state().filterEnabled === false"));
    const auto afterSwitch = nlohmann::json::parse (evaluate (*view, dots));
    for (const auto& list : { shown, afterSwitch })
        for (const auto& entry : list)
        {
            SCOPED_TRACE (entry.dump());
            EXPECT_EQ (entry[2], entry[1]) << "the tab's dot";
            EXPECT_EQ (entry[3], entry[1]) << "the card's dot";
        }
    // Proves that the switch changed at least one row. Without it, two identical readings would
    // satisfy the loop above although the second was meant to differ.
    EXPECT_NE (shown, afterSwitch);
}

TEST_F (EffectPage, ModulationControlsAreLabelledReadableAndTheAmountDrawsFromItsCentre)
{
    showTab ("modulation");
    // Two routings of opposite sign are sent, since a positive and a negative amount fill their
    // sliders on different sides of the centre.
    evaluate (*view, R"((() => { __postNativeMessage__('applyStateUpdate', JSON.stringify({ modulations: [
        { source: 'env', target: 'filterCutoff', amount: 40 }, { source: 'lfo2', target: 'voltDrive', amount: -30 }] })); return 'sent'; })())");
    ASSERT_TRUE (waitForPage (*view, "document.querySelectorAll('.routing').length === 2"));

    // every slider: its name and its value text
    const auto sliders = nlohmann::json::parse (evaluate (*view, R"(JSON.stringify(Array.from(document.querySelectorAll('.modulation .slider')).map((s) => [
        s.classList[1], s.querySelector('.slider-name').textContent, s.querySelector('.slider-value').textContent,
        s.querySelector('input').style.getPropertyValue('--fill-from'), s.querySelector('input').style.getPropertyValue('--fill-to')])))"));
    ASSERT_EQ (sliders.size(), 6u) << sliders.dump(); // two amounts, then rate and depth of each LFO
    // The last two columns are where the coloured part begins and ends. An amount from -100 to 100
    // is spread over the slider, so 40 lies at (40 + 100) / 200 = 70% and -30 at 35%; the smaller
    // of that and 50% is the start. Rate and depth fill from the left edge.
    const std::vector<std::vector<std::string>> expected = {
        { "amount", "Amount", "+40%", "50.00%", "70.00%" },   // from the centre to the right
        { "amount", "Amount", "-30%", "35.00%", "50.00%" },   // from the left of the centre to it
        { "rate", "Rate", "0.99 Hz", "0.00%", "30.00%" },
        { "depth", "Depth", "100%", "0.00%", "100.00%" },
        { "rate", "Rate", "0.20 Hz", "0.00%", "10.00%" },
        { "depth", "Depth", "100%", "0.00%", "100.00%" },
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (sliders[i].get<std::vector<std::string>>(), expected[i]) << i;
    EXPECT_EQ (evaluate (*view, "Array.from(document.querySelectorAll('.modulation .sync-box')).map((b) => b.textContent).join(',')"), "Sync,Sync");

    // a synced rate reads as a division of the beat
    evaluate (*view, "(() => { const s = document.querySelector('.lfo[data-lfo=\"lfo1\"] .sync'); s.checked = true; s.dispatchEvent(new Event('change')); return 'synced'; })()");
    // Nothing moves the slider; ticking the box alone has to turn "0.99 Hz" into a beat length.
    EXPECT_TRUE (waitForPage (*view, "document.querySelector('.lfo[data-lfo=\"lfo1\"] .rate .slider-value').textContent === '4/3 beats'"))
        << evaluate (*view, "document.querySelector('.lfo[data-lfo=\"lfo1\"] .rate .slider-value').textContent");

    // menus: light text on a dark ground, and every choice fits its menu
    const auto menus = nlohmann::json::parse (evaluate (*view, R"(JSON.stringify(Array.from(document.querySelectorAll('.modulation select')).map((s) => {
        const luminance = (css) => {
            const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); });
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const style = getComputedStyle(s);
        const text = luminance(style.color), ground = luminance(style.backgroundColor);
        const probe = document.createElement('span');
        probe.style.font = style.font;
        probe.style.whiteSpace = 'nowrap';
        document.body.appendChild(probe);
        let widest = 0;
        for (const o of s.options) { probe.textContent = o.textContent; widest = Math.max(widest, probe.getBoundingClientRect().width); }
        probe.remove();
        const room = s.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return [s.className, (Math.max(text, ground) + 0.05) / (Math.min(text, ground) + 0.05), text > ground, s.className === 'target' || widest <= room + 0.5];
    })))"));
    // Two routings with a source and a target menu each, and one shape menu for each of the two
    // LFOs, make six.
    ASSERT_GE (menus.size(), 6u);
    for (const auto& menu : menus)
    {
        SCOPED_TRACE (menu.dump());
        // The ratio follows the WCAG formula, where black on white gives 1.05 / 0.05 = 21 and 7 is
        // the stricter level for normal text. It is the same whichever colour is lighter, so the
        // next check settles the direction.
        EXPECT_GE (menu[1].get<double>(), 7.0) << "contrast";
        EXPECT_TRUE (menu[2].get<bool>()) << "light text on a dark ground";
        // The script measures the widest choice in the menu's own font and allows half a pixel for
        // rounding. Target menus are exempt and always report true.
        EXPECT_TRUE (menu[3].get<bool>()) << "a choice is cut off";
    }
}

TEST_F (EffectPage, MetersAndSpectrumAreDrawnOnlyWhenTheirValuesChange)
{
    // batches as the plug-in's timer sends them; the processor renders no audio, so only these arrive
    const auto batch = [] (double db, double level) {
        return "__receiveEventBatch__(JSON.stringify([['snapshot', { source: 'inputMeter', data: " + std::to_string (db)
             + " }], ['spectrum', { source: 'outputSpectrum', data: Array(256).fill(" + std::to_string (level) + ") }]]));";
    };
    const auto send = [&] (const std::string& script) { evaluate (*view, "(() => { " + script + " return 'sent'; })()"); };
    send (batch (-12, 0.5));
    // Lets the first values be drawn before they are counted, so that this drawing is not mistaken
    // for a repeat below.
    pumpMessagesFor (std::chrono::milliseconds (300));
    const auto first = drawCounts();

    // Ten identical batches over about half a second leave room for many frames, so a page that
    // redrew on arrival would raise the counts.
    for (int i = 0; i < 10; ++i)
    {
        send (batch (-12, 0.5));
        pumpMessagesFor (std::chrono::milliseconds (50));
    }
    const auto unchanged = drawCounts();
    EXPECT_EQ (unchanged["meter:inputMeter"], first["meter:inputMeter"]);
    EXPECT_EQ (unchanged["spectrum"], first["spectrum"]);

    // forty changes within one frame: one drawing each
    std::string burst;
    for (int i = 0; i < 40; ++i)
        burst += batch (-30 + i * 0.5, 0.2 + i * 0.01);
    // All forty batches go in one script. A page cannot draw a frame while a script runs, so every
    // change is waiting by the time the next frame comes.
    send (burst);
    pumpMessagesFor (std::chrono::milliseconds (300));
    const auto changed = drawCounts();
    EXPECT_EQ (changed["meter:inputMeter"].get<int>(), unchanged["meter:inputMeter"].get<int>() + 1);
    EXPECT_EQ (changed["spectrum"].get<int>(), unchanged["spectrum"].get<int>() + 1);
    // The one drawing has to show the newest value: the last step is -30 + 39 * 0.5 = -10.5.
    EXPECT_EQ (evaluate (*view, "document.getElementById('meter-text-inputMeter').textContent"), "-10.5");
}

TEST_F (EffectPage, NothingIsDrawnOrTimedWhileTheEditorIsHidden)
{
    auto audio = playSine (0.4f);
    // Both parts must have been drawn at least once, or standing still later would prove nothing.
    ASSERT_TRUE (waitForPage (*view, "DriskAnalyser.drawCounts['meter:outputMeter'] > 0 && DriskAnalyser.drawCounts.spectrum > 1"));

    // hidden as the helper hides it: document.hidden and "visibilitychange"; the batches go on
    evaluate (*view, R"((() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
        window.batchesWhileHidden = 0;
        const receive = __receiveEventBatch__;
        __receiveEventBatch__ = (text) => { ++window.batchesWhileHidden; receive(text); };
        return 'hidden'; })())");
    const auto hidden = drawCounts();
    pumpMessagesFor (std::chrono::milliseconds (1500));
    // Batches have to keep coming while the page counts as hidden. Otherwise equal draw counts
    // could simply mean that there was nothing to draw.
    EXPECT_GT (std::stoi (evaluate (*view, "String(window.batchesWhileHidden)")), 10);
    EXPECT_EQ (drawCounts(), hidden);
    // Besides not drawing, the page may not leave a frame request or a timer behind that would
    // keep waking it.
    EXPECT_EQ (evaluate (*view, "JSON.stringify(DriskAnalyser.pending())"), R"({"frame":false,"timer":false,"holds":0})");

    // shown again: drawn again
    evaluate (*view, "(() => { delete document.hidden; document.dispatchEvent(new Event('visibilitychange')); return 'shown'; })()");
    EXPECT_TRUE (waitForPage (*view, "DriskAnalyser.drawCounts.spectrum > " + hidden["spectrum"].dump()
                                     + " && DriskAnalyser.drawCounts['meter:outputMeter'] > " + hidden["meter:outputMeter"].dump()));
}

// A host that only hides its window (as Ardour does with a closed editor): the page is off the
// screen, so the meter and spectrum events are not sent; shown again, they are.
TEST_F (EffectPage, NoEventsAreSentWhileTheHostHidesItsWindow)
{
    auto audio = playSine (0.4f);
    // Wraps the page's receiver in one that counts and passes on, so the page goes on working as
    // usual while the arrivals are tallied.
    evaluate (*view, R"((() => {
        window.batches = 0;
        const receive = __receiveEventBatch__;
        __receiveEventBatch__ = (text) => { ++window.batches; receive(text); };
        return 0; })())");
    ASSERT_TRUE (waitForPage (*view, "window.batches > 5"));
    const auto batches = [&] { return std::stoi (evaluate (*view, "String(window.batches)")); };

    // The window is really hidden here, where the test before only changes what the document
    // reports.
    window->setVisible (false);
    ASSERT_TRUE (waitForPage (*view, "document.hidden === true", std::chrono::seconds (5)));
    // Batches already on their way when the window went may still arrive; the count is taken after
    // them so that it can be compared exactly.
    pumpMessagesFor (std::chrono::milliseconds (200));
    const auto whenHidden = batches();
    pumpMessagesFor (std::chrono::milliseconds (1500));
    EXPECT_EQ (batches(), whenHidden);

    window->setVisible (true);
    // Asks for more than five new batches, so a single late one does not pass for the stream
    // having resumed.
    EXPECT_TRUE (waitForPage (*view, "window.batches > " + std::to_string (whenHidden + 5), std::chrono::seconds (5)));
}

TEST_F (EffectPage, TheLimiterTabShowsItsGainReduction)
{
    struct Case
    {
        const char* name;
        float amplitude;
        double leastDb, mostDb;
    };
    // Full scale is 1.0, so an amplitude of 8 is 20 * log10(8), about 18 dB above it, and 0.05 is
    // about 26 dB below. A reading under 0 would mean added gain and fails the quiet case.
    const Case cases[] = {
        // the modules before the limiter (the valve drive on) already tame a loud input
        { "a quiet sine passes", 0.05f, 0.0, 0.4 },
        { "a sine 18 dB over full scale is held down", 8.0f, 0.8, 30.0 },
    };
    showTab ("limiter");
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Belongs to one pass of the loop, so the quiet sine's thread object is gone before the
        // loud one's is made.
        auto audio = playSine (c.amplitude);
        pumpMessagesFor (std::chrono::milliseconds (1500));
        const auto text = evaluate (*view, "document.getElementById('reduction-text').textContent");
        // The unit is checked first because `std::stod` stops at the first character it cannot
        // read and would accept any text after the number.
        ASSERT_TRUE (text.size() > 3 && text.substr (text.size() - 3) == " dB") << text;
        // The page writes a reduction as a negative level, so "-3.0 dB" becomes 3.0 here.
        const double reduction = -std::stod (text);
        EXPECT_GE (reduction, c.leastDb) << text;
        EXPECT_LE (reduction, c.mostDb) << text;
        EXPECT_TRUE (waitForPage (*view, "document.getElementById('reduction-fill').style.width !== ''"));
    }
}
} // namespace
