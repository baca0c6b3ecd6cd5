#include "nodes/dsp/SpinMutex.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
// Back-off: a few plain attempts, then attempts after a growing number of CPU pauses, then a
// thread yield between rounds.
constexpr int plainAttempts = 5;
constexpr int pausedRounds = 10;
constexpr int maxPausesPerAttempt = 64;
constexpr int attemptsPerYield = 100;

inline void cpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile ("yield");
#endif
}
} // namespace

void SpinMutex::lock() noexcept
{
    // Tests the flag with a plain load before exchanging, so a waiter does not keep the cache line busy.
    const auto attempt = [this] { return ! flag.load (std::memory_order_relaxed) && try_lock(); };

    for (int i = 0; i < plainAttempts; ++i)
        if (attempt())
            return;

    for (int round = 0, pauses = 1; round < pausedRounds; ++round, pauses = pauses * 2 < maxPausesPerAttempt ? pauses * 2 : maxPausesPerAttempt)
    {
        for (int p = 0; p < pauses; ++p)
            cpuPause();
        if (attempt())
            return;
    }

    for (;;)
    {
        for (int i = 0; i < attemptsPerYield; ++i)
        {
            if (attempt())
                return;
            for (int p = 0; p < maxPausesPerAttempt; ++p)
                cpuPause();
        }
        std::this_thread::yield();
    }
}
