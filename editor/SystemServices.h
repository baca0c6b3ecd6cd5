#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

// What the page messages ask of the system outside the plug-in: a modal file chooser, the default
// browser and the host window's key messages. The editor holds the real ones; tests put their own.
struct SystemServices
{
    struct ChooserRequest
    {
        juce::String title;
        juce::String pattern;
        /** juce::FileBrowserComponent flags. */
        int flags = 0;
    };

    /** Runs a chooser until the user answers; nothing when cancelled. */
    std::function<std::optional<juce::File> (const ChooserRequest&)> chooseFile;
    /** Opens an address in the default browser. */
    std::function<void (const juce::URL&)> openURL;
    /** Hands a key press (virtual key code, down or up) to the window that holds the editor. */
    std::function<void (int keyCode, bool down)> postKey;

    /** The native dialogs of JUCE, its browser launcher; key presses go nowhere on this platform. */
    static SystemServices real();
};
