#pragma once

#include <atomic>

// Raised by the data-folder watcher thread when files of a library or the settings change;
// read and cleared by the processor's timer on the message thread.
struct LibraryChangeFlags
{
    std::atomic<bool> presetsChanged { false };
    std::atomic<bool> nodePresetsChanged { false };
    std::atomic<bool> irsChanged { false };
    std::atomic<bool> lfosChanged { false };
    std::atomic<bool> settingsChanged { false };
};
