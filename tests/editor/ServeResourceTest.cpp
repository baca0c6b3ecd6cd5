// The UI folder's files as the web view's resource fetcher answers them.
#include "EditorTestSupport.h"

#include <filesystem>

using namespace vorn::test;

namespace
{
// Gives each test a small UI folder of its own, with one file beside it that must stay
// unreachable.
class ServeResource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        write ("index.html", "<html>page</html>");
        write ("assets/app.js", "console.log(1)");
        write ("assets/logo.svg", "<svg/>");
        write ("font.woff2", "wo");
        write ("data.json", "{}");
        // Differs from the next file only in case. The test counts on a file system that keeps the
        // two apart; elsewhere the second write would replace the first.
        write ("Style.CSS", "a{}");
        write ("style.css", "b{}");
        write ("page.htm", "<p>");
        write ("noextension", "x");
        write ("manifests/Drisk/manifest.json", "{\"m\":1}");
        // Lies in the root, outside the resources folder, as the target for paths and links that
        // try to leave it.
        folders.root.getChildFile ("secret.txt").replaceWithText ("outside");
    }

    // Creates the parent folders as needed and replaces an existing file, so tests also use it to
    // change a file between two requests.
    void write (const std::string& name, const std::string& text)
    {
        auto file = folders.resourcesFolder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }

    static std::string text (const WebView::Resource& resource)
    {
        return std::string (resource.data.begin(), resource.data.end());
    }

    TemporaryPluginFolders folders;
};

TEST_F (ServeResource, FilesWithTheirMimeTypes)
{
    struct Case
    {
        const char* path;
        const char* content;
        const char* mimeType;
    };
    // "/" stands for index.html. Only .html, .js and .css in lower case get a type of their own;
    // .htm, .CSS and the rest fall back to application/octet-stream. A ".." is fine as long as the
    // path stays inside the folder, as in "/assets/../index.html".
    const Case cases[] = {
        { "/", "<html>page</html>", "text/html" },
        { "/index.html", "<html>page</html>", "text/html" },
        { "/assets/app.js", "console.log(1)", "application/javascript" },
        { "/style.css", "b{}", "text/css" },
        { "/assets/logo.svg", "<svg/>", "application/octet-stream" },
        { "/font.woff2", "wo", "application/octet-stream" },
        { "/data.json", "{}", "application/octet-stream" },
        { "/Style.CSS", "a{}", "application/octet-stream" },
        { "/page.htm", "<p>", "application/octet-stream" },
        { "/noextension", "x", "application/octet-stream" },
        { "/manifests/Drisk/manifest.json", "{\"m\":1}", "application/octet-stream" },
        { "/assets/../index.html", "<html>page</html>", "text/html" },
    };

    for (const auto& c : cases)
    {
        const auto resource = WebViewEditor::serveResource (c.path);
        // Must stop the test on failure, because the next lines dereference the optional.
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (text (*resource), c.content) << c.path;
        EXPECT_EQ (resource->mimeType, c.mimeType) << c.path;
    }
}

TEST_F (ServeResource, NothingForFoldersMissingFilesAndNamesOutOfTheFolder)
{
    // Errors are dropped on purpose: where links cannot be created, their paths are simply missing
    // files and the expectations below still hold.
    std::error_code ignored;
    std::filesystem::create_symlink (folders.root.getChildFile ("secret.txt").getFullPathName().toStdString(),
                                     folders.resourcesFolder.getChildFile ("link.txt").getFullPathName().toStdString(), ignored);
    std::filesystem::create_directory_symlink (folders.root.getFullPathName().toStdString(),
                                               folders.resourcesFolder.getChildFile ("up").getFullPathName().toStdString(), ignored);

    // "/../resources/index.html" climbs above the folder before it comes back, and gets nothing.
    // The empty path is not taken as "/". "//etc/passwd" still begins with a slash once the first
    // one is removed, so it must not be opened as an absolute path.
    for (const char* path : { "/assets/", "/assets", "/missing.js", "", "/../secret.txt", "/assets/../../secret.txt",
                              "/../resources/index.html", "/link.txt", "/up/secret.txt", "//etc/passwd" })
        EXPECT_FALSE (WebViewEditor::serveResource (path).has_value()) << path;
}

TEST_F (ServeResource, EmptyIndexIsAnEmptyPage)
{
    write ("index.html", "");
    const auto resource = WebViewEditor::serveResource ("/");
    // An empty file is a resource without bytes, which differs from the missing resource that a
    // deleted index.html gives.
    ASSERT_TRUE (resource.has_value());
    EXPECT_TRUE (resource->data.empty());
    EXPECT_EQ (resource->mimeType, "text/html");
}

TEST_F (ServeResource, EveryRequestReadsTheFileAgain)
{
    ASSERT_TRUE (WebViewEditor::serveResource ("/assets/app.js").has_value());
    write ("assets/app.js", "changed");
    // The same path was served just before, so a kept copy would still return the old text.
    EXPECT_EQ (text (*WebViewEditor::serveResource ("/assets/app.js")), "changed");

    folders.resourcesFolder.getChildFile ("index.html").deleteFile();
    EXPECT_FALSE (WebViewEditor::serveResource ("/").has_value());
}
} // namespace
