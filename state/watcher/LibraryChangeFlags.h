#pragma once

#include <atomic>
#include <string>

// Raised by the data-folder watcher's thread when files of a library or the settings change;
// exchanged back to false by the processor's timer on the message thread.
struct LibraryChangeFlags
{
    std::atomic<bool> presetsChanged { false };
    std::atomic<bool> nodePresetsChanged { false };
    std::atomic<bool> irsChanged { false };
    std::atomic<bool> lfosChanged { false };
    std::atomic<bool> settingsChanged { false };

    /** Raises the flags a changed path concerns: by its extension, then the settings file's name,
        then, for a path without an extension (a folder), the library folder named in it; any other
        path without an extension in the data folder raises all five. Never clears a flag. */
    void raiseFor (const std::string& path, const std::string& settingsFileName);
};
