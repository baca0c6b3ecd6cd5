// The web-view helper: a small GTK program that shows one WebKit web view in a window embedded
// into the plug-in's editor (X embedding, by the host window id it is given), and speaks to the
// plug-in over the socket on file descriptor 3. It ends when the plug-in asks, when the socket
// closes, or when its parent dies.
//
//   vorn-webview <host window id>
//
// From the plug-in: bind {name}, size {width, height}, reveal, visible {shown}, eval {id, wantResult} + script,
// navigate {url}, home, resource {id, status (0: failed), mime} + bytes, reply {id, ok} + result JSON, quit.
// To the plug-in: started {window}, resource {id, path}, call {id} + argument array JSON,
// evalDone {id, ok, error} + result JSON, loaded {url}.
#include "editor/BridgeFrame.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr int bridgeFd = 3;
constexpr const char* scheme = "vorn";
constexpr const char* homeAddress = "vorn://app/";
constexpr const char* messageHandlerName = "__vornNative__";
constexpr const char* focusHandlerName = "__vornFocus__";
constexpr const char* consoleHandlerName = "__vornConsole__";

// Keys go to the page while one of its text fields (or lists) has the focus, and back to the host's
// window once a click lands elsewhere or the field is left.
constexpr const char* focusScript = R"((() => {
  const handler = window.webkit.messageHandlers.__vornFocus__;
  const buttons = ['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image'];
  const takesKeys = (e) => !! e && (e.isContentEditable || e.tagName === 'TEXTAREA' || e.tagName === 'SELECT'
                                    || (e.tagName === 'INPUT' && ! buttons.includes (e.type)));
  const release = () => { if (document.hasFocus() && ! takesKeys (document.activeElement)) handler.postMessage ('release'); };
  document.addEventListener ('focusout', (e) => { if (takesKeys (e.target) && ! takesKeys (e.relatedTarget)) setTimeout (release, 0); }, true);
  document.addEventListener ('mouseup', () => setTimeout (release, 0), true);
})();
)";

// The page's console and its uncaught exceptions, passed on to the error output.
constexpr const char* consoleScript = R"((() => {
  const handler = window.webkit.messageHandlers.__vornConsole__;
  const text = (v) => {
    if (v instanceof Error) return String (v) + (v.stack ? '\n' + v.stack : '');
    if (v !== null && typeof v === 'object') { try { return JSON.stringify (v); } catch (e) {} }
    return String (v);
  };
  const post = (kind, message) => { try { handler.postMessage (kind + ': ' + message); } catch (e) {} };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    console[level] = function (...args) { post ('console ' + level, args.map (text).join (' ')); return original.apply (console, args); };
  }
  window.addEventListener ('error', (e) => post ('uncaught exception', (e.error !== undefined && e.error !== null ? text (e.error) : e.message)
                                                 + ' (' + e.filename + ':' + e.lineno + ':' + e.colno + ')'));
  window.addEventListener ('unhandledrejection', (e) => post ('unhandled rejection', text (e.reason)));
})();
)";

struct Helper
{
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    GtkWidget* cover = nullptr; // over the page until the plug-in reveals it
    WebKitUserContentManager* content = nullptr;
    BridgeFrameReader reader;
    long nextId = 1;
    std::map<long, WebKitURISchemeRequest*> resourceRequests;
    std::map<long, WebKitScriptMessageReply*> pendingReplies;
    std::map<long, JSCContext*> replyContexts;
    Window hostWindow = 0;
    gint64 keepKeyboardUntilUs = 0; // after a click, the host's own focus handling may take the keys back
    guint keepKeyboardTimer = 0;
};

Helper helper;

void quit()
{
    gtk_main_quit();
}

void send (const BridgeFrame& frame)
{
    const auto bytes = frame.encode();
    std::size_t written = 0;
    while (written < bytes.size())
    {
        const auto n = ::send (bridgeFd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd writable { bridgeFd, POLLOUT, 0 };
            ::poll (&writable, 1, -1);
            continue;
        }
        if (n <= 0)
            std::_Exit (0); // the plug-in is gone
        written += static_cast<std::size_t> (n);
    }
}

