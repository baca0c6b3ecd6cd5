#pragma once

#include "convolution/SpinWait.h"

#include <atomic>

// A one-byte spin lock for critical sections of a few instructions (pointer exchanges, list
// copies). Real-time threads only ever tryLock(); other threads may wait with back-off.
class SpinFlag
{
public:
    // Real-time. One atomic exchange; true when the flag was free and is now held.
    bool tryLock() noexcept { return ! flag.exchange (true, std::memory_order_acquire); }

    // Waits with progressive back-off until the flag is held.
    void lock() noexcept
    {
        SpinWait::until ([this] { return ! flag.load (std::memory_order_relaxed) && tryLock(); });
    }

    // Real-time.
    void unlock() noexcept { flag.store (false, std::memory_order_release); }

private:
    std::atomic<bool> flag { false };
};
