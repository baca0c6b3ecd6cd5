#include "editor/WebView.h"

struct WebView::Impl
{
};

WebView::WebView (Options) : impl (std::make_unique<Impl>()) {}
WebView::~WebView() = default;

bool WebView::hasNativeView() const { return false; }
juce::Component* WebView::getViewComponent() { return nullptr; }
bool WebView::bind (const std::string&, CallbackFn) { return false; }
bool WebView::evaluateJavascript (const std::string&, EvaluationDone) { return false; }
bool WebView::navigate (const std::string&) { return false; }
const char* WebView::homeURL() { return "vorn://app/"; }
int WebView::getHelperProcessId() const { return 0; }
