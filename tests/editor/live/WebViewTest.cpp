// The web view for real: the helper process under a display, page functions with promises,
// resource serving through the view's own scheme, script evaluation, navigation, and the end of
// the helper and its web engine with the view.
#include "LiveTestSupport.h"

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

// The scheme is checked as well as the ready state because a blank initial document can also
// report 'complete', which would let a test go on before its own page exists.
const std::string pageLoaded = "location.protocol === 'vorn:' && document.readyState === 'complete'";

// Serves a small page from a temporary folder and records what reaches the native side: the paths
// asked of the fetcher in requested, the arguments of page calls in calls.
class WebViewLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        REQUIRE_DISPLAY();
        // The script in the head notes the type of window.echo while the document is still being
        // parsed. It reads "function" only if the binding was there before the page's own scripts
        // ran; a later binding would leave "undefined".
        write ("index.html", R"(<!doctype html><html><head><script>
            window.atStart = typeof window.echo;
            window.results = [];
            </script></head><body style="background:#204080">page</body></html>)");
        write ("data.json", R"({"a":1})");
        write ("app.js", "window.fromScript = 7;");
    }

    void write (const std::string& name, const std::string& text)
    {
        auto file = folder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }

    // Both callbacks capture the fixture, so the view must not outlive it. Each test holds its
    // view in a local variable, which is gone before the members are destroyed.
    std::unique_ptr<WebView> makeView()
    {
        WebView::Options options;
        options.fetchResource = [this] (const std::string& path) -> std::optional<WebView::Resource> {
            // Recording comes before the throw and the file lookup, so requests that fail or find
            // nothing are listed too.
            requested.push_back (path);
            if (path == "/throws")
                throw std::runtime_error ("fetcher failed");
            // The leading slash is dropped because getChildFile takes a path that starts with one
            // as absolute and would leave the folder: "/data.json" becomes "data.json" inside it.
            auto file = folder.getChildFile (path == "/" ? "index.html" : path.substr (1));
            if (! file.existsAsFile())
                return std::nullopt;
            const auto text = file.loadFileAsString().toStdString();
            return WebView::Resource { { text.begin(), text.end() }, path.ends_with (".json") ? "application/json" : "text/html" };
        };
        auto view = std::make_unique<WebView> (std::move (options));
        view->bind ("echo", [this] (const PageValue& args) -> PageResult {
            // The arguments arrive as one array, so echo() records []. The call is stored before
            // the possible throw and is counted even when its promise rejects.
            calls.push_back (args.json());
            if (args.size() > 0 && args[0].isString() && args[0].getString() == "throw")
                throw PageValueError ("Index out of range");
            return args.json();
        });
        return view;
    }

    juce::TemporaryFile temporary;
    // The initialiser uses temporary, so this member has to stay declared after it; members are
    // initialised in declaration order.
    juce::File folder = [this] { temporary.getFile().createDirectory(); return temporary.getFile(); }();
    std::vector<std::string> requested;
    std::vector<Json> calls;
};

TEST_F (WebViewLive, PageFunctionsExistFromDocumentStartAndAnswerWithPromises)
{
    auto view = makeView();
    ASSERT_TRUE (view->hasNativeView());
    ASSERT_TRUE (waitForPage (*view, pageLoaded));

    EXPECT_EQ (evaluate (*view, "window.atStart"), "function");
    EXPECT_EQ (evaluate (*view, "location.href"), WebView::homeURL());
    EXPECT_EQ (requested.front(), "/");

    // each call's promise resolves to what the native side answered, written as JSON
    const auto results = evaluateAsync (*view, R"(
        Promise.all([echo(), echo(1, 'two', true, null, {x: [1.5]}), echo(12345678901234567890n)]))");
    // The BigInt comes back as a decimal string. As a JavaScript number it would lose digits,
    // since it lies far above 2^53.
    EXPECT_EQ (results.dump(), R"([[],[1,"two",true,null,{"x":[1.5]}],["12345678901234567890"]])");

    // an exception on the native side rejects without a reason
    EXPECT_EQ (evaluateAsync (*view, "echo('throw').then(() => 'resolved', (reason) => reason === undefined ? 'no reason' : String(reason))"),
               "no reason");
    // Three calls from Promise.all and the one that threw.
    ASSERT_EQ (calls.size(), 4u);
}

TEST_F (WebViewLive, ResourcesComeThroughTheFetcher)
{
    auto view = makeView();
    ASSERT_TRUE (waitForPage (*view, pageLoaded));

    // The fetch that should fail has its own try block, so its rejection becomes a value in the
    // result instead of rejecting the whole function and hiding the other answers.
    const auto answer = evaluateAsync (*view, R"((async () => {
        const ok = await fetch('/data.json');
        const missing = await fetch('/missing.js');
        let failed = 'no';
        try { await fetch('/throws'); failed = 'resolved'; } catch (e) { failed = 'failed'; }
        return [ok.status, ok.headers.get('Content-Type'), ok.headers.get('Cache-Control'),
                ok.headers.get('Access-Control-Allow-Origin'), await ok.text(), missing.status,
                (await missing.text()).length, failed];
    })())");
    // A file that is not found still resolves, with status 404 and an empty body, while an
    // exception in the fetcher makes fetch itself reject.
    EXPECT_EQ (answer.dump(), R"([200,"application/json","no-store","*","{\"a\":1}",404,0,"failed"])") << answer.dump();

    // percent-escapes are decoded before the fetcher sees the path
    evaluateAsync (*view, "fetch('/a%20b.json').then(r => r.status)");
    // No file of that name exists, and the answer's status is not looked at; only the path the
    // fetcher received matters here.
    EXPECT_NE (std::find (requested.begin(), requested.end(), "/a b.json"), requested.end());
}