// Defines the page function name: a promise per call, the JSON result, a rejection without reason.
std::string bindingScript (const std::string& name)
{
    const auto quoted = nlohmann::json (name).dump();
    return "(() => {\n"
           "  const handler = window.webkit.messageHandlers." + std::string (messageHandlerName) + ";\n"
           "  const bigints = (key, value) => typeof value === 'bigint' ? value.toString() : value;\n"
           "  window[" + quoted + "] = function (...args) {\n"
           "    let text;\n"
           "    try { text = JSON.stringify([" + quoted + ", args], bigints); } catch (e) { return Promise.reject(); }\n"
           "    return handler.postMessage(text).then((result) => JSON.parse(result), () => Promise.reject());\n"
           "  };\n"
           "})();\n";
}

void addUserScript (const char* source)
{
    auto* user = webkit_user_script_new (source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (helper.content, user);
    webkit_user_script_unref (user);
}

void handleBind (const std::string& name)
{
    const auto script = bindingScript (name);
    addUserScript (script.c_str());
    // the page already loaded gets it too
    webkit_web_view_evaluate_javascript (helper.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void evaluationFinished (GObject* source, GAsyncResult* result, gpointer data)
{
    const long id = reinterpret_cast<long> (data);
    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

    BridgeFrame frame;
    frame.header = { { "t", "evalDone" }, { "id", id }, { "ok", error == nullptr } };
    if (error != nullptr)
    {
        frame.header["error"] = error->message != nullptr ? error->message : "error";
        g_error_free (error);
    }
    else if (value != nullptr)
    {
        if (jsc_value_is_undefined (value))
            frame.body = "null";
        else if (auto* json = jsc_value_to_json (value, 0))
        {
            frame.body = json;
            g_free (json);
        }
        else
            frame.body = "null";
    }
    if (value != nullptr)
        g_object_unref (value);
    send (frame);
}

void handleEval (const BridgeFrame& frame)
{
    const bool wantResult = frame.header.value ("wantResult", false);
    const long id = frame.header.value ("id", 0L);
    webkit_web_view_evaluate_javascript (helper.view, frame.body.data(), static_cast<gssize> (frame.body.size()), nullptr,
                                         nullptr, nullptr, wantResult ? evaluationFinished : nullptr,
                                         wantResult ? reinterpret_cast<gpointer> (id) : nullptr);
}

void handleResourceAnswer (const BridgeFrame& frame)
{
    const long id = frame.header.value ("id", 0L);
    const auto found = helper.resourceRequests.find (id);
    if (found == helper.resourceRequests.end())
        return;
    auto* request = found->second;
    helper.resourceRequests.erase (found);

    const int status = frame.header.value ("status", 404);
    if (status == 0)
    {
        // the fetcher failed: so does the request
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_FAILED, "resource failed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
        return;
    }
    auto* bytes = g_bytes_new (frame.body.data(), frame.body.size());
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    auto* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (frame.body.size()));
    webkit_uri_scheme_response_set_status (response, static_cast<guint> (status), status == 200 ? "OK" : "Not Found");

    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    if (status == 200)
    {
        const auto mime = frame.header.value ("mime", std::string ("application/octet-stream"));
        webkit_uri_scheme_response_set_content_type (response, mime.c_str());
        soup_message_headers_append (headers, "Content-Type", mime.c_str());
        soup_message_headers_append (headers, "Content-Length", std::to_string (frame.body.size()).c_str());
        soup_message_headers_append (headers, "Cache-Control", "no-store");
        soup_message_headers_append (headers, "Access-Control-Allow-Origin", "*");
    }
    webkit_uri_scheme_response_set_http_headers (response, headers); // takes the headers

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
    g_object_unref (request);
}

void handleReply (const BridgeFrame& frame)
{
    const long id = frame.header.value ("id", 0L);
    const auto found = helper.pendingReplies.find (id);
    if (found == helper.pendingReplies.end())
        return;
    auto* reply = found->second;
    auto* context = helper.replyContexts[id];
    helper.pendingReplies.erase (found);
    helper.replyContexts.erase (id);

    if (frame.header.value ("ok", false))
    {
        auto* value = jsc_value_new_string (context, frame.body.c_str());
        webkit_script_message_reply_return_value (reply, value);
        g_object_unref (value);
    }
    else
    {
        webkit_script_message_reply_return_error_message (reply, "rejected");
    }
    webkit_script_message_reply_unref (reply);
    g_object_unref (context);
}

void handleFrame (const BridgeFrame& frame)
{
    const auto type = frame.header.value ("t", std::string());
    if (type == "bind")
        handleBind (frame.header.value ("name", std::string()));
    else if (type == "eval")
        handleEval (frame);
    else if (type == "navigate")
        webkit_web_view_load_uri (helper.view, frame.header.value ("url", std::string (homeAddress)).c_str());
    else if (type == "home")
        webkit_web_view_load_uri (helper.view, homeAddress);
    else if (type == "resource")
        handleResourceAnswer (frame);
    else if (type == "reply")
        handleReply (frame);
    else if (type == "size")
    {
        const int width = frame.header.value ("width", 0), height = frame.header.value ("height", 0);
        if (width > 0 && height > 0 && helper.plug != nullptr)
        {
            gtk_window_set_default_size (GTK_WINDOW (helper.plug), width, height);
            gtk_window_resize (GTK_WINDOW (helper.plug), width, height);
        }
    }
    else if (type == "reveal")
    {
        if (helper.cover != nullptr)
            gtk_widget_hide (helper.cover);
    }
    else if (type == "visible")
    {
        // an unmapped view is a hidden page: it stops drawing, and the page sees document.hidden
        if (frame.header.value ("shown", true))
            gtk_widget_show (GTK_WIDGET (helper.view));
        else
            gtk_widget_hide (GTK_WIDGET (helper.view));
    }
    else if (type == "quit")
        quit();
}

gboolean bridgeReadable (GIOChannel*, GIOCondition condition, gpointer)
{
    char buffer[65536];
    for (;;)
    {
        const auto n = ::recv (bridgeFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
        {
            helper.reader.append (buffer, static_cast<std::size_t> (n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        quit(); // closed or failed: the plug-in is gone
        return G_SOURCE_REMOVE;
    }

    while (auto frame = helper.reader.next())
        handleFrame (*frame);

    if (helper.reader.isBroken() || (condition & (G_IO_HUP | G_IO_ERR)) != 0)
    {
        quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void resourceRequested (WebKitURISchemeRequest* request, gpointer)
{
    const char* rawPath = webkit_uri_scheme_request_get_path (request);
    char* path = rawPath != nullptr ? g_uri_unescape_string (rawPath, nullptr) : nullptr;
    const long id = helper.nextId++;
    g_object_ref (request);
    helper.resourceRequests[id] = request;

    if (path == nullptr)
    {
        BridgeFrame missing;
        missing.header = { { "t", "resource" }, { "id", id }, { "status", 404 } };
        handleResourceAnswer (missing);
        return;
    }

    BridgeFrame frame;
    frame.header = { { "t", "resource" }, { "id", id }, { "path", path } };
    g_free (path);
    send (frame);
}

gboolean scriptMessage (WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    const long id = helper.nextId++;
    char* text = jsc_value_is_string (value) ? jsc_value_to_string (value) : nullptr;

    helper.pendingReplies[id] = webkit_script_message_reply_ref (reply);
    helper.replyContexts[id] = JSC_CONTEXT (g_object_ref (jsc_value_get_context (value)));

    BridgeFrame frame;
    frame.header = { { "t", "call" }, { "id", id } };
    frame.body = text != nullptr ? text : "null";
    g_free (text);
    send (frame);
    return TRUE; // answered later
}

void loadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    BridgeFrame frame;
    const char* uri = webkit_web_view_get_uri (view);
    frame.header = { { "t", "loaded" }, { "url", uri != nullptr ? uri : "" } };
    send (frame);
}

Display* plugDisplay()
{
    return GDK_DISPLAY_XDISPLAY (gtk_widget_get_display (helper.plug));
}

Window plugWindow()
{
    auto* window = gtk_widget_get_window (helper.plug);
    return window != nullptr ? GDK_WINDOW_XID (window) : 0;
}

// The host's top-level window around the embedding: the ancestor the window manager manages.
Window hostTopLevel()
{
    auto* display = plugDisplay();
    const auto wmState = XInternAtom (display, "WM_STATE", True);
    gdk_x11_display_error_trap_push (gtk_widget_get_display (helper.plug));
    Window found = 0;
    for (Window window = helper.hostWindow; window != 0 && found == 0;)
    {
        if (wmState != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty (display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success
                && type != None)
                found = window;
            if (data != nullptr)
                XFree (data);
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (found != 0 || XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree (children);
        if (parent == root)
            found = window; // no window manager: the child of the root
        window = parent;
    }
    gdk_x11_display_error_trap_pop_ignored (gtk_widget_get_display (helper.plug));
    return found;
}

bool isInside (Window window, Window ancestor)
{
    auto* display = plugDisplay();
    bool inside = false;
    gdk_x11_display_error_trap_push (gtk_widget_get_display (helper.plug));
    for (; window != 0 && window != PointerRoot && ! inside;)
    {
        inside = window == ancestor;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (inside || XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree (children);
        window = window == root ? 0 : parent;
    }
    gdk_x11_display_error_trap_pop_ignored (gtk_widget_get_display (helper.plug));
    return inside;
}

Window focusWindow()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (plugDisplay(), &focus, &revert);
    return focus;
}

void takeKeyboard (Time time)
{
    gdk_x11_display_error_trap_push (gtk_widget_get_display (helper.plug));
    XSetInputFocus (plugDisplay(), plugWindow(), RevertToParent, time);
    gdk_x11_display_error_trap_pop_ignored (gtk_widget_get_display (helper.plug));
}

// For a moment after a click, the keys come back to the page when a window of the same host
// took them: the window manager's focus request reaches the host after our click.
gboolean keepKeyboard (gpointer)
{
    if (g_get_monotonic_time() > helper.keepKeyboardUntilUs || plugWindow() == 0)
    {
        helper.keepKeyboardTimer = 0;
        return G_SOURCE_REMOVE;
    }
    const auto focus = focusWindow();
    if (! isInside (focus, plugWindow()) && isInside (focus, hostTopLevel()))
        takeKeyboard (CurrentTime);
    return G_SOURCE_CONTINUE;
}

void stopKeepingKeyboard()
{
    helper.keepKeyboardUntilUs = 0;
    if (helper.keepKeyboardTimer != 0)
        g_source_remove (helper.keepKeyboardTimer);
    helper.keepKeyboardTimer = 0;
}

// A click into the page takes the keyboard: the host does not pass its keys on to an embedded window.
gboolean buttonPressed (GtkWidget*, GdkEventButton* event, gpointer)
{
    if (plugWindow() == 0)
        return FALSE;
    if (! isInside (focusWindow(), plugWindow()))
        takeKeyboard (event->time);
    constexpr gint64 keepForUs = 500000;
    helper.keepKeyboardUntilUs = g_get_monotonic_time() + keepForUs;
    if (helper.keepKeyboardTimer == 0)
        helper.keepKeyboardTimer = g_timeout_add (20, keepKeyboard, nullptr);
    return FALSE; // the page gets the click too
}

// The page has no field that takes keys any more: the keyboard goes back to the host.
void focusReleased (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer)
{
    stopKeepingKeyboard();
    if (! isInside (focusWindow(), plugWindow()))
        return; // the user has gone elsewhere already
    if (const auto host = hostTopLevel())
    {
        gdk_x11_display_error_trap_push (gtk_widget_get_display (helper.plug));
        XSetInputFocus (plugDisplay(), host, RevertToParent, CurrentTime);
        gdk_x11_display_error_trap_pop_ignored (gtk_widget_get_display (helper.plug));
    }
}

// The 4.1 API hands plain messages over as a result that holds the value.
void consoleMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;
    char* text = jsc_value_to_string (value);
    std::fprintf (stderr, "vorn-webview: %s\n", text);
    std::fflush (stderr);
    g_free (text);
}


// Without a GPU, WebKit's accelerated compositing falls back to drawing every frame in software.
bool hasRenderNode()
{
    for (int node = 128; node < 136; ++node)
        if (::access (("/dev/dri/renderD" + std::to_string (node)).c_str(), R_OK | W_OK) == 0)
            return true;
    return false;
}

gboolean noContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

void applyBackground (GtkWidget* plug)
{
    auto* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data (css, "window, plug, #cover { background-color: #1a1a1f; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen (gtk_widget_get_screen (plug), GTK_STYLE_PROVIDER (css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (css);
}
} // namespace

int main (int argc, char** argv)
{
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    // the web engine's processes come back to us, so we can see them end before we do
    prctl (PR_SET_CHILD_SUBREAPER, 1);
    std::signal (SIGPIPE, SIG_IGN);
    if (getppid() == 1)
        return 0; // the parent went before we could watch it

    if (argc < 2 || fcntl (bridgeFd, F_GETFD) < 0)
        return 2;
    helper.hostWindow = static_cast<Window> (std::strtoul (argv[1], nullptr, 10));
    const bool debug = std::getenv ("VORN_WEBVIEW_DEBUG") != nullptr && *std::getenv ("VORN_WEBVIEW_DEBUG") != 0;
    const bool software = ! hasRenderNode();
    if (software)
        ::setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

    if (! gtk_init_check (&argc, &argv))
        return 3;
    // menus, lists and file choosers in the page's dark style
    g_object_set (gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, scheme, resourceRequested, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, scheme);

    helper.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply (helper.content, messageHandlerName, nullptr);
    g_signal_connect (helper.content, (std::string ("script-message-with-reply-received::") + messageHandlerName).c_str(),
                      G_CALLBACK (scriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (helper.content, focusHandlerName);
    g_signal_connect (helper.content, (std::string ("script-message-received::") + focusHandlerName).c_str(),
                      G_CALLBACK (focusReleased), nullptr);
    addUserScript (focusScript);
    if (debug)
    {
        webkit_user_content_manager_register_script_message_handler (helper.content, consoleHandlerName);
        g_signal_connect (helper.content, (std::string ("script-message-received::") + consoleHandlerName).c_str(),
                          G_CALLBACK (consoleMessage), nullptr);
        addUserScript (consoleScript);
    }

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                 helper.content, nullptr));
    auto* settings = webkit_web_view_get_settings (helper.view);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);
    if (software)
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA transparent { 0, 0, 0, 0 };
    webkit_web_view_set_background_color (helper.view, &transparent);
    g_signal_connect (helper.view, "context-menu", G_CALLBACK (noContextMenu), nullptr);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (loadChanged), nullptr);
    g_signal_connect (helper.view, "button-press-event", G_CALLBACK (buttonPressed), nullptr);

    auto* plug = gtk_plug_new (helper.hostWindow);
    helper.plug = plug;
    applyBackground (plug);
    // The page renders under an opaque cover from the start, so it shows at once when revealed.
    auto* overlay = gtk_overlay_new();
    gtk_container_add (GTK_CONTAINER (overlay), GTK_WIDGET (helper.view));
    helper.cover = gtk_event_box_new();
    gtk_widget_set_name (helper.cover, "cover");
    gtk_overlay_add_overlay (GTK_OVERLAY (overlay), helper.cover);
    gtk_container_add (GTK_CONTAINER (plug), overlay);
    g_signal_connect (plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { quit(); }), nullptr);
    gtk_widget_show_all (plug);

    fcntl (bridgeFd, F_SETFL, fcntl (bridgeFd, F_GETFL) | O_NONBLOCK);
    auto* channel = g_io_channel_unix_new (bridgeFd);
    g_io_add_watch (channel, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), bridgeReadable, nullptr);

    BridgeFrame started;
    started.header = { { "t", "started" }, { "window", static_cast<unsigned long> (gtk_plug_get_id (GTK_PLUG (plug))) } };
    send (started);

    gtk_main();

    for (auto& [id, request] : helper.resourceRequests)
        g_object_unref (request);

    // end the web engine's processes (our process group) and reap them; what is still there after
    // a second the plug-in ends with the group
    std::signal (SIGTERM, SIG_IGN);
    ::kill (0, SIGTERM);
    for (int waited = 0; waited < 1000; waited += 5)
    {
        const auto r = ::waitpid (-1, nullptr, WNOHANG);
        if (r < 0 && errno == ECHILD)
            break;
        if (r == 0)
            ::usleep (5000);
    }
    return 0;
}
