#pragma once

#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <immintrin.h>
#endif

// Progressive back-off wait: 5 plain tests, then 10 tests each after one CPU pause, then tests
// separated by 10 pauses with a thread yield after every 3000 of them. Used where a thread waits
// for another that is known to hold on only briefly, or for a late real-time worker.
class SpinWait
{
public:
    static constexpr int plainTests = 5;
    static constexpr int pausedTests = 10;
    static constexpr int testsPerYield = 3000;
    static constexpr int pausesPerTest = 10;

    // Returns once condition() is true.
    template <typename Condition>
    static void until (Condition&& condition) noexcept
    {
        until (condition, [] {});
    }

    // The same; onYield() runs before each thread yield (e.g. to repeat a wake-up).
    template <typename Condition, typename OnYield>
    static void until (Condition&& condition, OnYield&& onYield) noexcept
    {
        for (int i = 0; i < plainTests; ++i)
            if (condition())
                return;

        for (int i = 0; i < pausedTests; ++i)
        {
            pause();
            if (condition())
                return;
        }

        for (;;)
        {
            for (int i = 0; i < testsPerYield; ++i)
            {
                if (condition())
                    return;
                for (int p = 0; p < pausesPerTest; ++p)
                    pause();
            }
            onYield();
            std::this_thread::yield();
        }
    }

    // Waits with no pauses, yielding after every 3000 tests.
    template <typename Condition>
    static void yieldingUntil (Condition&& condition) noexcept
    {
        for (;;)
        {
            for (int i = 0; i < testsPerYield; ++i)
                if (condition())
                    return;
            std::this_thread::yield();
        }
    }

    static void pause() noexcept
    {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
        _mm_pause();
#elif defined(__aarch64__)
        asm volatile ("yield");
#endif
    }
};
