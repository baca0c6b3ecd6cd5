/*
 * Tests buffers that are cleared at once by exchanging them with a spare, which a background
 * worker zeroes in advance, and the lifetime of that worker. GatedSwappable holds the refill back
 * so that the clear in place and the swap can both be forced. The instance count, the worker and
 * the thread starter are shared by the whole process, so tests that check the count begin by
 * asserting that it is 0 and depend on earlier tests having destroyed their objects.
 */
#include "nodes/dsp/InstantClearableBuffer.h"
#include "nodes/dsp/Swappable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Polls about once per millisecond and returns false after the timeout. The condition is tested
// before the clock, so one that becomes true during the last sleep still counts.
template <typename Predicate>
bool waitFor (Predicate p, std::chrono::milliseconds timeout = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! p())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

bool allZero (const float* p, size_t n)
{
    return std::all_of (p, p + n, [] (float v) { return v == 0.0f; });
}

// A Swappable whose refill waits until the test lets it run, so both clear paths can be forced.
class GatedSwappable final : public Swappable
{
public:
    // Registering calls fillMainSpace, a virtual function, so it has to happen here: during the
    // base constructor the call could not reach this class.
    GatedSwappable() { registerSwappable(); }
    ~GatedSwappable() override
    {
        // The worker may be sitting in fillSwapSpace, so the gate opens before the job is removed.
        // Removal happens here and not in a base destructor because the counters and the gate must
        // outlive the last refill.
        allowRefill = true;
        removeSwapJob (this);
    }

    void fillMainSpace() override { ++mainFills; }
    void fillSwapSpace() override
    {
        while (! allowRefill.load())
            std::this_thread::sleep_for (1ms);
        ++swapFills;
    }
    void swap() override { ++swaps; }

    std::atomic<bool> allowRefill { false };
    std::atomic<int> mainFills { 0 };
    std::atomic<int> swapFills { 0 };
    std::atomic<int> swaps { 0 };
};
} // namespace

TEST (InstantClearableBuffer, StartsClearedAndIsAligned)
{
    InstantClearableBuffer b (1000, 128);
    EXPECT_EQ (b.getSize(), 1000u);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (b.getMain()) % 128, 0u);
    EXPECT_TRUE (allZero (b.getMain(), b.getSize()));
    EXPECT_THROW (InstantClearableBuffer (16, 3), std::invalid_argument);
}

TEST (InstantClearableBuffer, InstantClearSwapsInTheClearedSpareAndTheWorkerClearsTheOldOne)
{
    InstantClearableBuffer b (4096, 128);
    // Without this wait the clear could take the path in place, and the pointer comparison below
    // would fail.
    ASSERT_TRUE (waitFor ([&] { return b.isReady(); })) << "the worker clears the spare";

    float* dirty = b.getMain();
    std::fill (dirty, dirty + b.getSize(), 1.0f);
    b.instantClear();
    EXPECT_NE (b.getMain(), dirty) << "the arrays were exchanged";
    EXPECT_TRUE (allZero (b.getMain(), b.getSize()));

    ASSERT_TRUE (waitFor ([&] { return b.isReady(); })) << "the worker refills within its next wake-up";
    // Makes the current array dirty as well, so the zeros found after the second clear must come
    // from the array swapped in.
    std::fill (b.getMain(), b.getMain() + b.getSize(), 2.0f);
    b.instantClear();
    EXPECT_EQ (b.getMain(), dirty) << "the old array came back";
    EXPECT_TRUE (allZero (b.getMain(), b.getSize())) << "and was cleared by the worker";
}

TEST (Swappable, InstantClearBeforeTheRefillClearsInPlace)
{
    GatedSwappable s;
    EXPECT_EQ (s.mainFills.load(), 1) << "construction clears the storage in use";
    EXPECT_FALSE (s.isReady());

    // The gate is still closed, so no spare is ready and the clear falls back to filling the
    // storage in use.
    s.instantClear();
    EXPECT_EQ (s.mainFills.load(), 2);
    EXPECT_EQ (s.swaps.load(), 0);
    EXPECT_FALSE (s.swapIfReady()) << "the time node's variant leaves it alone";
    EXPECT_EQ (s.mainFills.load(), 2);

    s.allowRefill = true;
    ASSERT_TRUE (waitFor ([&] { return s.isReady(); }));
    s.instantClear();
    EXPECT_EQ (s.swaps.load(), 1);
    EXPECT_EQ (s.mainFills.load(), 2);
    ASSERT_TRUE (waitFor ([&] { return s.swapFills.load() == 2; }));
    // The fill count rises inside fillSwapSpace, before that call has returned, so readiness has
    // to be waited for separately.
    ASSERT_TRUE (waitFor ([&] { return s.isReady(); }));
    EXPECT_TRUE (s.swapIfReady());
    EXPECT_EQ (s.swaps.load(), 2);
}

