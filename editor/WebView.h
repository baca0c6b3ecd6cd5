#pragma once

#include "editor/PageValue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A web page shown in a native web view. The web engine runs in a helper process next to the
// plug-in module; its window is embedded by X window id into a JUCE component, and page calls,
// script evaluations and resource requests travel over a pipe. Without a display, or when the
// helper cannot be started, the view has no native view and every call does nothing.
// Message thread only.
class WebView
{
public:
    struct Resource
    {
        std::vector<std::uint8_t> data;
        std::string mimeType;
    };

    struct Options
    {
        /** Answers every request of the view's own scheme; nothing gives status 404. */
        std::function<std::optional<Resource> (const std::string& path)> fetchResource;
        bool transparentBackground = true;
        bool enableDebugMode = false;
    };

    /** A bound page function: the call's arguments as an array; an exception rejects the page's promise. */
    using CallbackFn = std::function<PageResult (const PageValue& args)>;
    /** What an evaluation gave: an empty error text and the result as JSON, or the error. */
    using EvaluationDone = std::function<void (const std::string& error, const nlohmann::json& result)>;

    /** Starts the helper, which opens the home address "/" through the fetcher. */
    explicit WebView (Options options);
    ~WebView();

    bool hasNativeView() const;
    /** The component that embeds the native view, or nullptr without one. */
    juce::Component* getViewComponent();
    /** The page stays covered by the background colour until it is shown; it cannot be hidden again. */
    void setPageShown (bool shown);
    /** False while the view is off the screen (the host hid or unmapped its window). */
    bool isOnScreen() const;

    /** Defines the global page function name in every page, from document start. */
    bool bind (const std::string& name, CallbackFn callback);
    /** Hands the script to the page and returns at once; done, when given, gets the result later. */
    bool evaluateJavascript (const std::string& script, EvaluationDone done = {});
    bool navigate (const std::string& url);

    /** The view's home address. */
    static const char* homeURL();
    /** The address of the page last loaded completely. */
    std::string getCurrentURL() const;

    /** Process id of the helper (0 without one); tests check that it is gone afterwards. */
    int getHelperProcessId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
