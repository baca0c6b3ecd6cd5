/*
 * Runs a web page in a helper process and embeds the helper's X window in a JUCE component.
 * Impl::start() spawns the helper with one end of a socket pair, and a 5 ms timer then drives
 * pump(), which reads frames, hands them to handle() and writes what is still unsent. The public
 * methods mostly queue a frame and flush it at once, while answers come back later through the
 * timer. Teardown goes the other way: timer, embedded window, helper process, then the X error
 * filter.
 */
#include "editor/WebView.h"

#include "editor/BridgeFrame.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

extern char** environ;

namespace
{
// Xlib's default error handler ends the process. The embedded window belongs to the helper, which
// may go at any moment, so X errors about our windows are dropped; others go to the handler that
// was there before. Installed while a web view exists, so no handler of ours outlives the module.
class XErrorFilter
{
public:
    // Zero stands for no window and is not registered. Only the first window swaps the handler, so
    // previous() never ends up holding our own handle().
    static void add (unsigned long window)
    {
        if (window == 0)
            return;
        std::lock_guard<std::mutex> lock (mutex());
        if (windows().empty())
            previous() = XSetErrorHandler (&handle);
        windows().insert (window);
    }

    static void remove (unsigned long window)
    {
        // An id that was never added, 0 included, erases nothing and returns early, so Impl can
        // pass its ids without checking them.
        std::lock_guard<std::mutex> lock (mutex());
        if (windows().erase (window) == 0 || ! windows().empty())
            return;
        // Xlib tells which handler is installed only by replacing it, so the old one goes in first
        // and the returned one shows whether ours was still current.
        const auto current = XSetErrorHandler (previous());
        if (current != &handle)
            XSetErrorHandler (current); // someone installed theirs meanwhile: keep it
        previous() = nullptr;
    }

private:
    static int handle (Display* display, XErrorEvent* event)
    {
        XErrorHandler chained = nullptr;
        {
            // The lock covers the lookup only. The chained handler runs after it is released,
            // because the mutex is not recursive and that code may end up in add() or remove().
            std::lock_guard<std::mutex> lock (mutex());
            if (windows().count (event->resourceid) != 0)
                return 0;
            chained = previous();
        }
        return chained != nullptr ? chained (display, event) : 0;
    }

    static std::mutex& mutex() { static std::mutex m; return m; }
    static std::multiset<unsigned long>& windows() { static std::multiset<unsigned long> w; return w; }
    static XErrorHandler& previous() { static XErrorHandler h = nullptr; return h; }
};

constexpr const char* helperFileName = "vorn-webview";
// The first descriptor after stdin, stdout and stderr; start() puts the helper's end of the socket
// there and closes everything above it.
constexpr int helperBridgeFd = 3;
constexpr int pollIntervalMs = 5;
constexpr int visibilityCheckIntervalMs = 100;
constexpr int helperExitWaitMs = 2000;
constexpr int defaultWidth = 800, defaultHeight = 500;

// The helper lies next to the module file (the plug-in's .so, or a test executable).
juce::File helperExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (helperFileName);
}
} // namespace

