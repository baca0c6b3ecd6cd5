/*
 * Checks when RefCountedPool hands an object out again: only after each user outside the pool has
 * dropped its shared_ptr, whether that user is a local variable, a queue slot or a reader on
 * another thread. When no object is free the pool grows instead of failing. Most tests identify
 * objects by address, and the last one runs a writer and a reader thread over a queue to show that
 * reuse never overlaps a read.
 */
#include "graph/RefCountedPool.h"
#include "graph/SingleWriterSingleReaderQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace elem;

namespace
{
using Samples = std::vector<float>;

// Collects raw pointers on purpose: copies of the shared_ptrs would raise the use counts and make
// the entries look taken.
std::vector<Samples*> entriesOf (RefCountedPool<Samples>& pool)
{
    std::vector<Samples*> entries;
    pool.forEach ([&] (std::shared_ptr<Samples>& entry) { entries.push_back (entry.get()); });
    return entries;
}
} // namespace

TEST (RefCountedPool, HandsOutTheInitialObjectsInOrderThenGrows)
{
    RefCountedPool<Samples> pool (4);
    auto const initial = entriesOf (pool);
    ASSERT_EQ (initial.size(), 4u);

    std::vector<std::shared_ptr<Samples>> held;
    for (std::size_t i = 0; i < 4; ++i)
    {
        held.push_back (pool.allocate());
        EXPECT_EQ (held.back().get(), initial[i]) << i;
        EXPECT_TRUE (held.back()->empty());
    }

    held.push_back (pool.allocate());
    EXPECT_EQ (pool.size(), 5u);
    EXPECT_EQ (entriesOf (pool)[4], held.back().get());
    // One reference is the pool's own entry and one is in held, so the object added by growing is
    // pooled like the initial four.
    EXPECT_EQ (held.back().use_count(), 2);
}

TEST (RefCountedPool, ReleasedObjectComesBackWithItsContent)
{
    RefCountedPool<Samples> pool (4);
    auto first = pool.allocate();
    auto second = pool.allocate();
    Samples* const address = first.get();
    first->assign ({ 1.0f, 2.0f });
    first.reset();

    // Entries 2 and 3 were free as well, but the search takes the first free entry. The old
    // samples are still there, so a user must overwrite what it gets.
    auto again = pool.allocate();
    EXPECT_EQ (again.get(), address);
    EXPECT_EQ (*again, (Samples { 1.0f, 2.0f }));
    EXPECT_EQ (pool.size(), 4u);
}

TEST (RefCountedPool, ObjectsInQueuesOrWithTheReaderAreInUse)
{
    RefCountedPool<Samples> pool (2);
    SingleWriterSingleReaderQueue<std::shared_ptr<Samples>> queue (32);

    queue.push (pool.allocate());
    std::shared_ptr<Samples> reader;
    queue.pop (reader);
    queue.push (pool.allocate());

    // One is held by the reader, one waits in the ring: the pool must grow.
    auto third = pool.allocate();
    EXPECT_NE (third, reader);
    EXPECT_EQ (pool.size(), 3u);

    // The reader drains to the newest and drops its old object, which becomes free.
    Samples* const dropped = reader.get();
    while (queue.pop (reader))
    {
    }
    // Popping the second object into reader released the first. The second and third are still
    // held, so the first is the only one free.
    EXPECT_EQ (pool.allocate().get(), dropped);
}

TEST (RefCountedPool, ForEachVisitsEveryEntryAndSkipsEmptiedOnes)
{
    RefCountedPool<Samples> pool (3);
    pool.forEach ([] (std::shared_ptr<Samples>& entry) { entry->assign (3, 0.5f); });
    for (auto* entry : entriesOf (pool))
        EXPECT_EQ (*entry, Samples (3, 0.5f));

    // An entry without an object is never handed out.
    bool cleared = false;
    pool.forEach ([&] (std::shared_ptr<Samples>& entry) {
        if (! cleared)
            entry.reset(), cleared = true;
    });
    auto const object = pool.allocate();
    ASSERT_NE (object, nullptr);
    // Entry 0 was emptied, so the next one is handed out.
    EXPECT_EQ (object.get(), entriesOf (pool)[1]);
}

TEST (RefCountedPool, DefaultObjectsAreValueInitialised)
{
    // A merely default-initialised std::array would hold indeterminate floats.
    RefCountedPool<std::array<float, 128>> pool (4);
    auto const table = pool.allocate();
    for (float f : *table)
        EXPECT_EQ (f, 0.0f);
}

TEST (RefCountedPool, DestroyingThePoolLeavesHeldObjectsAlive)
{
    SingleWriterSingleReaderQueue<std::shared_ptr<Samples>> queue (32);
    std::shared_ptr<Samples> reader;
    // Watches the queued object without keeping it alive.
    std::weak_ptr<Samples> inSlot;
    {
        RefCountedPool<Samples> pool (4);
        reader = pool.allocate();
        reader->assign ({ 4.0f });
        auto queued = pool.allocate();
        queued->assign ({ 5.0f });
        inSlot = queued;
        queue.push (std::move (queued));
    }

    EXPECT_EQ (*reader, Samples { 4.0f });
    ASSERT_FALSE (inSlot.expired());

    std::shared_ptr<Samples> popped;
    ASSERT_TRUE (queue.pop (popped));
    EXPECT_EQ (*popped, Samples { 5.0f });
    popped.reset();
    // Popping must leave no reference behind in the ring slot, or the object would live on here.
    EXPECT_TRUE (inSlot.expired());
}

TEST (RefCountedPoolConcurrency, AnObjectIsReusedOnlyAfterTheReaderIsDoneWithIt)
{
    // The writer refills pooled objects with one stamp each while the reader drains to the newest
    // and reads all of it; a reuse that overlapped a read would show a mixed object (and a race
    // under the thread sanitizer).
    constexpr int rounds = 20000;
    constexpr std::size_t length = 256;
    RefCountedPool<Samples> pool (4);
    SingleWriterSingleReaderQueue<std::shared_ptr<Samples>> queue (32);
    std::atomic<bool> done { false };
    std::atomic<int> mixedReads { 0 };

    std::thread reader ([&] {
        std::shared_ptr<Samples> current;

        while (! done.load())
        {
            while (queue.pop (current))
            {
            }

            // current stays null until the first pop succeeds.
            if (current != nullptr && ! current->empty())
                if (std::any_of (current->begin(), current->end(), [&] (float x) { return x != current->front(); }))
                    mixedReads.fetch_add (1);
        }
    });

    for (int round = 0; round < rounds; ++round)
    {
        auto object = pool.allocate();
        object->assign (length, static_cast<float> (round));

        // The retry pushes the same pointer, so it relies on a refused push leaving object
        // untouched.
        while (! queue.push (std::move (object)))
            std::this_thread::yield();
    }

    done.store (true);
    reader.join();
    EXPECT_EQ (mixedReads.load(), 0);
    // About 32 objects can wait in the ring, plus one with each thread; 40 leaves some slack.
    // Without reuse the pool would approach 20000.
    EXPECT_LE (pool.size(), 40u) << "objects come back once the reader drops them";
}
