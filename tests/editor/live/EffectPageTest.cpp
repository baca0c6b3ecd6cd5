// The shipped page's effect controls in the real editor on a prepared processor: a control of
// every module moves its host parameter, and the modulation routing, the LFOs and the module
// switches reach the state.
#include "LiveTestSupport.h"

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
class EffectPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        REQUIRE_DISPLAY();
        ASSERT_TRUE (juce::File (VORN_TEST_DIST_DIR).copyDirectoryTo (rig.folders.resourcesFolder));
        rig.processor = std::make_unique<CorvanePluginProcessor>();
        rig.processor->prepareToPlay (48000.0, 256);
        auto& editor = rig.openEditor();
        window = std::make_unique<HostWindow> (editor);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.isWebViewShown(); }, std::chrono::seconds (30)));
        view = &editor.getWebView();
        ASSERT_TRUE (waitForPage (*view, "document.querySelectorAll('#tabs .tab[data-module=\"modulation\"]').length === 1"));
    }

    void TearDown() override
    {
        window.reset();
        rig.closeEditor();
    }

    float plainValue (const std::string& id)
    {
        const auto index = rig.processor->parameterIndexById.at (id);
        return rig.processor->parameterRanges[(size_t) index].convertFrom0to1 (rig.processor->getParameters()[index]->getValue());
    }

    nlohmann::json hostState()
    {
        juce::MemoryBlock blob;
        rig.processor->getStateInformation (blob);
        return nlohmann::json::parse (blob.toString().toStdString());
    }

    EditorRig<> rig { "" };
    std::unique_ptr<HostWindow> window;
    WebView* view = nullptr;
};

TEST_F (EffectPage, AControlOfEveryModuleMovesItsHostParameter)
{
    const auto tabs = nlohmann::json::parse (evaluate (*view, "JSON.stringify(Array.from(document.querySelectorAll('#tabs .tab')).map(t => t.dataset.module))"));
    ASSERT_GE (tabs.size(), 8u);

    for (auto& tab : tabs)
    {
        const auto module = tab.get<std::string>();
        if (module == "modulation")
            continue;
        SCOPED_TRACE (module);
        const auto first = "document.querySelector('#modules .module[data-module=\"" + module + "\"] [data-param] .knob')";
        const auto id = evaluate (*view, "(() => { document.querySelector('#tabs .tab[data-module=\"" + module + "\"]').click();"
                                         " const knob = " + first + "; return knob ? knob.closest('[data-param]').dataset.param : ''; })()");
        ASSERT_FALSE (id.empty()) << "no knob on the tab";
        const auto index = rig.processor->parameterIndexById.at (id);
        const float normalisedDefault = rig.processor->getParameters()[index]->getDefaultValue();
        // the tab's first knob, dragged away from the end of its range it is nearer to
        const auto to = std::to_string (normalisedDefault > 0.5f ? 340 : 260);
        evaluate (*view, "(() => { const knob = " + first + ";"
                         " const at = (type, y) => knob.dispatchEvent(new PointerEvent(type, { pointerId: 1, clientY: y, bubbles: true }));"
                         " at('pointerdown', 300); at('pointermove', " + to + "); at('pointerup', " + to + "); return 'dragged'; })()");
        EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (rig.processor->getParameters()[index]->getValue() - normalisedDefault) > 1.0e-3f; },
                                        std::chrono::seconds (10)))
            << id << " stayed at " << plainValue (id);
    }
}

TEST_F (EffectPage, RoutingLfosAndSwitchesReachTheState)
{
    struct Case
    {
        const char* name;
        const char* action;  // page script
        const char* member;  // state member that must change
        nlohmann::json expected;
    };
    const Case cases[] = {
        { "add a routing", "document.querySelector('#tabs .tab[data-module=\"modulation\"]').click(); document.querySelector('.add-routing').click()",
          "modulations", nlohmann::json::array ({ { { "source", "lfo1" }, { "target", "inputGain" }, { "amount", 25 } } }) },
        { "pick its source", "const s = document.querySelector('.routing select'); s.value = 'env'; s.dispatchEvent(new Event('change'))",
          "modulations", nlohmann::json::array ({ { { "source", "env" }, { "target", "inputGain" }, { "amount", 25 } } }) },
        { "an LFO's shape", "const s = document.querySelector('.lfo[data-lfo=\"lfo2\"] select'); s.value = 'square'; s.dispatchEvent(new Event('change'))",
          "lfo2", nullptr },
        { "remove the routing", "document.querySelector('.routing .remove').click()", "modulations", nlohmann::json::array() },
        { "switch the valve drive off", "document.querySelector('#tabs .tab[data-module=\"volt\"] .enabled').click()", "voltEnabled", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        evaluate (*view, std::string ("(() => { ") + c.action + "; return 'done'; })()");
        EXPECT_TRUE (pumpMessagesUntil ([&] {
            const auto state = hostState();
            if (! state.contains (c.member))
                return false;
            if (c.expected.is_null())
                return state[c.member].value ("shape", "") == "square";
            return state[c.member] == c.expected;
        }, std::chrono::seconds (10))) << hostState()[c.member].dump();
    }
}
} // namespace
