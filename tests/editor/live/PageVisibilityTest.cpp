// The page knows when nobody can see it: a host that only hides the editor's window, or an editor
// component made invisible, makes document.hidden true with a "visibilitychange"; shown again, false.
// The web-view helpers' CPU while the bundle's editor shows a stopped transport and while it is
// hidden, printed (the benchmark has the figures; this fails only on a gross excess).
#include "BundleHost.h"
#include "HelperCost.h"
#include "Screenshot.h"

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
constexpr double grossExcessPercent = 50.0;

TEST (PageVisibility, HidingTheWindowOrTheEditorHidesThePage)
{
    initialiseJuceOnce();
    REQUIRE_DISPLAY();
    EditorRig<> rig ("");
    ASSERT_TRUE (loadShippedPage (rig));
    auto& editor = rig.openEditor();
    HostWindow window (editor);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.isWebViewShown(); }, std::chrono::seconds (30)));
    auto& view = editor.getWebView();
    ASSERT_TRUE (waitForPage (view, "document.readyState === 'complete'"));
    evaluate (view, "window.__visibilityChanges = []; document.addEventListener('visibilitychange', () => __visibilityChanges.push(document.hidden)); 0");
    EXPECT_TRUE (waitForPage (view, "document.hidden === false", std::chrono::seconds (5)));

    const auto seen = [&] { return evaluate (view, "window.__visibilityChanges.join(',')"); };
    const std::pair<const char*, std::function<void (bool)>> hiders[] = {
        { "the host's window", [&] (bool shown) { window.setVisible (shown); } },
        { "the editor component", [&] (bool shown) { editor.setVisible (shown); } },
    };
    std::string expected;
    for (const auto& [what, show] : hiders)
    {
        show (false);
        expected += expected.empty() ? "true" : ",true";
        EXPECT_TRUE (waitForPage (view, "document.hidden === true", std::chrono::seconds (5))) << what << " hidden";
        show (true);
        expected += ",false";
        EXPECT_TRUE (waitForPage (view, "document.hidden === false", std::chrono::seconds (5))) << what << " shown again";
        EXPECT_EQ (seen(), expected) << what;
    }
    rig.closeEditor();
}

TEST (HelperCost, TheBundlesEditorCostsLittleShownAndNothingHidden)
{
    initialiseJuceOnce();
    REQUIRE_DISPLAY();
    ScopedDataFolder data;
    BundleHost host;
    ASSERT_EQ (host.load(), juce::String());
    host.openEditor();
    ASSERT_TRUE (host.waitForPageShown()) << "the page never showed";
    pumpMessagesFor (std::chrono::seconds (2)); // the page's start-up work is done

    const auto shown = measureHelperCost (std::chrono::seconds (10));
    host.window->setVisible (false);
    pumpMessagesFor (std::chrono::seconds (1));
    const auto hidden = measureHelperCost (std::chrono::seconds (10));
    std::printf ("[ helpers ] %d processes, shown and stopped %.1f %% of a core, hidden %.1f %%, resident %ld MB\n",
                 shown.processes, shown.cpuPercent, hidden.cpuPercent, hidden.residentKilobytes / 1024);
    EXPECT_GT (shown.processes, 0);
    EXPECT_LT (shown.cpuPercent, grossExcessPercent);
    EXPECT_LT (hidden.cpuPercent, grossExcessPercent);

    // shown again, the page draws again
    host.window->setVisible (true);
    EXPECT_TRUE (host.waitForPageShown (std::chrono::seconds (10))) << "the page did not come back";
    host.unload();
}
} // namespace
