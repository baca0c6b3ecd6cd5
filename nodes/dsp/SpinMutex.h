#pragma once

#include <atomic>

// A mutex for hand-overs of a few instructions between the message thread and the audio thread.
// The message thread may lock() (spinning with progressive back-off, then yielding); the audio
// thread only ever try_lock()s, which is one atomic exchange and never waits.
// Meets the standard Lockable requirements, so std::lock_guard and std::unique_lock work with it.
class SpinMutex
{
public:
    SpinMutex() = default;
    SpinMutex (const SpinMutex&) = delete;
    SpinMutex& operator= (const SpinMutex&) = delete;

    // Waits until the mutex is held. Not for the audio thread.
    void lock() noexcept;

    // Real-time. One exchange; true when the mutex was free and is now held.
    bool try_lock() noexcept { return ! flag.exchange (true, std::memory_order_acquire); }

    // Real-time.
    void unlock() noexcept { flag.store (false, std::memory_order_release); }

private:
    std::atomic<bool> flag { false };
};