TEST_F (WebViewLive, NavigationKeepsThePageFunctions)
{
    auto view = makeView();
    ASSERT_TRUE (waitForPage (*view, pageLoaded));

    const auto index = folder.getChildFile ("index.html");
    // The same page is now loaded from disk under another scheme, so its head script runs again in
    // a new document and sets atStart afresh.
    view->navigate (juce::URL (index).toString (false).toStdString());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view->getCurrentURL().starts_with ("file://"); }, std::chrono::seconds (20)));
    EXPECT_EQ (evaluate (*view, "window.atStart"), "function");
    EXPECT_EQ (evaluateAsync (*view, "echo('again')").dump(), R"(["again"])");
}

TEST_F (WebViewLive, EvaluationErrorsAreReported)
{
    auto view = makeView();
    ASSERT_TRUE (waitForPage (*view, pageLoaded));

    std::string error;
    bool done = false;
    // The completion writes to the two locals by reference, and the loop below pumps messages
    // until it has run.
    view->evaluateJavascript ("throw new Error('boom')", [&] (const std::string& e, const Json&) { error = e; done = true; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return done; }, std::chrono::seconds (10)));
    EXPECT_NE (error.find ("boom"), std::string::npos) << error;

    // a script evaluated without a completion still runs
    view->evaluateJavascript ("window.fired = 'yes'");
    // This second evaluation can only see 'yes' if the earlier script has already run, so it also
    // relies on scripts running in the order given.
    EXPECT_EQ (evaluate (*view, "window.fired"), "yes");
}

TEST_F (WebViewLive, AViewWhoseHelperDiedDoesNothing)
{
    auto view = makeView();
    ASSERT_TRUE (waitForPage (*view, pageLoaded));
    // The id is read while the helper is alive, because it is needed both to kill it and to look
    // for leftovers afterwards.
    const int pid = view->getHelperProcessId();
    juce::Component parent;
    parent.setSize (400, 300);
    // Putting the parent on the desktop gives it a native window, into which the view's component
    // is then placed.
    parent.addToDesktop (0);
    parent.setVisible (true);
    parent.addAndMakeVisible (view->getViewComponent());
    view->getViewComponent()->setBounds (parent.getLocalBounds());
    pumpMessagesFor (std::chrono::milliseconds (200));

    // SIGKILL cannot be caught, so the helper gets no chance to say goodbye or to tidy up its
    // window.
    ASSERT_EQ (::kill (pid, SIGKILL), 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! view->hasNativeView(); }, std::chrono::seconds (10)));
    EXPECT_FALSE (view->evaluateJavascript ("1"));
    EXPECT_FALSE (view->navigate (WebView::homeURL()));

    // the embedding window outlives the helper's: resizing and closing it raise no fatal X error
    parent.setSize (500, 350);
    view->getViewComponent()->setBounds (parent.getLocalBounds());
    pumpMessagesFor (std::chrono::milliseconds (200));
    // Destroying the view here, with the parent still open, lets the next line count what is left
    // of the helper's process group.
    view.reset();
    EXPECT_EQ (processesInGroup (pid), 0);
}

TEST_F (WebViewLive, TheHelperAndItsWebEngineEndWithTheView)
{
    int threadsAfterFirst = 0;
    // Taken before the first view, so that the final count shows children left behind by any of
    // the rounds.
    const int childrenBefore = childProcesses();
    for (int round = 0; round < 4; ++round)
    {
        auto view = makeView();
        ASSERT_TRUE (waitForPage (*view, pageLoaded));
        const int pid = view->getHelperProcessId();
        ASSERT_GT (pid, 0);
        EXPECT_GE (countProcesses (2, pid), 2) << "the web engine runs processes of its own";

        view.reset();
        // The helper's id also serves as the id of its process group, so web engine processes that
        // stayed in the group after the helper's end are counted.
        EXPECT_EQ (processesInGroup (pid), 0);
        EXPECT_FALSE (processExists (pid));
        if (round == 0)
            threadsAfterFirst = countThreads(); // JUCE's timer thread stays once started
    }
    // The baseline is taken after round 0 and compared after three more rounds, so one thread
    // leaked per view would show as three extra.
    EXPECT_EQ (countThreads(), threadsAfterFirst);
    EXPECT_EQ (childProcesses(), childrenBefore) << describeChildProcesses();
}
} // namespace
