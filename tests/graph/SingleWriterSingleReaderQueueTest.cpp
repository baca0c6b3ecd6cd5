/*
 * Tests the lock-free style hand-over queue first on one thread, then with a real writer and
 * reader. The single-threaded tests pin down capacity, order, who owns an element after a push or
 * pop, and that neither call touches the heap. The concurrent tests keep to one pushing and one
 * popping thread and retry with a yield when the ring is full or empty. The last one adds
 * RefCountedPool, whose objects travel through the queue and become reusable when their references
 * are gone.
 */
#include "graph/RefCountedPool.h"
#include "graph/SingleWriterSingleReaderQueue.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace elem;

namespace
{
using IntPtr = std::shared_ptr<int>;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer slows every memory access, so its build runs half as many elements.
constexpr std::uint64_t stressElements = 2'000'000;
#else
constexpr std::uint64_t stressElements = 4'000'000;
#endif
} // namespace

TEST (SingleWriterSingleReaderQueue, NewQueueIsEmpty)
{
    SingleWriterSingleReaderQueue<IntPtr> queue (32);
    EXPECT_EQ (queue.getCapacity(), 32u);
    EXPECT_EQ (queue.size(), 0u);

    // Starting with a value in the target shows that a failed pop leaves it alone.
    auto out = std::make_shared<int> (5);
    EXPECT_FALSE (queue.pop (out));
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (*out, 5);
}

TEST (SingleWriterSingleReaderQueue, HoldsCapacityMinusOne)
{
    SingleWriterSingleReaderQueue<IntPtr> queue (32);

    // A ring of 32 takes 31 elements, and the next push must be refused.
    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE (queue.push (std::make_shared<int> (i))) << i;

    EXPECT_EQ (queue.size(), 31u);

    auto refused = std::make_shared<int> (99);
    EXPECT_FALSE (queue.push (std::move (refused)));
    ASSERT_NE (refused, nullptr); // still with the caller
    EXPECT_EQ (*refused, 99);

    IntPtr out;
    ASSERT_TRUE (queue.pop (out));
    EXPECT_EQ (*out, 0);
    // The pop freed one slot, so the same pointer is accepted now, and only this successful push
    // leaves it null.
    EXPECT_TRUE (queue.push (std::move (refused)));
    EXPECT_EQ (refused, nullptr);
    EXPECT_EQ (queue.size(), 31u);
}

TEST (SingleWriterSingleReaderQueue, KeepsOrderAcrossTheWrap)
{
    SingleWriterSingleReaderQueue<IntPtr> queue (32);
    int next = 0;
    int expected = 0;

    // Batches of varying size move the indices around the ring many times.
    for (int round = 0; round < 40; ++round)
    {
        // Sizes run from 1 to 31, so a batch always fits the drained ring: round 1 gives 8, round
        // 4 gives 29, round 5 gives 1 + 35 % 31 = 5. The 40 rounds push 633 elements, well over
        // three turns of the ring.
        int const batch = 1 + (round * 7) % 31;

        for (int i = 0; i < batch; ++i)
            ASSERT_TRUE (queue.push (std::make_shared<int> (next++)));

        IntPtr out;
        while (queue.pop (out))
            ASSERT_EQ (*out, expected++);
    }

    EXPECT_EQ (expected, next);
    EXPECT_GT (next, 3 * 32);
}

TEST (SingleWriterSingleReaderQueue, PoppedSlotKeepsNoReference)
{
    SingleWriterSingleReaderQueue<IntPtr> queue (32);
    auto object = std::make_shared<int> (1);
    std::weak_ptr<int> watch = object;

    ASSERT_TRUE (queue.push (std::move (object)));
    IntPtr reader;
    ASSERT_TRUE (queue.pop (reader));
    // The reader is the only owner left; a slot that still held its copy would make this 2 and
    // delay the release until the slot was overwritten.
    EXPECT_EQ (watch.use_count(), 1);

    reader.reset();
    EXPECT_TRUE (watch.expired());
}

TEST (SingleWriterSingleReaderQueue, DestructionReleasesWaitingElements)
{
    std::weak_ptr<int> watch;
    {
        SingleWriterSingleReaderQueue<IntPtr> queue (32);
        auto object = std::make_shared<int> (1);
        watch = object;
        queue.push (object); // the copying push keeps ours
        object.reset();
        // The queued copy is now the sole owner, so the object can only go away with the queue at
        // the end of this scope.
        EXPECT_FALSE (watch.expired());
    }
    EXPECT_TRUE (watch.expired());
}

TEST (SingleWriterSingleReaderQueue, CapacityIsRoundedUpToAPowerOfTwo)
{
    struct Case
    {
        std::size_t requested;
        std::size_t capacity;
    };
    for (auto const c : { Case { 0, 2 }, Case { 1, 2 }, Case { 2, 2 }, Case { 20, 32 }, Case { 32, 32 }, Case { 33, 64 } })
    {
        SingleWriterSingleReaderQueue<int> queue (c.requested);
        EXPECT_EQ (queue.getCapacity(), c.capacity) << c.requested;

        std::size_t pushed = 0;
        // Filling until the first refusal measures the usable room: a request for 20 gives a ring
        // of 32 and 31 pushes.
        while (queue.push (1))
            ++pushed;
        EXPECT_EQ (pushed, c.capacity - 1) << c.requested;
    }
}

