/*
 * Builds the plug-in window around a web view and connects the page to the processor. The
 * constructor picks a size, starts the web view, places its native component and binds the one
 * function through which page messages arrive. Those messages are looked up by type and passed to
 * their branch, while the page's files are read from the resources folder by serveResource(). The
 * page stays covered until showWebView() is called, and each resize is written to the processor's
 * settings.
 */
#include "editor/WebViewEditor.h"

#include "editor/NativeMessageTypes.h"
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginResources.h"
#include "state/PluginUtils.h"

#ifndef VORN_HOT_LOADING
 #define VORN_HOT_LOADING 0
#endif

WebViewEditor::WebViewEditor (CorvanePluginProcessor& processor)
    : juce::AudioProcessorEditor (processor), pluginProcessor (processor)
{
    WindowSizing sizing;
    try
    {
        sizing = WindowSizing::fromManifest (pluginProcessor.manifest);
    }
    catch (const std::exception&)
    {
        // a manifest without its window members opens at the built-in size instead of failing the host
        sizing = WindowSizing::fallback();
    }
    // A manifest can be complete and still hold a width of 0. The whole sizing is then replaced,
    // limits included, so that sizes from two sources are never mixed.
    if (! sizing.isUsable())
        sizing = WindowSizing::fallback();
    // Sets the editor's size and so already runs resized(), at a point where webView is still
    // null.
    applySizing (sizing);

    WebView::Options options;
    options.fetchResource = [] (const std::string& path) { return serveResource (path); };
    options.transparentBackground = true;
    options.enableDebugMode = false;
    // Starts the helper right here, but the home page is requested only on the first timer tick,
    // so the binding made at the end of this constructor is in place by then.
    webView = std::make_unique<WebView> (std::move (options));

    addAndMakeVisible (webViewComponent);
    webViewComponent.setBounds (0, 0, getWidth(), getHeight());
    webViewComponent.setVisible (false);
    // The container itself takes no clicks but lets its children have them, so the embedded view
    // stays reachable.
    webViewComponent.setInterceptsMouseClicks (false, true);
    if (auto* view = webView->getViewComponent())
    {
        // the native window is in place from the start; the page under it is revealed on "ready"
        webViewComponent.addAndMakeVisible (view);
        view->setBounds (getLocalBounds());
    }

    setWantsKeyboardFocus (true);

    if (webView->hasNativeView())
        webView->bind ("__postNativeMessage__", [this] (const PageValue& args) { return handleNativeMessage (args); });
}

WebViewEditor::~WebViewEditor()
{
    // Only detaches the native view, which webView owns. The reset then ends the helper while the
    // editor's other members still exist, and can block for a moment while it waits for the exit.
    webViewComponent.removeAllChildren();
    webView.reset();
}

void WebViewEditor::applySizing (const WindowSizing& sizing)
{
    if (sizing.preserveAspectRatio)
        if (auto* constrainer = getConstrainer())
            constrainer->setFixedAspectRatio (sizing.aspectRatio());

    // Read before the calls below, because setting the limits can already resize the editor, and
    // resized() overwrites the stored width this depends on.
    const auto start = sizing.startSize (pluginProcessor.settings);

    setResizable (sizing.resizable, sizing.resizable);
    setResizeLimits (static_cast<int> (sizing.minWidth), static_cast<int> (sizing.minHeight),
                     static_cast<int> (sizing.maxWidth), static_cast<int> (sizing.maxHeight));
    setSize (start.width, start.height);
}

void WebViewEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void WebViewEditor::resized()
{
    // Also runs for the first size set by the constructor, so opening the editor saves the
    // settings too.
    pluginProcessor.settings.insert_or_assign ("width", StateObject (static_cast<double> (getWidth())));
    pluginProcessor.settings.insert_or_assign ("height", StateObject (static_cast<double> (getHeight())));
    pluginProcessor.saveSettings();
    webViewComponent.setBounds (0, 0, getWidth(), getHeight());
    if (auto* view = webView != nullptr ? webView->getViewComponent() : nullptr)
        view->setBounds (getLocalBounds());
}

