// The render loop never allocates or frees: not when a new sequence arrives, not when several
// commits (or more than the queue holds) arrive at once, not when a root fades out and its nodes
// are reset, not while gc and commits run on another thread.

#include "support/AllocationCounter.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace vorn::test;

namespace
{
struct AllocationFixture : ProbeRuntimeFixture
{
    // Renders blocks on this thread and returns the allocations and frees it made meanwhile.
    std::size_t countedRender (HostBuffers& buffers, int numBlocks = 1)
    {
        ScopedAllocationCounter counter;

        for (int i = 0; i < numBlocks; ++i)
            buffers.render (runtime);

        return counter.total();
    }

    // A root over a small chain with a tap pair and a probe.
    std::string graph (int rootId, int channel, float value) const
    {
        auto const r = std::to_string (rootId);
        auto const base = std::to_string (rootId * 10);
        auto const id = [&] (int offset) { return std::to_string (rootId * 10 + offset); };

        return "[[0, " + r + R"(, "root"], [3, )" + r + R"(, "channel", )" + std::to_string (channel) + "], [0, " + id (1)
               + R"(, "probe"], [3, )" + id (1) + R"(, "value", )" + std::to_string (value) + "], [0, " + id (2)
               + R"(, "tapOut"], [3, )" + id (2) + R"(, "name", "t)" + r + R"("], [0, )" + id (3) + R"(, "tapIn"], [3, )"
               + id (3) + R"(, "name", "t)" + r + R"("], [0, )" + id (4) + R"(, "add"], [2, )" + id (4) + ", " + id (1)
               + ", 0], [2, " + id (4) + ", " + id (3) + ", 0], [2, " + id (2) + ", " + id (4) + ", 0], [2, " + r + ", "
               + id (2) + ", 0]]";
    }

    HostBuffers host { blockSize };
};

using RenderAllocations = AllocationFixture;
} // namespace

TEST_F (RenderAllocations, NoneAcrossNewSequencesFadesAndResets)
{
    ASSERT_EQ (applyBatch (runtime, graph (1, 0, 0.5f)), 0);
    ASSERT_EQ (applyBatch (runtime, "[[4, [1]], [5]]"), 0);

    // The first sequence arrives.
    EXPECT_EQ (countedRender (host), 0u);
    EXPECT_EQ (countedRender (host, 20), 0u);

    // Two commits within one block interval.
    ASSERT_EQ (applyBatch (runtime, graph (2, 1, 0.25f)), 0);
    ASSERT_EQ (applyBatch (runtime, "[[4, [1, 2]], [5]]"), 0);
    ASSERT_EQ (applyBatch (runtime, "[[3, 11, \"value\", 0.75], [4, [1, 2]], [5]]"), 0);
    EXPECT_EQ (countedRender (host, 20), 0u);

    // Root 1 fades out; its nodes are reset once on the audio thread.
    ASSERT_EQ (applyBatch (runtime, "[[4, [2]], [5]]"), 0);
    EXPECT_EQ (countedRender (host, 25), 0u);
    ASSERT_EQ (probe (runtime, 11).resetCalls.load(), 1);

    // More commits than the queue holds.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ (applyBatch (runtime, "[[4, [2]], [5]]"), 0);

    EXPECT_EQ (countedRender (host, 2), 0u);

    // A tap renamed: the audio thread drops its old buffer reference.
    ASSERT_EQ (applyBatch (runtime, "[[3, 23, \"name\", \"other\"], [3, 22, \"name\", \"other\"]]"), 0);
    EXPECT_EQ (countedRender (host, 2), 0u);

    // A host block longer than the block size.
    HostBuffers longHost (blockSize * 5 + 3);
    EXPECT_EQ (countedRender (longHost, 3), 0u);

    // The sequences the audio thread let go are emptied by gc, on this (the message) thread.
    runtime.gc();
    EXPECT_EQ (countedRender (host, 2), 0u);
}

TEST_F (RenderAllocations, NoneWhileGcAndCommitsRunOnAnotherThread)
{
    ASSERT_EQ (applyBatch (runtime, graph (1, 0, 0.5f)), 0);
    ASSERT_EQ (applyBatch (runtime, "[[4, [1]], [5]]"), 0);
    host.render (runtime);

    std::atomic<bool> done { false };
    std::thread messageThread ([&] {
        int nextRoot = 200;

        for (int round = 0; round < 300; ++round)
        {
            // Alternate between a second root sounding and fading out, with new nodes each time.
            if (round % 2 == 0)
            {
                applyBatch (runtime, graph (nextRoot, 1, 0.1f));
                applyBatch (runtime, "[[4, [1, " + std::to_string (nextRoot) + "]], [5]]");
                ++nextRoot;
            }
            else
            {
                applyBatch (runtime, "[[3, 1, \"fadeOutMs\", 1], [4, [1]], [5]]");
            }

            runtime.gc();
            runtime.pruneSharedResources();
            std::this_thread::yield();
        }

        done.store (true);
    });

    std::size_t allocations = 0;
    int blocks = 0;

    while (! done.load() || blocks < 50)
    {
        allocations += countedRender (host);
        ++blocks;
    }

    messageThread.join();
    EXPECT_EQ (allocations, 0u) << "over " << blocks << " blocks";
}