// Two states are kept apart here: alive means the bridge is open, pid > 0 means the helper still
// has to be reaped. A helper that dies by itself clears alive at the next read, but pid stays set
// until stop() collects it.
struct WebView::Impl : private juce::Timer,
                       private juce::ComponentListener
{
    explicit Impl (Options o) : options (std::move (o)) { start(); }

    ~Impl() override
    {
        // The timer and the listener go first, so that neither a pump nor a resize can run into
        // the half-dismantled view.
        stopTimer();
        if (embed != nullptr)
            embed->removeComponentListener (this);
        // the embedded window goes back to the helper while it still exists, then the helper ends
        embed.reset();
        stop();
        // The ids stay registered until the helper has ended, since X errors about both windows
        // can still arrive while it shuts down. An id of 0 is ignored.
        XErrorFilter::remove (clientWindowId);
        XErrorFilter::remove (hostWindowId);
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Each early return leaves embed null, pid 0 and alive false, which is the state
    // hasNativeView() reports as no view. The host window id may stay set after a later failure,
    // so that the destructor can unregister it.
    void start()
    {
        if (juce::Desktop::getInstance().isHeadless())
            return;
        const auto helper = helperExecutable();
        if (! helper.existsAsFile())
            return;

        // the helper takes the keyboard itself on a click: JUCE's key window would keep the keys from it
        embed = std::make_unique<juce::XEmbedComponent> (false, false);
        // the client is sized from this as soon as it embeds, and X refuses a size of 0
        embed->setSize (defaultWidth, defaultHeight);
        embed->addComponentListener (this);
        hostWindowId = embed->getHostWindowID();
        if (hostWindowId == 0)
        {
            embed.reset();
            return;
        }
        XErrorFilter::add (hostWindowId);
        const auto hostWindow = std::to_string (hostWindowId);

        int sockets[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        {
            embed.reset();
            return;
        }

        const auto debug = juce::SystemStats::getEnvironmentVariable ("VORN_WEBVIEW_DEBUG", {}).isNotEmpty();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The file actions run in the child in the order they are added. Standard input and output
        // go to /dev/null so the helper does not share the host's.
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        if (! debug)
            posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        // Both sockets are close-on-exec, but the duplicate made by dup2 is not, so it survives
        // into the helper. It has to come before the closefrom, which shuts descriptors from 4 up,
        // probably including the original, and with them whatever the host had left inheritable.
        posix_spawn_file_actions_adddup2 (&actions, sockets[1], helperBridgeFd);
        posix_spawn_file_actions_addclosefrom_np (&actions, helperBridgeFd + 1);

        // its own process group, so the web engine's processes can be ended with it
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t noSignals, defaults;
        // A signal mask and ignored signals are inherited through exec. Without this reset a host
        // that blocks SIGTERM or ignores SIGPIPE would pass that on to the helper.
        sigemptyset (&noSignals);
        sigemptyset (&defaults);
        for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP })
            sigaddset (&defaults, s);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // Group 0 means a new group whose id is the child's own pid, which is why stop() can
        // address the whole group as -pid.
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setsigmask (&attributes, &noSignals);
        posix_spawnattr_setsigdefault (&attributes, &defaults);

        const auto path = helper.getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (hostWindow.c_str()), nullptr };
        pid_t child = 0;
        const int spawned = posix_spawn (&child, path.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        ::close (sockets[1]);

        if (spawned != 0)
        {
            ::close (sockets[0]);
            embed.reset();
            return;
        }

        pid = child;
        fd = sockets[0];
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
        alive = true;
        startTimer (pollIntervalMs);
    }

    // Asks first and forces later: up to about 200 ms to get the quit frame out, then the bridge
    // closes, then about 2 s for the exit, then SIGKILL. It blocks the calling thread for that
    // time.
    void stop()
    {
        // Besides making a second call harmless, this guards the group kill at the end: with pid 0
        // it would hit the host's own process group.
        if (pid <= 0)
            return;

        if (alive)
        {
            queue ({ { { "t", "quit" } }, {} });
            const auto end = juce::Time::getMillisecondCounter() + 200;
            while (flush() && juce::Time::getMillisecondCounter() < end)
            {
                pollfd writable { fd, POLLOUT, 0 };
                ::poll (&writable, 1, 20);
            }
        }
        closeBridge();

        bool reaped = false;
        // Counts sleeps rather than measured time: 2000 / 5 gives at most 400 tries.
        for (int waited = 0; waited < helperExitWaitMs && ! reaped; waited += 5)
        {
            // ECHILD means there is no child left to wait for, for instance because the host
            // ignores SIGCHLD or has reaped it already, so it counts as reaped.
            const auto r = ::waitpid (pid, nullptr, WNOHANG);
            reaped = r == pid || (r < 0 && errno == ECHILD);
            if (! reaped)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        if (! reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        // what the web engine started in the helper's group goes with it
        ::kill (-pid, SIGKILL);
        pid = 0;
    }

    // Can be called repeatedly. It leaves pid alone, and the timer stops itself at the next
    // pump().
    void closeBridge()
    {
        if (fd >= 0)
        {
            ::shutdown (fd, SHUT_RDWR);
            ::close (fd);
            fd = -1;
        }
        alive = false;
    }

    // Only appends to the buffer; nothing is sent before flush(). Frames queued after the bridge
    // has closed are dropped.
    void queue (const BridgeFrame& frame)
    {
        if (! alive)
            return;
        outgoing += frame.encode();
    }

    // Writes what the socket takes now; true while something is left.
    bool flush()
    {
        while (alive && outgoingSent < outgoing.size())
        {
            // MSG_NOSIGNAL turns a write to a vanished helper into an error instead of a SIGPIPE
            // that could end the host. If 4000 of 10000 bytes fit, outgoingSent becomes 4000 and a
            // later flush() goes on from there; the buffer is emptied only once everything is out.
            const auto n = ::send (fd, outgoing.data() + outgoingSent, outgoing.size() - outgoingSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                outgoingSent += static_cast<std::size_t> (n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            closeBridge();
            return false;
        }
        outgoing.clear();
        outgoingSent = 0;
        return false;
    }

    void timerCallback() override
    {
        pump();
        // With ticks of 5 ms the check runs on every 20th one, which keeps the round trip to the X
        // server off the others.
        if ((sinceVisibilityCheckMs += pollIntervalMs) >= visibilityCheckIntervalMs)
        {
            sinceVisibilityCheckMs = 0;
            updateVisibility();
        }
    }

    // The page is shown while the view is on the screen: its component showing, and every X window
    // up to the host's top level mapped (a host may only hide its window).
    bool isOnScreen()
    {
        if (embed == nullptr || ! embed->isShowing() || hostWindowId == 0)
            return false;
        if (display == nullptr)
            display = XOpenDisplay (nullptr);
        XWindowAttributes attributes {};
        // IsViewable requires the window and all its ancestors to be mapped, so one query covers
        // the whole chain up to the host. A display that cannot be opened counts as off the
        // screen.
        return display != nullptr && XGetWindowAttributes (display, hostWindowId, &attributes) != 0
               && attributes.map_state == IsViewable;
    }

    void updateVisibility()
    {
        if (! alive || ! revealed)
            return; // the page renders under its cover until it is revealed
        const bool shown = isOnScreen();
        // Only changes are sent. pageVisible starts as true, so a view that is already hidden when
        // it is revealed is still reported.
        if (shown == pageVisible)
            return;
        pageVisible = shown;
        queue ({ { { "t", "visible" }, { "shown", shown } }, {} });
        flush();
    }

    // The helper sizes its window too: until the view is in a window, nothing else does.
    void componentMovedOrResized (juce::Component& component, bool, bool wasResized) override
    {
        if (wasResized)
            sendSize (component.getWidth(), component.getHeight());
    }

    void componentVisibilityChanged (juce::Component&) override {}


    void sendSize (int width, int height)
    {
        if (width <= 0 || height <= 0)
            return;
        queue ({ { { "t", "size" }, { "width", width }, { "height", height } }, {} });
        flush();
    }

    void pump()
    {
        // The bridge may have been closed anywhere since the last tick; this is the one place that
        // stops the timer for it.
        if (! alive)
        {
            stopTimer();
            return;
        }

        if (! homeRequested)
        {
            // after the constructor's bindings, so the first page has them from document start
            homeRequested = true;
            // The default size was set before the listener was added, so the helper has not been
            // told of it; the current size goes ahead of the first page. A navigate() before the
            // first tick sets homeRequested too, so home does not replace its page.
            sendSize (embed->getWidth(), embed->getHeight());
            queue ({ { { "t", "home" } }, {} });
        }

        char buffer[65536];
        for (;;)
        {
            // Reads until the socket is empty before any frame is handled. A result of 0 means the
            // helper's end is closed, which shows only because start() closed the parent's copy of
            // it. Frames received before that are still handled below, though replies to them are
            // dropped.
            const auto n = ::recv (fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
            {
                reader.append (buffer, static_cast<std::size_t> (n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            closeBridge(); // the helper has gone
            break;
        }

        // a branch may run a nested message loop (a modal dialog) that pumps again meanwhile
        while (auto frame = reader.next())
            handle (*frame);
        if (reader.isBroken())
            closeBridge();

        // Retries what an earlier flush() could not write when the socket was full.
        flush();
    }

    void handle (const BridgeFrame& frame)
    {
        const auto type = frame.header.value ("t", std::string());
        if (type == "call")
            answerCall (frame);
        else if (type == "resource")
            answerResource (frame);
        else if (type == "evalDone")
            finishEvaluation (frame);
        else if (type == "loaded")
            currentURL = frame.header.value ("url", std::string());
        else if (type == "started")
        {
            started = true;
            // Only the first window id is taken, which keeps the registration in the error filter
            // and its removal in the destructor paired.
            if (clientWindowId == 0)
            {
                clientWindowId = frame.header.value ("window", 0UL);
                XErrorFilter::add (clientWindowId);
            }
        }
    }

    void answerCall (const BridgeFrame& frame)
    {
        const auto id = frame.header.value ("id", 0L);
        // The reply starts as a refusal, and only a callback that returned turns ok to true.
        // Malformed calls, unknown names and thrown exceptions thus all still get an answer under
        // the page's id.
        BridgeFrame reply { { { "t", "reply" }, { "id", id }, { "ok", false } }, {} };

        // Parsing without exceptions gives a discarded value for bad JSON, which fails the
        // is_array() test. The expected body is the name and its arguments, such as ["name", [1,
        // 2]].
        const auto call = nlohmann::json::parse (frame.body, nullptr, false);
        if (call.is_array() && call.size() == 2 && call[0].is_string())
        {
            const auto binding = bindings.find (call[0].get<std::string>());
            if (binding != bindings.end())
            {
                try
                {
                    const auto callback = binding->second; // the binding may be replaced meanwhile
                    const auto result = callback (PageValue (call[1]));
                    reply.header["ok"] = true;
                    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the
                    // default handler would throw here, after ok was already set.
                    reply.body = result.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
                }
                catch (const std::exception&)
                {
                    // the page's promise is rejected
                }
            }
        }
        queue (reply);
        flush();
    }

    void answerResource (const BridgeFrame& frame)
    {
        const auto id = frame.header.value ("id", 0L);
        // Status 404 stands when there is no fetcher or it returns nothing; 200 needs a resource.
        BridgeFrame answer { { { "t", "resource" }, { "id", id }, { "status", 404 } }, {} };
        try
        {
            if (options.fetchResource)
                if (auto resource = options.fetchResource (frame.header.value ("path", std::string())))
                {
                    answer.header["status"] = 200;
                    answer.header["mime"] = resource->mimeType;
                    answer.body.assign (resource->data.begin(), resource->data.end());
                }
        }
        catch (const std::exception&)
        {
            answer.header["status"] = 0; // the request fails
            answer.body.clear();
        }
        queue (answer);
        flush();
    }

    void finishEvaluation (const BridgeFrame& frame)
    {
        const auto id = frame.header.value ("id", 0L);
        const auto found = evaluations.find (id);
        if (found == evaluations.end())
            return;
        // Taken out of the map before it is called, because the callback may start another
        // evaluation and change the map. An id that is unknown or already answered is ignored
        // above.
        auto done = std::move (found->second);
        evaluations.erase (found);
        // An empty body is read as JSON null. On failure a missing error text becomes "error",
        // since an empty text would tell the callback that the script succeeded.
        if (frame.header.value ("ok", false))
            done ({}, nlohmann::json::parse (frame.body.empty() ? std::string ("null") : frame.body, nullptr, false));
        else
            done (frame.header.value ("error", std::string ("error")), nullptr);
    }

    Options options;
    std::unique_ptr<juce::XEmbedComponent> embed;
    pid_t pid = 0;
    int fd = -1;
    unsigned long hostWindowId = 0, clientWindowId = 0;
    bool alive = false, started = false, homeRequested = false;
    bool pageVisible = true, revealed = false; // the helper starts with the view mapped, covered
    int sinceVisibilityCheckMs = 0;
    Display* display = nullptr; // our own connection, for the visibility check
    BridgeFrameReader reader;
    std::string outgoing;
    // How many bytes at the front of outgoing have already been sent; always reset together with
    // it.
    std::size_t outgoingSent = 0;
    std::map<std::string, CallbackFn> bindings;
    std::map<long, EvaluationDone> evaluations;
    // Starts at 1, so the default 0 for a frame without an id matches no waiting evaluation.
    long nextEvaluationId = 1;
    std::string currentURL;
};

//==============================================================================
WebView::WebView (Options options) : impl (std::make_unique<Impl> (std::move (options))) {}
WebView::~WebView() = default;

// Both parts are needed: embed is null when the start failed, while alive turns false when the
// helper goes away later and the component remains.
bool WebView::hasNativeView() const { return impl->embed != nullptr && impl->alive; }

// Impl keeps ownership, so a parent component must let go of the view before the WebView is
// destroyed.
juce::Component* WebView::getViewComponent() { return impl->embed.get(); }

// Reads the last state sent to the helper rather than asking X, so it can lag by about 100 ms and
// stays true until the page is revealed.
bool WebView::isOnScreen() const { return hasNativeView() && impl->pageVisible; }

bool WebView::bind (const std::string& name, CallbackFn callback)
{
    if (! hasNativeView())
        return false;
    // Stored before the frame is sent, so a call from the page finds it. Binding a name again
    // replaces its callback.
    impl->bindings[name] = std::move (callback);
    impl->queue ({ { { "t", "bind" }, { "name", name } }, {} });
    impl->flush();
    return true;
}

bool WebView::evaluateJavascript (const std::string& script, EvaluationDone done)
{
    if (! hasNativeView())
        return false;
    BridgeFrame frame { { { "t", "eval" }, { "wantResult", done != nullptr } }, script };
    // Without a callback the frame carries no id and nothing is remembered, so no answer is waited
    // for.
    if (done != nullptr)
    {
        const auto id = impl->nextEvaluationId++;
        frame.header["id"] = id;
        impl->evaluations[id] = std::move (done);
    }
    impl->queue (frame);
    impl->flush();
    return true;
}

void WebView::setPageShown (bool shown)
{
    if (! hasNativeView() || ! shown)
        return;
    impl->revealed = true;
    impl->queue ({ { { "t", "reveal" } }, {} });
    impl->flush();
}

bool WebView::navigate (const std::string& url)
{
    if (! hasNativeView())
        return false;
    impl->homeRequested = true;
    impl->queue ({ { { "t", "navigate" }, { "url", url } }, {} });
    impl->flush();
    return true;
}

const char* WebView::homeURL() { return "vorn://app/"; }

std::string WebView::getCurrentURL() const { return impl->currentURL; }

int WebView::getHelperProcessId() const { return static_cast<int> (impl->pid); }
