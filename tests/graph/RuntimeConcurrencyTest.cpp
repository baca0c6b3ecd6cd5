// Batches, commits, gc and resource pruning on one thread while another renders blocks.
// Run under ThreadSanitizer; bounded so it finishes quickly there too.

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

using namespace vorn::test;

namespace
{
constexpr int smallBlockSize = 32;

std::string str (int value)
{
    return std::to_string (value);
}
} // namespace

TEST (RuntimeConcurrency, BatchesCommitsAndGcWhileTheAudioThreadRenders)
{
    Runtime runtime (sampleRate, smallBlockSize);
    registerTypes (runtime);

    std::atomic<bool> done { false };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<bool> holdAudio { false };

    std::thread audioThread ([&] {
        HostBuffers host (smallBlockSize);
        HostBuffers longHost (smallBlockSize * 3 + 5);

        while (! done.load())
        {
            if (blocksRendered.load() % 7 == 3)
                longHost.render (runtime);
            else
                host.render (runtime);

            blocksRendered.fetch_add (1);

            while (holdAudio.load() && ! done.load())
                std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    std::mt19937 random (1234);
    int nextId = 1000;
    std::vector<int> roots;

    for (int round = 0; round < 400; ++round)
    {
        // A new root over a probe chain with a tap pair shared with the previous root.
        auto const root = nextId++;
        auto const a = nextId++;
        auto const b = nextId++;
        auto const tapOut = nextId++;
        auto const tapIn = nextId++;
        auto const tapName = "\"tap" + str (round % 3) + "\"";

        auto const batch = "[[0, " + str (root) + R"(, "root"], [3, )" + str (root) + R"(, "channel", )" + str (round % 3)
                           + "], [0, " + str (a) + R"(, "probe"], [3, )" + str (a) + R"(, "value", 0.125], [0, )" + str (b)
                           + R"(, "probe"], [0, )" + str (tapOut) + R"(, "tapOut"], [3, )" + str (tapOut) + R"(, "name", )"
                           + tapName + "], [0, " + str (tapIn) + R"(, "tapIn"], [3, )" + str (tapIn) + R"(, "name", )" + tapName
                           + "], [2, " + str (b) + ", " + str (a) + ", 0], [2, " + str (b) + ", " + str (tapIn) + ", 0], [2, "
                           + str (tapOut) + ", " + str (b) + ", 0], [2, " + str (root) + ", " + str (tapOut) + ", 0]]";
        ASSERT_EQ (applyBatch (runtime, batch), 0);
        roots.push_back (root);

        // Keep up to three roots sounding; the others fade out.
        if (roots.size() > 3)
            roots.erase (roots.begin() + static_cast<long> (random() % roots.size()));

        std::string list;

        for (auto const id : roots)
            list += (list.empty() ? "" : ", ") + str (id);

        auto const commit = [&] (int c) {
            return applyBatch (runtime, "[[3, " + str (a) + R"(, "value", )" + str (c) + "], [4, [" + list + "]], [5]]");
        };

        if (round % 20 == 19)
        {
            // Overflow the queue while the audio thread waits, then keep committing as it drains.
            holdAudio.store (true);

            for (int c = 0; c < 35; ++c)
                ASSERT_EQ (commit (c), 0);

            holdAudio.store (false);

            for (int c = 0; c < 20; ++c)
                ASSERT_EQ (commit (c), 0);
        }
        else
        {
            for (int c = 0; c < 1 + static_cast<int> (random() % 2); ++c)
                ASSERT_EQ (commit (c), 0);
        }

        // The timer's event walk over what the audio thread renders.
        if (auto const* current = runtime.getCurrentSequence())
        {
            elem::NodeEventCallback callback = [] (std::string const&, elem::js::Value) {};

            for (auto const& rootSequence : current->roots)
                for (auto const& node : rootSequence.nodes)
                    node->processEvents (callback);
        }

        if (round % 4 == 0)
            runtime.gc();

        if (round % 16 == 0)
            runtime.pruneSharedResources();

        if (round % 8 == 0)
            std::this_thread::yield();
    }

    // Let the audio thread take the last commit before stopping.
    auto const seen = blocksRendered.load();

    while (blocksRendered.load() < seen + 4)
        std::this_thread::yield();

    done.store (true);
    audioThread.join();

    EXPECT_EQ (runtime.numPendingSequences(), 0u);
    ASSERT_NE (runtime.getCurrentSequence(), nullptr);
    EXPECT_GE (runtime.getCurrentSequence()->roots.size(), roots.size());
    EXPECT_GT (blocksRendered.load(), 0);

    // Everything the current sequence does not hold goes.
    runtime.gc();
    std::size_t held = 0;

    for (auto const& rootSequence : runtime.getCurrentSequence()->roots)
        held += rootSequence.nodes.size();

    EXPECT_EQ (runtime.getNodeTable().size(), held);
}