TEST (Swappable, WorkerRunsWhileAnyObjectLives)
{
    ASSERT_EQ (Swappable::getInstanceCount(), 0);
    EXPECT_FALSE (Swappable::isWorkerRunning());
    {
        auto a = std::make_unique<InstantClearableBuffer> (64, 128);
        EXPECT_TRUE (Swappable::isWorkerRunning());
        auto b = std::make_unique<InstantClearableBuffer> (64, 128);
        EXPECT_EQ (Swappable::getInstanceCount(), 2);
        a.reset();
        EXPECT_TRUE (Swappable::isWorkerRunning());
    }
    EXPECT_EQ (Swappable::getInstanceCount(), 0);
    EXPECT_FALSE (Swappable::isWorkerRunning()) << "the last destructor stops and joins the worker";

    InstantClearableBuffer again (64, 128);
    EXPECT_TRUE (Swappable::isWorkerRunning()) << "a fresh worker starts";
    EXPECT_TRUE (waitFor ([&] { return again.isReady(); }));
}

TEST (Swappable, FailedConstructionKeepsTheCountRight)
{
    ASSERT_EQ (Swappable::getInstanceCount(), 0);
    // 48 is a multiple of 16 but not a power of two. The destructor of an object whose constructor
    // throws never runs, so the constructor itself must leave the count as it was.
    EXPECT_THROW (InstantClearableBuffer (16, 48), std::invalid_argument);
    EXPECT_EQ (Swappable::getInstanceCount(), 0);
    EXPECT_FALSE (Swappable::isWorkerRunning());
}

TEST (Swappable, AWorkerThatFailedToStartIsStartedByTheNextObject)
{
    // The first start fails while a second buffer is being made on another thread, so that buffer
    // registers after the failure and must start the worker itself.
    ASSERT_EQ (Swappable::getInstanceCount(), 0);
    // Static because the starter is passed as a plain function and its lambda cannot capture. The
    // value would survive a repeated run of the test, hence the reset to 0.
    static std::atomic<int> starts { 0 };
    starts = 0;
    Swappable::setThreadStarter ([] (void (*body)()) {
        if (starts.fetch_add (1) > 0)
            return Swappable::startThread (body);
        // Holds the failing start until the second buffer has been counted, which fixes the order:
        // registration first, then the failure.
        waitFor ([] { return Swappable::getInstanceCount() == 2; });
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    });

    std::unique_ptr<InstantClearableBuffer> second;
    std::thread other ([&] {
        waitFor ([] { return starts.load() > 0; });
        second = std::make_unique<InstantClearableBuffer> (64, 128);
    });
    EXPECT_THROW (InstantClearableBuffer (64, 128), std::system_error);
    other.join();
    // The starter is global, so later tests would otherwise keep using this one.
    Swappable::setThreadStarter (&Swappable::startThread);

    EXPECT_EQ (starts.load(), 2);
    EXPECT_TRUE (Swappable::isWorkerRunning());
    EXPECT_TRUE (waitFor ([&] { return second->isReady(); })) << "the worker clears the spare";
    second.reset();
    EXPECT_FALSE (Swappable::isWorkerRunning());
}

// Buffers are created and freed on two threads (message thread and the convolution engine's
// preparation thread) while the audio thread clears its own buffer.
TEST (SwappableConcurrency, StartAndStopFromTwoThreadsWhileTheAudioThreadClears)
{
    ASSERT_EQ (Swappable::getInstanceCount(), 0);
    std::atomic<bool> stop { false };

    auto churn = [] {
        for (int i = 0; i < 150; ++i)
        {
            InstantClearableBuffer b (256, 128);
            if (i % 3 == 0)
                b.instantClear();
        }
    };

    std::thread audio ([&] {
        InstantClearableBuffer own (1024, 128);
        while (! stop.load())
        {
            std::fill (own.getMain(), own.getMain() + own.getSize(), 1.0f);
            own.instantClear();
            // A failed assertion returns from this lambda only, which ends the audio thread but
            // not the test.
            ASSERT_TRUE (allZero (own.getMain(), own.getSize()));
            std::this_thread::yield();
        }
    });

    std::thread first (churn);
    std::thread second (churn);
    first.join();
    second.join();
    // Set after both churners have finished, so the clears overlap with their whole run.
    stop = true;
    audio.join();

    // Only the two churners, with no buffer of the audio thread: the worker starts and stops many times.
    std::thread third (churn);
    // With no long-lived buffer the count can drop to 0 between two iterations, so stopping and
    // starting the worker can race.
    std::thread fourth (churn);
    third.join();
    fourth.join();

    EXPECT_EQ (Swappable::getInstanceCount(), 0);
    EXPECT_FALSE (Swappable::isWorkerRunning());
}