TEST (SingleWriterSingleReaderQueue, PushAndPopAllocateNothing)
{
    // The objects live in a pool, as on the real hand-over path.
    RefCountedPool<std::vector<float>> pool (4);
    std::vector<std::shared_ptr<std::vector<float>>> taken;
    for (int i = 0; i < 4; ++i)
        taken.push_back (pool.allocate());

    SingleWriterSingleReaderQueue<std::shared_ptr<std::vector<float>>> queue (32);
    std::shared_ptr<std::vector<float>> current;

    // Everything that allocates has to come before this line, because the counter must read zero
    // at the end.
    vorn::test::ScopedAllocationCounter counter;

    for (int round = 0; round < 100; ++round)
    {
        for (auto const& object : taken)
            queue.push (object);
        // The temporary takes the moving push, while the loop above takes the copying one. A round
        // queues five elements and drains them all, so none is refused.
        queue.push (std::shared_ptr<std::vector<float>> (taken[round % 4]));

        while (queue.pop (current))
        {
        }
        (void) queue.size();
    }

    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    // The drain ends on the newest element, which in round 99 is taken[3].
    EXPECT_EQ (current, taken[99 % 4]);
}

// One writer, one reader: every element arrives once, in order, through many wraps of the ring.
TEST (SingleWriterSingleReaderQueueConcurrency, StressKeepsOrderAndLosesNothing)
{
    SingleWriterSingleReaderQueue<std::uint64_t> queue (32);
    std::atomic<std::uint64_t> refusedPushes { 0 };

    std::thread writer ([&] {
        for (std::uint64_t i = 1; i <= stressElements; ++i)
        {
            std::uint64_t element = i;
            // Retrying with the same variable relies on a refused push leaving it unchanged.
            while (! queue.push (std::move (element)))
            {
                refusedPushes.fetch_add (1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        }
    });

    std::uint64_t expected = 1;
    std::uint64_t mismatches = 0;
    std::uint64_t element = 0;

    while (expected <= stressElements)
    {
        if (! queue.pop (element))
        {
            std::this_thread::yield();
            continue;
        }

        if (element != expected)
            ++mismatches;

        // Continuing from the received value counts a gap once: if 5 were lost, 6 would be one
        // mismatch and 7 would be expected next.
        expected = element + 1;
    }

    writer.join();

    EXPECT_EQ (mismatches, 0u);
    EXPECT_EQ (expected, stressElements + 1);
    EXPECT_FALSE (queue.pop (element));
    EXPECT_EQ (queue.size(), 0u);
}

// The real hand-over: the writer fills pooled objects and pushes them, the reader drains to the
// newest each "block". A pooled object must never be refilled while the reader still reads it.
TEST (SingleWriterSingleReaderQueueConcurrency, PooledHandOverNeverReusesAnObjectInUse)
{
    constexpr std::uint64_t handOvers = stressElements / 20;
    constexpr std::size_t objectSize = 16;

    RefCountedPool<std::vector<std::uint64_t>> pool (4);
    SingleWriterSingleReaderQueue<std::shared_ptr<std::vector<std::uint64_t>>> queue (32);
    std::atomic<bool> done { false };

    std::thread writer ([&] {
        for (std::uint64_t i = 1; i <= handOvers; ++i)
        {
            auto object = pool.allocate();
            // All 16 values carry the hand-over number, so a refill during reading shows as
            // differing values and an old object as a smaller number.
            object->assign (objectSize, i);

            while (! queue.push (std::move (object)))
                std::this_thread::yield();
        }
        done.store (true);
    });

    std::shared_ptr<std::vector<std::uint64_t>> current;
    std::uint64_t last = 0;
    std::uint64_t tornObjects = 0;
    std::uint64_t outOfOrder = 0;

    for (;;)
    {
        // Read before draining: once this is true every push has happened, so the drain below ends
        // on the last object.
        bool const finished = done.load();

        while (queue.pop (current))
        {
        }

        // With nothing new in the queue, current is still the object of an earlier pass. It is
        // checked again on purpose, since that is when a wrong reuse would show; an equal number
        // is therefore not out of order.
        if (current != nullptr)
        {
            auto const first = current->front();
            for (auto v : *current)
                if (v != first)
                    ++tornObjects;
            if (first < last)
                ++outOfOrder;
            last = first;
        }

        if (finished && queue.size() == 0)
            break;
    }

    writer.join();
    current.reset();

    EXPECT_EQ (tornObjects, 0u);
    EXPECT_EQ (outOfOrder, 0u);
    EXPECT_EQ (last, handOvers);
    EXPECT_LE (pool.size(), 64u); // grows only with objects in flight (ring, reader, writer)
}
