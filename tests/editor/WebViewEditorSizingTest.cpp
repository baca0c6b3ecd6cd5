// The size an editor opens at, its limits and aspect ratio, and the size it keeps in the settings.
#include "EditorTestSupport.h"

using namespace vorn::test;

namespace
{
// Follows a remembered width through reading, limiting and deriving the height, with a fresh rig
// per row because the size is settled when the editor opens.
TEST (WebViewEditorSizing, OpeningSizeFromTheRememberedWidth)
{
    struct Case
    {
        const char* settings; // "" for no settings file
        int width, height;
    };
    // The height follows from the width at 800:500, or 1.6, and is cut to a whole number: 1001 /
    // 1.6 = 625.6 gives 625. A fraction in the width is cut first, so 1599.9 becomes 1599 and then
    // 999. Widths are held between 400 and 1600, and a stored height is ignored. A width stored as
    // text opens at the minimum of 400, not at the default of 800.
    const Case cases[] = {
        { "", 800, 500 },
        { R"({"other":1})", 800, 500 },
        { R"({"width":1000})", 1000, 625 },
        { R"({"width":2000})", 1600, 1000 },
        { R"({"width":100})", 400, 250 },
        { R"({"width":1001})", 1001, 625 },
        { R"({"width":1000,"height":100})", 1000, 625 },
        { R"({"width":"1000"})", 400, 250 },
        { R"({"width":1599.9})", 1599, 999 },
    };

    for (const auto& c : cases)
    {
        EditorRig rig (editorManifest(), c.settings);
        auto& editor = rig.openEditor();
        EXPECT_EQ (editor.getWidth(), c.width) << c.settings;
        EXPECT_EQ (editor.getHeight(), c.height) << c.settings;
    }
}

TEST (WebViewEditorSizing, DefaultSizeOutsideTheLimitsIsNotLimited)
{
    // 300 by 200 lies below the minimum of 400 by 250. With no remembered width the manifest's
    // size is taken as it stands, whereas a remembered width of 100 is raised to 400.
    const std::string window = "\"window\":{\"width\":300,\"height\":200,\"maxWidth\":1600,\"maxHeight\":1000,"
                               "\"minWidth\":400,\"minHeight\":250,\"preserveAspectRatio\":false,\"resizable\":true}";
    EditorRig rig (editorManifest (window));
    auto& editor = rig.openEditor();
    EXPECT_EQ (editor.getWidth(), 300);
    EXPECT_EQ (editor.getHeight(), 200);
}

TEST (WebViewEditorSizing, AspectRatioAndResizingFlags)
{
    struct Case
    {
        const char* preserve;
        const char* resizable;
        double fixedRatio; // 0: none
        bool corner;
    };
    // Only a JSON true fixes the ratio, at 800 / 500 = 1.6; 1 and "true" leave it free. The corner
    // depends on "resizable" alone.
    const Case cases[] = {
        { "true", "true", 1.6, true },
        { "1", "true", 0.0, true },
        { "\"true\"", "true", 0.0, true },
        { "true", "false", 1.6, false },
    };

    for (const auto& c : cases)
    {
        EditorRig rig (editorManifest (windowJson (c.preserve, c.resizable)));
        auto& editor = rig.openEditor();
        // Stops here on a null constrainer, since the checks below dereference it.
        ASSERT_NE (editor.getConstrainer(), nullptr);
        EXPECT_DOUBLE_EQ (editor.getConstrainer()->getFixedAspectRatio(), c.fixedRatio) << c.preserve;
        EXPECT_EQ (editor.resizableCorner != nullptr, c.corner) << c.resizable;
        // the limits decide whether the host may resize, whatever "resizable" says
        EXPECT_TRUE (editor.isResizable()) << c.resizable;
        EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), 400);
        EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 1000);
    }
}

TEST (WebViewEditorSizing, SettingsHoldTheCurrentSizeAfterOpeningAndEveryResize)
{
    EditorRig rig (editorManifest(), R"({"width":1000,"theme":"dark"})");
    auto& editor = rig.openEditor();

    // Opening alone already writes the size: the file held no height before, and 625 appears
    // without any resize. The unrelated theme is kept.
    auto saved = rig.savedSettings();
    EXPECT_EQ (saved["width"], 1000);
    EXPECT_EQ (saved["height"], 625);
    EXPECT_EQ (saved["theme"], "dark");

    editor.setSize (1200, 750);
    // Read again after the resize, because the earlier value is a copy of what the file held then.
    saved = rig.savedSettings();
    EXPECT_EQ (saved["width"], 1200);
    EXPECT_EQ (saved["height"], 750);

    // the next editor opens at the remembered width
    rig.closeEditor();
    // The second editor takes its width from the settings that setSize(1200, 750) wrote, not from
    // the 1000 the rig began with.
    EXPECT_EQ (rig.openEditor().getWidth(), 1200);
}

TEST (WebViewEditorSizing, UnreadableWindowOpensAtTheBuiltInSize)
{
    // Three ways to have no usable window: the limits are absent, the height is 0, or there is no
    // window member.
    const std::string windows[] = {
        "\"window\":{\"width\":800,\"height\":500}",
        "\"window\":{\"width\":800,\"height\":0,\"maxWidth\":1600,\"maxHeight\":1000,\"minWidth\":400,"
        "\"minHeight\":250,\"preserveAspectRatio\":true,\"resizable\":true}",
        "\"noWindow\":1",
    };
    for (const auto& window : windows)
    {
        EditorRig rig (editorManifest (window), R"({"width":1000})");
        auto& editor = rig.openEditor();
        // The remembered width still counts. 1000 / 1.6 = 625 shows the built-in 800 by 500
        // supplying the ratio, which a height of 0 could not.
        EXPECT_EQ (editor.getWidth(), 1000) << window;
        EXPECT_EQ (editor.getHeight(), 625) << window;
    }
}

TEST (WebViewEditorSizing, WithoutNativeViewTheEditorIsAPlainDarkWindow)
{
    // Relies on the test run having no display, so the web view gets no native view and the editor
    // paints itself.
    EditorRig rig;
    auto& editor = rig.openEditor();
    EXPECT_FALSE (editor.getWebView().hasNativeView());
    EXPECT_FALSE (editor.isWebViewShown());

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    // Both points lie inside the default 800 by 500 and far apart, so a background covering only
    // one corner would be noticed.
    EXPECT_EQ (image.getPixelAt (10, 10).getARGB(), WebViewEditor::backgroundColour);
    EXPECT_EQ (image.getPixelAt (600, 400).getARGB(), WebViewEditor::backgroundColour);

    // page-related actions do nothing
    editor.setHotLoading (true);
    editor.setHotLoading (false);
    editor.evaluateJavascript ("1");
    // Switching hot loading on and off and running a script must not make a web view count as
    // shown.
    EXPECT_FALSE (editor.isWebViewShown());
}
} // namespace
