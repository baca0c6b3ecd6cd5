// With VORN_WEBVIEW_DEBUG set, the helper writes the page's console messages and its uncaught
// exceptions to its error output.
#include "LiveTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#ifndef VORN_TEST_DIST_DIR
 #error "VORN_TEST_DIST_DIR must name the shipped page's folder"
#endif

using namespace vorn::test;

namespace
{
// Logs, an error, a thrown exception and a rejected promise of the page. The exception is thrown by
// a script of the page's own, since one from an evaluated script is reported only as "Script error."
constexpr const char* noisyScript = "console.log('vorn check log', { n: 1 }); console.error('vorn check error');"
                                    "const s = document.createElement('script');"
                                    "s.textContent = \"setTimeout(() => { throw new Error('vorn check thrown'); }, 0)\";"
                                    "document.head.appendChild(s);"
                                    "Promise.reject(new Error('vorn check rejected')); 0";

// The page is served from the plug-in's scheme; until it is there the view holds about:blank.
constexpr const char* pageLoaded = "location.protocol === 'vorn:' && document.readyState === 'complete'";

// An editor whose helper writes its error output into a file; the test's own comes back after.
class EditorWithErrorOutput
{
public:
    explicit EditorWithErrorOutput (bool debug) : output (juce::File::createTempFile ("helper-errors"))
    {
        EXPECT_TRUE (juce::File (VORN_TEST_DIST_DIR).copyDirectoryTo (rig.folders.resourcesFolder));
        rig.processor = std::make_unique<CorvanePluginProcessor>();
        if (debug)
            ::setenv ("VORN_WEBVIEW_DEBUG", "1", 1);
        std::fflush (stderr);
        const int saved = ::dup (2);
        const int file = ::open (output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (file, 2);
        ::close (file);
        rig.openEditor(); // the helper starts here, with the file as its error output
        ::dup2 (saved, 2);
        ::close (saved);
        ::unsetenv ("VORN_WEBVIEW_DEBUG");
        window = std::make_unique<HostWindow> (*rig.editor);
    }

    ~EditorWithErrorOutput()
    {
        window.reset();
        rig.closeEditor();
        output.deleteFile();
    }

    WebView& view() { return rig.editor->getWebView(); }

    // Once the served page is there, it logs, throws and rejects (noisyScript).
    bool makePageNoise()
    {
        if (! waitForPage (view(), pageLoaded))
            return false;
        evaluate (view(), noisyScript);
        return true;
    }
    std::string text() const { return output.loadFileAsString().toStdString(); }

private:
    EditorRig<> rig { "" };
    juce::File output;
    std::unique_ptr<HostWindow> window;
};

const std::string expectedLines[] = { "console log: vorn check log {\"n\":1}", "console error: vorn check error",
                                      "uncaught exception: Error: vorn check thrown",
                                      "unhandled rejection: Error: vorn check rejected" };

TEST (HelperDebugOutput, ThePagesConsoleAndExceptionsReachTheErrorOutput)
{
    initialiseJuceOnce();
    REQUIRE_DISPLAY();
    EditorWithErrorOutput editor (true);
    ASSERT_TRUE (editor.makePageNoise());

    for (const auto& line : expectedLines)
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.text().find (line) != std::string::npos; }, std::chrono::seconds (10)))
            << "missing \"" << line << "\" in:\n" << editor.text();
}

TEST (HelperDebugOutput, WithoutTheSettingThePageStaysQuiet)
{
    initialiseJuceOnce();
    REQUIRE_DISPLAY();
    EditorWithErrorOutput editor (false);
    ASSERT_TRUE (editor.makePageNoise());
    pumpMessagesFor (std::chrono::seconds (1));

    EXPECT_EQ (editor.text().find ("vorn check"), std::string::npos) << editor.text();
}
} // namespace
