#include "editor/SystemServices.h"

#include <juce_gui_basics/juce_gui_basics.h>

SystemServices SystemServices::real()
{
    SystemServices services;
    services.chooseFile = [] (const ChooserRequest& request) -> std::optional<juce::File>
    {
        juce::FileChooser chooser (request.title, juce::File(), request.pattern, true, false, nullptr);
        if (! chooser.showDialog (request.flags, nullptr))
            return std::nullopt;
        return chooser.getResult();
    };
    services.openURL = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };
    // the key message is for the Windows host's window; macOS and Linux hosts get their keys themselves
    services.postKey = [] (int, bool) {};
    return services;
}
