// Typing into the page's text fields as a user does: a click into "Preset name" gives the page the
// keyboard, the typed name reaches the field and the saved preset, a click elsewhere gives the
// keyboard back to the host's window, and a second name typed later arrives too. In the editor
// on a processor of this process and in the built bundle's editor.
#include "BundleHost.h"
#include "Screenshot.h"
#include "UserInput.h"

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
// Where the page's parts are, in the editor's coordinates.
struct PagePlaces
{
    juce::Point<int> nameField, saveButton, elsewhere;
};

std::optional<juce::Point<int>> centreOf (WebView& view, const std::string& selector)
{
    const auto r = evaluateJson (view, "(() => { const r = document.querySelector('" + selector
                                           + "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    if (! r || ! r->is_array())
        return std::nullopt;
    return juce::Point<int> ((int) (*r)[0].get<double>(), (int) (*r)[1].get<double>());
}

class PageKeyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        REQUIRE_DISPLAY();
        ASSERT_TRUE (input.isOpen());
    }

    // The in-process editor on the shipped page, at the manifest's size; its places are found.
    WebViewEditor& openInProcess()
    {
        rig = std::make_unique<EditorRig<>> ("");
        EXPECT_TRUE (loadShippedPage (*rig));
        auto& editor = rig->openEditor();
        window = std::make_unique<HostWindow> (editor);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.isWebViewShown(); }, std::chrono::seconds (30)));
        EXPECT_TRUE (waitForPage (editor.getWebView(), "document.getElementById('lib-preset-name') !== null"));
        auto& view = editor.getWebView();
        places.nameField = centreOf (view, "#lib-preset-name").value_or (juce::Point<int>());
        places.saveButton = centreOf (view, "#lib-preset-save").value_or (juce::Point<int>());
        const auto panel = evaluateJson (view, "(() => { const r = document.getElementById('library').getBoundingClientRect(); return [r.left, r.top]; })()");
        if (panel && panel->is_array())
            places.elsewhere = { (int) (*panel)[0].get<double>() + 4, (int) (*panel)[1].get<double>() + 4 };
        return editor;
    }

    void closeInProcess()
    {
        window.reset();
        rig.reset();
    }

    // The page holds the X keyboard focus: it is inside the embedded window.
    bool pageHasKeyboard (juce::Component& editor)
    {
        auto* embed = findEmbed (editor);
        return embed != nullptr && input.isInside (input.focusWindow(), embed->getHostWindowID());
    }

    static juce::XEmbedComponent* findEmbed (juce::Component& c)
    {
        if (auto* embed = dynamic_cast<juce::XEmbedComponent*> (&c))
            return embed;
        for (auto* child : c.getChildren())
            if (auto* found = findEmbed (*child))
                return found;
        return nullptr;
    }

    // A click into the field, its text replaced by the name, then Save: the preset file appears.
    void typeAndSave (juce::Component& editor, const juce::File& dataFolder, const std::string& name)
    {
        const auto origin = editor.getScreenPosition();
        input.click (origin + places.nameField);
        pumpMessagesFor (std::chrono::milliseconds (300));
        input.key ("a", true);
        input.type (name);
        pumpMessagesFor (std::chrono::milliseconds (300));
        input.click (origin + places.saveButton);
        const auto preset = dataFolder.getChildFile ("Presets/User/" + name + ".preset");
        EXPECT_TRUE (pumpMessagesUntil ([&] { return preset.existsAsFile(); }, std::chrono::seconds (10)))
            << "no preset " << name << " saved: the typed name did not reach the field";
    }

    UserInput input;
    PagePlaces places;
    std::unique_ptr<EditorRig<>> rig;
    std::unique_ptr<HostWindow> window;
};

TEST_F (PageKeyboard, AClickIntoTheFieldTakesTheKeysAndAClickElsewhereGivesThemBack)
{
    auto& editor = openInProcess();
    auto& view = editor.getWebView();
    const auto origin = editor.getScreenPosition();
    const auto fieldValue = [&] { return evaluate (view, "document.getElementById('lib-preset-name').value"); };

    input.click (origin + places.nameField);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return pageHasKeyboard (editor); }, std::chrono::seconds (5)))
        << "the click did not give the page the keyboard";
    input.type ("s1");
    EXPECT_TRUE (waitForPage (view, "document.getElementById('lib-preset-name').value === 's1'", std::chrono::seconds (5))) << fieldValue();

    input.click (origin + places.saveButton);
    const auto s1 = rig->folders.dataFolder.getChildFile ("Presets/User/s1.preset");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return s1.existsAsFile(); }, std::chrono::seconds (10)));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! pageHasKeyboard (editor); }, std::chrono::seconds (5)))
        << "the keyboard stayed with the page after the click on Save";
    EXPECT_TRUE (input.isInside (input.focusWindow(), (unsigned long) (juce::pointer_sized_int) window->getWindowHandle()))
        << "the host's window did not get the keyboard back";

    // later, the field again: the new name replaces the old one without a click anywhere else
    input.click (origin + places.nameField);
    pumpMessagesFor (std::chrono::milliseconds (300));
    input.key ("a", true);
    input.type ("s2");
    EXPECT_TRUE (waitForPage (view, "document.getElementById('lib-preset-name').value === 's2'", std::chrono::seconds (5))) << fieldValue();

    // a click on a part of the page that takes no keys gives them back too
    input.click (origin + places.elsewhere);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! pageHasKeyboard (editor); }, std::chrono::seconds (5)));
    closeInProcess();
}

// The host's window embeds the plug-in's, which embeds the page: the host's own focus handling of the
// click (the window manager's focus request) must not take the keys back from the page.
TEST_F (PageKeyboard, TypedNamesReachTheBundlesPageInAHost)
{
    openInProcess(); // the same page at the same size: its places
    closeInProcess();
    ASSERT_NE (places.nameField, juce::Point<int>());

    ScopedDataFolder data;
    BundleHost host;
    ASSERT_EQ (host.load(), juce::String());
    auto& editor = host.openEditor();
    ASSERT_TRUE (host.waitForPageShown()) << "the page never showed";

    typeAndSave (editor, data.folder, "s1");
    typeAndSave (editor, data.folder, "s2");
    host.unload();
}
} // namespace
