#pragma once

#include "editor/PageValue.h"
#include "editor/SystemServices.h"
#include "editor/WebView.h"
#include "editor/WindowSizing.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <string>

class CorvanePluginProcessor;

// The plug-in window: the whole area is a web view showing the UI page, hidden until the page
// reports "ready". Sized from the manifest's "window" and the width kept in the settings; every
// size change is saved there. Page calls of "__postNativeMessage__" arrive at handleNativeMessage.
// Message thread only.
class WebViewEditor : public juce::AudioProcessorEditor
{
public:
    explicit WebViewEditor (CorvanePluginProcessor& processor);
    ~WebViewEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The native side of "__postNativeMessage__": the call's arguments, the message type first. */
    PageResult handleNativeMessage (const PageValue& args);

    /** The page's parameter change: an object {"name": id, "value": plain value}; always null. */
    PageResult handleSetParameterValueEvent (const PageValue& message);

    /** The UI folder's file for a request path ("/" is "/index.html"); nothing for a missing file,
        a folder, or a name that leads out of the folder. */
    static std::optional<WebView::Resource> serveResource (const std::string& path);

    /** true: the page from the local development server (development builds only); false: the
        file address of the UI folder's "index.html". */
    void setHotLoading (bool enabled);

    /** Shows the web view; it stays visible for the editor's life. */
    void showWebView();
    bool isWebViewShown() const;
    /** Whether the page is on the screen, so that what it only draws is worth sending. */
    bool isPageOnScreen() const;

    /** Evaluates script in the page (nothing without a native view). */
    void evaluateJavascript (const std::string& script, WebView::EvaluationDone done = {});

    CorvanePluginProcessor& getProcessor() { return pluginProcessor; }
    /** The chooser, browser and key messages the page messages use; tests replace them. */
    SystemServices& getSystemServices() { return systemServices; }
    WebView& getWebView() { return *webView; }

    // Kept for the filter-curve message: its frequency axis, Q values and magnitude curve.
    juce::Array<float>& getFilterCurveFrequencies() { return filterCurveFrequencies; }
    juce::Array<float>& getFilterCurveQs() { return filterCurveQs; }
    juce::Array<float>& getFilterCurveMagnitudes() { return filterCurveMagnitudes; }

    /** Colour behind the page until it shows. */
    static constexpr juce::uint32 backgroundColour = 0xFF1A1A1F;
    /** The development server of hot loading. */
    static constexpr const char* developmentServerURL = "http://127.0.0.1:5173/";

private:
    void applySizing (const WindowSizing& sizing);

    CorvanePluginProcessor& pluginProcessor;
    std::unique_ptr<WebView> webView;
    juce::Array<float> filterCurveFrequencies;
    juce::Array<float> filterCurveQs;
    juce::Array<float> filterCurveMagnitudes;
    SystemServices systemServices = SystemServices::real();
    // Covers the editor and holds the native view; shown once the page is ready.
    juce::Component webViewComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewEditor)
};