void WebViewEditor::showWebView()
{
    webViewComponent.setVisible (true);
    if (webView != nullptr)
        webView->setPageShown (true);
}

bool WebViewEditor::isWebViewShown() const
{
    return webViewComponent.isVisible();
}

bool WebViewEditor::isPageOnScreen() const
{
    return webView != nullptr && webView->isOnScreen();
}

void WebViewEditor::evaluateJavascript (const std::string& script, WebView::EvaluationDone done)
{
    if (webView != nullptr)
        webView->evaluateJavascript (script, std::move (done));
}

//==============================================================================
PageResult WebViewEditor::handleNativeMessage (const PageValue& args)
{
    if (! args.isArray())
        return {};

    const auto type = args[0].getString();
    const auto* entry = NativeMessageTypes::find (type);
    // A message of unknown type, or one whose entry has no branch, gets an empty result and not an
    // error, so the page's promise is not rejected.
    if (entry == nullptr || entry->branch == nullptr)
        return {};
    return entry->branch (*this, args);
}

PageResult WebViewEditor::handleSetParameterValueEvent (const PageValue& message)
{
    // A message without both members, or with a value that is not a number, changes nothing and
    // still returns the same empty result.
    if (message.hasMember ("name") && message.hasMember ("value") && message["value"].isNumber())
    {
        const auto value = static_cast<float> (message["value"].getNumber());
        const auto name = message["name"].getString();
        pluginProcessor.setParameter (name, value);
    }
    return {};
}

//==============================================================================
namespace
{
// True when some ".." of the path climbs above where it started, even if it comes back later.
bool climbsOut (const std::string& path)
{
    // Counts how deep the path is below its start. "/a/../b" goes 1, 0, 1 and passes; "/a/../../b"
    // goes 1, 0, -1 and is caught at the second "..". Empty segments and "." do not count.
    int depth = 0;
    for (const auto& segment : juce::StringArray::fromTokens (juce::String::fromUTF8 (path.c_str()), "/", {}))
    {
        if (segment == "..")
        {
            if (--depth < 0)
                return true;
        }
        else if (segment.isNotEmpty() && segment != ".")
            ++depth;
    }
    return false;
}
} // namespace

std::optional<WebView::Resource> WebViewEditor::serveResource (const std::string& path)
{
    const auto requested = path == "/" ? std::string ("/index.html") : path;
    // Checked on the text alone, before the file system is asked, so a path that leaves the folder
    // and comes back is refused as well.
    if (climbsOut (requested))
        return std::nullopt;
    const auto uiFolder = PluginResources::getResourcesFolder().getFullPathName().toStdString();

    // "./" + path, resolved inside the UI folder: "..", and symbolic links out of it, are refused.
    const auto inside = PluginUtils::resolvePathInsideFolder ("." + requested, uiFolder);
    if (! inside)
        return std::nullopt;

    const juce::File file (juce::String::fromUTF8 (inside->c_str()));
    if (! file.existsAsFile())
        return std::nullopt;

    juce::MemoryBlock content;
    // An empty file skips the load and is served with no bytes, which is a found resource and not
    // a missing one.
    if (file.getSize() > 0 && ! file.loadFileAsData (content))
        return std::nullopt;

    WebView::Resource resource;
    const auto* bytes = static_cast<const std::uint8_t*> (content.getData());
    resource.data.assign (bytes, bytes + content.getSize());
    resource.mimeType = PluginUtils::getMimeType (file.getFileExtension().toStdString());
    return resource;
}

void WebViewEditor::setHotLoading (bool enabled)
{
    if (webView == nullptr || ! webView->hasNativeView())
        return;

    if (enabled)
    {
       #if VORN_HOT_LOADING
        webView->navigate (developmentServerURL);
       #endif
        return;
    }

    // Leads to a file address, so the page loaded this way does not come through serveResource()
    // as the home address does.
    const auto index = PluginResources::getResourcesFolder().getChildFile ("index.html");
    webView->navigate (juce::URL (index).toString (false).toStdString());
}
