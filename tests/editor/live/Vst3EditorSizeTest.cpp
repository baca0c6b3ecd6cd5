// The page's scale selector resizes the built bundle's editor in a host (JUCE's VST3 hosting) both
// ways, the host's view follows, and the next editor, also of a new instance, opens at the last
// width chosen.
#include "BundleHost.h"
#include "Screenshot.h"
#include "UserInput.h"

#include <map>

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
constexpr int manifestWidth = 1100, manifestHeight = 720, maxWidth = 1800;
constexpr double largestScale = (double) maxWidth / manifestWidth;

// The centre of the page's scale selector at each of the scales, from the same page in an editor
// of this process.
std::map<double, juce::Point<int>> scaleSelectorPlaces (std::initializer_list<double> scales)
{
    std::map<double, juce::Point<int>> places;
    EditorRig<> rig ("");
    EXPECT_TRUE (loadShippedPage (rig));
    auto& editor = rig.openEditor();
    HostWindow window (editor);
    if (! pumpMessagesUntil ([&] { return editor.isWebViewShown(); }, std::chrono::seconds (30))
        || ! waitForPage (editor.getWebView(), "document.getElementById('lib-scale') !== null"))
        return places;
    for (const auto scale : scales)
    {
        editor.setSize ((int) (manifestWidth * scale), (int) (manifestHeight * scale));
    pumpMessagesFor (std::chrono::milliseconds (500));
    const auto r = evaluateJson (editor.getWebView(), "(() => { const e = document.getElementById('lib-scale');"
                                                      "for (let p = e.parentElement; p; p = p.parentElement) p.scrollTop = p.scrollHeight;"
                                                      "const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    if (r && r->is_array() && (*r)[0].get<double>() > 0)
        places[scale] = juce::Point<int> ((int) (*r)[0].get<double>(), (int) (*r)[1].get<double>());
    }
    return places;
}

class Vst3EditorSize : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        REQUIRE_DISPLAY();
        ASSERT_TRUE (input.isOpen());
    }

    // Opens the selector's list and moves by steps entries (negative: up) before choosing.
    void chooseScale (juce::Component& editor, juce::Point<int> selector, int steps)
    {
        input.click (editor.getScreenPosition() + selector);
        pumpMessagesFor (std::chrono::milliseconds (500));
        stepScale (steps);
        input.key ("Return");
    }

    // The selector keeps the keyboard after a choice: each arrow key chooses the next entry.
    void stepScale (int steps)
    {
        for (int i = 0; i < std::abs (steps); ++i)
        {
            input.key (steps < 0 ? "Up" : "Down");
            pumpMessagesFor (std::chrono::milliseconds (100));
        }
    }

    bool waitForSize (BundleHost& host, int width, int height)
    {
        return pumpMessagesUntil ([&] {
            return host.editor->getWidth() == width && host.editor->getHeight() == height
                   && host.window->getContentComponent()->getWidth() == width;
        }, std::chrono::seconds (10));
    }

    UserInput input;
};

TEST_F (Vst3EditorSize, TheScaleShrinksAndGrowsTheHostsViewAndTheLastWidthOpensNext)
{
    const auto selector = scaleSelectorPlaces ({ 0.75, 1.0, 1.25, largestScale });
    ASSERT_EQ (selector.size(), 4u) << "no scale selector on the page";

    ScopedDataFolder data;
    BundleHost host;
    ASSERT_EQ (host.load(), juce::String());
    auto& editor = host.openEditor();
    ASSERT_EQ (editor.getWidth(), manifestWidth);
    ASSERT_TRUE (host.waitForPageShown()) << "the page never showed";

    // from 100 %: the host's view shrinks and grows with each choice
    // the user stretches the host's window to the largest width first
    host.window->setSize (maxWidth, (int) (manifestHeight * largestScale));
    EXPECT_TRUE (waitForSize (host, maxWidth, (int) (manifestHeight * largestScale)))
        << "the host's view is " << editor.getWidth() << " x " << editor.getHeight();

    // the library panel scrolled to its end, where the selector is (below its fold at 75 %)
    const struct { double from; int steps; double scale; } choices[] = {
        { largestScale, +1, 1.25 }, { 1.25, -1, 1.0 }, { 1.0, -1, 0.75 }, { 0.75, +2, 1.25 }, { 1.25, -1, 1.0 }, { 1.0, -1, 0.75 }
    };
    for (const auto& choice : choices)
    {
        input.wheel (editor.getScreenPosition() + selector.at (choice.from), -20);
        pumpMessagesFor (std::chrono::milliseconds (300));
        chooseScale (editor, selector.at (choice.from), choice.steps);
        const int width = (int) (manifestWidth * choice.scale), height = (int) (manifestHeight * choice.scale);
        EXPECT_TRUE (waitForSize (host, width, height))
            << "scale " << choice.scale << ": the host's view is " << editor.getWidth() << " x " << editor.getHeight();
        keepPicture (captureScreen (editor.getScreenBounds().withSize (1400, 950)),
                     "editor-vst3-scale-" + juce::String (choice.scale) + ".png");
        pumpMessagesFor (std::chrono::milliseconds (300));
    }

    // the last width chosen opens the next editor, and the editor of a new instance
    const int lastWidth = (int) (manifestWidth * 0.75), lastHeight = (int) (manifestHeight * 0.75);
    host.closeEditor();
    host.openEditor();
    pumpMessagesFor (std::chrono::milliseconds (300));
    EXPECT_EQ (host.editor->getWidth(), lastWidth);
    EXPECT_EQ (host.editor->getHeight(), lastHeight);
    host.unload();

    ASSERT_EQ (host.load(), juce::String());
    host.openEditor();
    pumpMessagesFor (std::chrono::milliseconds (300));
    EXPECT_EQ (host.editor->getWidth(), lastWidth);
    EXPECT_EQ (host.editor->getHeight(), lastHeight);
    host.unload();
}
} // namespace
