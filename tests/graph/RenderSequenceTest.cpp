// Commit, render loop and garbage collection: what the compiled sequence holds, what the audio
// thread does with it, and which nodes gc may remove.

#include "RuntimeTestSupport.h"

#include "graph/AudioBufferResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace vorn::test;

namespace
{
constexpr int fadeSamples = 960; // 20 ms at 48 kHz
// The last of these blocks starts after the fade has ended, so a test may look at any of its
// samples. With blocks of 64 samples this gives 960 / 64 + 2 = 17, and the last block starts at
// sample 1024.
constexpr int blocksToFadeIn = fadeSamples / blockSize + 2; // gains are exactly 1 from then on

// Adds a host with blocks of the runtime's own size, plus helpers that reduce a compiled sequence
// to node ids, so that the expected order can be written as a plain list.
struct RenderFixture : ProbeRuntimeFixture
{
    std::vector<int32_t> rootOrder (elem::GraphRenderSequence<float> const& sequence) const
    {
        std::vector<int32_t> ids;

        for (auto const& root : sequence.roots)
            ids.push_back (root.root->getId());

        return ids;
    }

    // Ids in the order the nodes are rendered under this root: children before the nodes that read
    // them, the root itself last.
    std::vector<int32_t> nodeOrder (elem::RootRenderSequence<float> const& root) const
    {
        std::vector<int32_t> ids;

        for (auto const& node : root.nodes)
            ids.push_back (node->getId());

        return ids;
    }

    void renderBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            host.render (runtime);
    }

    HostBuffers host { blockSize };
};

using RenderSequence = RenderFixture;
using RenderLoop = RenderFixture;
using GarbageCollection = RenderFixture;
} // namespace

TEST (BufferAllocator, HandsOutTheSameAddressesAfterReset)
{
    elem::BufferAllocator<float> allocator (16);
    std::vector<float*> first;

    for (int i = 0; i < 40; ++i)
        first.push_back (allocator.next());

    // The first 32 buffers lie end to end in one allocation. The remaining 8 of the 40 need a
    // second one, hence the two blocks expected below.
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ (first[i], first[i - 1] + 16) << i;

    EXPECT_EQ (allocator.getNumBlocks(), 2u);

    for (int i = 0; i < 40; ++i)
        for (int s = 0; s < 16; ++s)
            ASSERT_EQ (first[i][s], 0.0f);

    // Leaves a mark that must survive the reset: a user of a handed-out buffer cannot count on
    // zeros the second time round.
    first[3][0] = 5.0f;
    allocator.reset();

    // Compiled steps hold raw buffer addresses, so the sequence of addresses has to repeat
    // exactly.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ (allocator.next(), first[i]) << i;

    EXPECT_EQ (first[3][0], 5.0f) << "reset does not clear";
    EXPECT_EQ (allocator.getNumBlocks(), 2u);
}

TEST_F (RenderSequence, ARootAndAChildGiveTwoStepsChildFirst)
{
    // Instructions as used throughout: [0, id, type] creates a node, [3, id, key, value] sets a
    // property, [2, parent, child, channel] lets the parent read that output channel of the child,
    // [4, [ids]] chooses the active roots and [5] commits. Here root 1 reads output 0 of probe 2.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [3, 2, "value", 0.5],
                                   [2, 1, 2, 0], [4, [1]], [5]])"),
               0);
    host.render (runtime);

    // The compiled sequence becomes current only when a render takes it from the queue, so a
    // render has to come before this.
    auto const* sequence = runtime.getCurrentSequence();
    ASSERT_NE (sequence, nullptr);
    ASSERT_EQ (sequence->roots.size(), 1u);
    EXPECT_EQ (sequence->roots[0].steps.size(), 2u);
    EXPECT_EQ (nodeOrder (sequence->roots[0]), (std::vector<int32_t> { 2, 1 }));

    renderBlocks (blocksToFadeIn);
    // Both ends of the block are exactly 0.5, so the gain is no longer moving. A probe with no
    // children adds its value to the host inputs, which are silent here.
    EXPECT_EQ (host.outputs[0][0], 0.5f);
    EXPECT_EQ (host.outputs[0][blockSize - 1], 0.5f);
    EXPECT_EQ (host.outputs[1][0], 0.0f);
}

TEST_F (RenderSequence, ActiveRootsComeFirstInDescendingOrderThenFadingOnes)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 3, "root"], [0, 4, "root"], [0, 5, "root"], [0, 8, "root"],
                                   [3, 3, "channel", 0], [3, 4, "channel", 0], [3, 5, "channel", 0], [3, 8, "channel", 0],
                                   [4, [3, 4, 5, 8]], [5]])"),
               0);
    host.render (runtime);
    EXPECT_EQ (rootOrder (*runtime.getCurrentSequence()), (std::vector<int32_t> { 8, 5, 4, 3 }));

    ASSERT_EQ (applyBatch (runtime, R"([[4, [3, 5, 8]], [5]])"), 0);
    host.render (runtime);
    // Root 4 is no longer active but still fading, so it stays in the sequence, moved behind the
    // active ones.
    EXPECT_EQ (rootOrder (*runtime.getCurrentSequence()), (std::vector<int32_t> { 8, 5, 3, 4 }));
}

TEST_F (RenderSequence, AChildOfTwoRootsIsRenderedOnceUnderTheFirst)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "root"], [3, 2, "channel", 1],
                                   [0, 10, "probe"], [3, 10, "value", 0.25], [2, 1, 10, 0], [2, 2, 10, 0],
                                   [4, [1, 2]], [5]])"),
               0);
    renderBlocks (blocksToFadeIn);

    auto const* sequence = runtime.getCurrentSequence();
    ASSERT_EQ (rootOrder (*sequence), (std::vector<int32_t> { 2, 1 }));
    // Root 2 comes first and takes the shared probe into its list. Root 1 then only lists itself
    // and reads the buffer already filled.
    EXPECT_EQ (nodeOrder (sequence->roots[0]), (std::vector<int32_t> { 10, 2 }));
    EXPECT_EQ (nodeOrder (sequence->roots[1]), (std::vector<int32_t> { 1 }));
    // One call per block, not one per root that reads it.
    EXPECT_EQ (probe (runtime, 10).processCalls.load(), blocksToFadeIn);
    EXPECT_EQ (host.outputs[0][5], 0.25f);
    EXPECT_EQ (host.outputs[1][5], 0.25f);
    EXPECT_EQ (sequence->bufferMap.count ({ 10, 0 }), 1u);
}

TEST_F (RenderLoop, AChildSharedWithARootThatIsNotHeardStillRendersOncePerBlock)
{
    // Probes 10 and 11 (10 reads 11) are placed under the first root in render order: root 2 while
    // both are active, root 1 once both fade out. That root is not heard, the other one is.
    struct Case
    {
        char const* name;
        char const* setup;
        // Batch applied after the first block. The last case uses it to switch both roots off once
        // they have sounded.
        char const* afterFirstBlock;
        int heardRoot;
        // Host output on which heardRoot plays and the sum of both probes is measured.
        std::size_t heardChannel;
    };

    Case const cases[] = {
        { "first root on channel -1", R"([[3, 2, "channel", -1]])", "[]", 1, 0 },
        { "first root beyond the host outputs", R"([[3, 2, "channel", 5]])", "[]", 1, 0 },
        { "first root faded out while the other still fades",
          R"([[3, 2, "channel", 1], [3, 1, "fadeOutMs", 0], [3, 2, "fadeOutMs", 10000]])", "[[4, []], [5]]", 2, 1 },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own runtime, so call counts start at zero and no fade is left over
        // from the case before.
        Runtime fresh (sampleRate, blockSize);
        registerTypes (fresh);
        HostBuffers io (blockSize);
        ASSERT_EQ (applyBatch (fresh, R"([[0, 10, "probe"], [0, 11, "probe"], [3, 11, "value", 100], [2, 10, 11, 0], [0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0],
                                        [0, 2, "root"], [3, 2, "fadeInMs", 0], [2, 1, 10, 0], [2, 2, 10, 0]])"),
                   0);
        ASSERT_EQ (applyBatch (fresh, c.setup), 0);
        ASSERT_EQ (applyBatch (fresh, "[[4, [1, 2]], [5]]"), 0);
        io.render (fresh);
        ASSERT_EQ (applyBatch (fresh, c.afterFirstBlock), 0);

        for (int block = 1; block <= 4; ++block)
        {
            // A new value in every block: probe 10 adds it to the 100 from probe 11, so block 3
            // must give 103. A buffer left over from an earlier block would show 102. No commit is
            // needed for a property change.
            ASSERT_EQ (applyBatch (fresh, "[[3, 10, \"value\", " + std::to_string (block) + "]]"), 0);
            io.render (fresh);
            // Plus one for the block rendered before this loop.
            EXPECT_EQ (probe (fresh, 10).processCalls.load(), block + 1);
            EXPECT_EQ (probe (fresh, 11).processCalls.load(), block + 1);
            // The tolerance covers the last case, where the long fade-out has already lowered the
            // gain a little.
            EXPECT_NEAR (io.outputs[c.heardChannel][blockSize - 1], 100.0f + static_cast<float> (block), 0.2f) << "block " << block;
        }

        EXPECT_EQ (probe (fresh, 10).resetCalls.load(), 0) << "a node still rendered is never reset";

        // Once no root that reads it is heard, it stops and is reset once.
        ASSERT_EQ (applyBatch (fresh, "[[3, " + std::to_string (c.heardRoot) + ", \"channel\", -1]]"), 0);
        io.render (fresh);
        // A second silent block shows that the reset is not repeated.
        io.render (fresh);
        // One block before the loop and four inside it; the two silent ones add none.
        EXPECT_EQ (probe (fresh, 10).processCalls.load(), 5);
        EXPECT_EQ (probe (fresh, 10).resetCalls.load(), 1);
    }
}

TEST_F (RenderSequence, ANodeGetsOneBufferPerOutputChannelItsParentsRead)
{
    // Probe 2 reads probe 10 three times: channel 0 once and channel 2 twice.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [0, 10, "probe"],
                                   [2, 1, 2, 0], [2, 2, 10, 0], [2, 2, 10, 2], [2, 2, 10, 2], [4, [1]], [5]])"),
               0);
    host.render (runtime);

    auto const& map = runtime.getCurrentSequence()->bufferMap;
    // The set drops equal pointers, so a size of 3 proves that the buffers are distinct. Channel 1
    // gets one although nobody reads it, since outputs are numbered from 0 up to the highest
    // channel read.
    std::set<float*> buffers { map.at ({ 10, 0 }), map.at ({ 10, 1 }), map.at ({ 10, 2 }) };
    EXPECT_EQ (buffers.size(), 3u);
    EXPECT_EQ (map.count ({ 10, 3 }), 0u);

    auto& leaf = probe (runtime, 10);
    EXPECT_EQ (leaf.lastNumOutputs, 3u);
    EXPECT_EQ (leaf.lastNumInputs, 4u) << "a node without children reads the host inputs";
    // The host's own pointer array is passed on, not a copy of it.
    EXPECT_EQ (leaf.lastInputs, host.inputPointers.data());

    auto& parent = probe (runtime, 2);
    // Asserted, not just expected, because the lines below index three inputs.
    ASSERT_EQ (parent.lastNumInputs, 3u);
    EXPECT_EQ (parent.lastInputs[0], map.at ({ 10, 0 }));
    EXPECT_EQ (parent.lastInputs[1], map.at ({ 10, 2 }));
    EXPECT_EQ (parent.lastInputs[2], map.at ({ 10, 2 })) << "the same child output twice is the same buffer";
    EXPECT_EQ (parent.lastOutputs[0], map.at ({ 2, 0 }));
}

TEST_F (RenderSequence, NumChildrenIsSetOnNodesWithInletsAtEveryCommit)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [0, 2, "probe"], [0, 3, "probe"], [0, 4, "probe"],
                                   [2, 1, 2, 0], [2, 2, 3, 0], [2, 2, 4, 0], [4, [1]], [5]])"),
               0);

    // Returns -1 when the property was never set, which a real count cannot be.
    auto const numChildren = [this] (int32_t id) {
        auto const& props = runtime.getNode (id)->getProperties();
        auto const it = props.find ("_internal:numChildren");
        return it == props.end() ? -1.0 : it->second.getNumber();
    };

    // No render is needed: the count is written to the nodes during the commit.
    EXPECT_EQ (numChildren (1), 1.0);
    EXPECT_EQ (numChildren (2), 2.0);
    EXPECT_EQ (numChildren (3), -1.0);
    EXPECT_EQ (numChildren (4), -1.0);

    ASSERT_EQ (applyBatch (runtime, R"([[2, 2, 4, 0], [4, [1]], [5]])"), 0);
    // The second edge to node 4 counts again: this is the number of inlets, not of different
    // children.
    EXPECT_EQ (numChildren (2), 3.0);
}

TEST_F (RenderSequence, StepsKnowWhetherTheirRootWasSoundingWhenBuilt)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [2, 1, 2, 0],
                                        [0, 3, "root"], [3, 3, "channel", 1], [0, 4, "probe"], [2, 3, 4, 0],
                                        [4, [1, 3]], [5]])"),
               0);
    // Root 3 must sound for a block first, so that it is still fading when the next commit leaves
    // it out.
    host.render (runtime);
    ASSERT_EQ (applyBatch (runtime, R"([[4, [1]], [5]])"), 0);
    host.render (runtime);

    EXPECT_TRUE (probe (runtime, 2).lastActive);
    // Probe 4 still runs during the fade, but its step was built with the root already switched
    // off.
    EXPECT_FALSE (probe (runtime, 4).lastActive) << "root 3 was fading out";
}

//==============================================================================
TEST_F (RenderLoop, BeforeTheFirstCommitTheOutputsAreLeftAsTheyCame)
{
    // A non-zero fill tells outputs left alone from outputs cleared.
    host.fillOutputs (7.0f);
    host.render (runtime);
    EXPECT_EQ (host.outputs[0][0], 7.0f);
    EXPECT_EQ (host.outputs[1][blockSize - 1], 7.0f);

    // A batch that never commits does not change that.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [4, [1]]])"), 0);
    host.render (runtime);
    EXPECT_EQ (host.outputs[0][0], 7.0f);
}

TEST_F (RenderLoop, HostInputThroughARootComesOutAfterTheFade)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 1], [4, [1]], [5]])"), 0);

    std::vector<float> rendered;
    std::vector<float> input;

    for (int block = 0; block < 20; ++block)
    {
        // Values run from 0.5 to 2.0 in steps of 0.25 and never reach zero, so a dropped or
        // shifted sample shows. A root without children plays host input 0.
        for (int i = 0; i < blockSize; ++i)
            host.inputs[0][i] = 0.5f + 0.25f * static_cast<float> ((block * blockSize + i) % 7);

        // The old content must be overwritten on the root's channel and cleared on the other one.
        host.fillOutputs (3.0f);
        host.render (runtime);
        input.insert (input.end(), host.inputs[0].begin(), host.inputs[0].end());
        rendered.insert (rendered.end(), host.outputs[1].begin(), host.outputs[1].end());
        ASSERT_EQ (host.outputs[0][0], 0.0f) << "unused outputs are cleared";
    }

    // The gain rises by 1/960 per sample, so sample 480 comes out at half its input. The extra
    // block allows for rounding before the gain settles at exactly 1.
    for (int i = 0; i < fadeSamples + blockSize; ++i)
        ASSERT_NEAR (rendered[i], input[i] * std::min (1.0f, static_cast<float> (i) / fadeSamples), 1e-5f) << i;

    // Has something to check only while the 20 blocks last longer than fadeSamples + blockSize.
    for (std::size_t i = fadeSamples + blockSize; i < rendered.size(); ++i)
        ASSERT_EQ (rendered[i], input[i]) << i;
}

TEST_F (RenderLoop, ARootThatIsNotHeardRunsNoStepsButPublishesItsTaps)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "tapOut"], [3, 2, "name", "t"],
                                   [0, 3, "probe"], [3, 3, "value", 1], [2, 1, 2, 0], [2, 2, 3, 0], [4, [1]], [5]])"),
               0);
    host.render (runtime);
    auto tap = runtime.getSharedResources().get ("t");
    ASSERT_NE (tap, nullptr);
    ASSERT_EQ (tap->getChannelData (0)[0], 1.0f);

    // -1 selects no output and 2 lies just past the two checked below, so the root is unheard both
    // times.
    for (auto const channel : { -1.0, 2.0 })
    {
        ASSERT_EQ (applyBatch (runtime, R"([[3, 1, "channel", )" + std::to_string (channel) + "]]"), 0);
        // Wiping the tap makes sure that the 1 found after rendering was written by this very
        // block.
        std::fill (tap->getChannelData (0).begin(), tap->getChannelData (0).end(), 0.0f);
        host.fillOutputs (9.0f);
        auto const calls = probe (runtime, 3).processCalls.load();

        host.render (runtime);
        // The probe did not run, so the published samples come from the tap's last rendered block.
        EXPECT_EQ (probe (runtime, 3).processCalls.load(), calls) << channel;
        EXPECT_EQ (host.outputs[0][0], 0.0f) << channel;
        EXPECT_EQ (host.outputs[1][0], 0.0f) << channel;
        EXPECT_EQ (tap->getChannelData (0)[0], 1.0f) << "published from the kept block, channel " << channel;
    }
}

TEST_F (RenderLoop, ARootSwitchedOffFadesOutThenResetsItsNodesOnce)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [3, 2, "value", 1],
                                   [2, 1, 2, 0], [4, [1]], [5]])"),
               0);
    renderBlocks (blocksToFadeIn);
    ASSERT_EQ (host.outputs[0][0], 1.0f);

    // An empty list switches off every root. Root 1 stays in the new sequence until its fade is
    // over.
    ASSERT_EQ (applyBatch (runtime, R"([[4, []], [5]])"), 0);
    std::vector<float> rendered;

    // These blocks have to add up to exactly fadeSamples, since the loop below reads that many
    // rendered samples.
    for (int block = 0; block < fadeSamples / blockSize; ++block)
    {
        host.render (runtime);
        rendered.insert (rendered.end(), host.outputs[0].begin(), host.outputs[0].end());
    }

    // The ramp starts at full gain and falls by 1/960 per sample, so sample 480 is at 0.5.
    for (int i = 0; i < fadeSamples; ++i)
        ASSERT_NEAR (rendered[i], 1.0f - static_cast<float> (i) / fadeSamples, 1e-5f) << i;

    auto& node = probe (runtime, 2);
    auto const calls = node.processCalls.load();
    // The fade has only just ended; the reset belongs to the first block in which the root is
    // silent.
    EXPECT_EQ (node.resetCalls.load(), 0);

    renderBlocks (5);
    EXPECT_EQ (node.resetCalls.load(), 1);
    EXPECT_EQ (node.processCalls.load(), calls);
    EXPECT_EQ (host.outputs[0][0], 0.0f);

    // Switched on again, it runs from the next block.
    ASSERT_EQ (applyBatch (runtime, R"([[4, [1]], [5]])"), 0);
    host.render (runtime);
    // Exactly one more call and no further reset: rendering resumes in the block that takes in the
    // commit.
    EXPECT_EQ (node.processCalls.load(), calls + 1);
    EXPECT_EQ (node.resetCalls.load(), 1);
}

TEST_F (RenderLoop, ARootSilentWhenItsSequenceArrivesIsResetOnceInTheFirstBlock)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", -1], [0, 2, "probe"], [2, 1, 2, 0],
                                   [4, [1]], [5]])"),
               0);
    renderBlocks (3);
    // Three silent blocks but one reset: only the change from live to silent triggers it, not
    // silence itself.
    EXPECT_EQ (probe (runtime, 2).resetCalls.load(), 1);
    EXPECT_EQ (probe (runtime, 2).processCalls.load(), 0);

    // Every new sequence starts out live, so it resets once more.
    ASSERT_EQ (applyBatch (runtime, R"([[4, [1]], [5]])"), 0);
    renderBlocks (3);
    EXPECT_EQ (probe (runtime, 2).resetCalls.load(), 2);
}

TEST_F (RenderLoop, TwoCommitsInOneBlockIntervalPlayOnlyTheNewer)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [2, 1, 2, 0],
                                   [4, [1]], [5]])"),
               0);
    ASSERT_EQ (applyBatch (runtime, R"([[0, 3, "root"], [3, 3, "channel", 1], [0, 4, "probe"], [2, 3, 4, 0],
                                   [4, [3]], [5]])"),
               0);
    // Both wait in the queue because no render ran in between.
    EXPECT_EQ (runtime.numPendingSequences(), 2u);

    host.render (runtime);
    EXPECT_EQ (runtime.numPendingSequences(), 0u);
    // Root 1 never sounded, so the newer sequence does not carry it along as a fading root.
    EXPECT_EQ (rootOrder (*runtime.getCurrentSequence()), (std::vector<int32_t> { 3 }));
    // The older sequence was taken from the queue but skipped, so its probe never ran.
    EXPECT_EQ (probe (runtime, 2).processCalls.load(), 0);
    EXPECT_EQ (probe (runtime, 4).processCalls.load(), 1);
}

TEST_F (RenderLoop, AHostBlockLongerThanTheBlockSizeIsRenderedInParts)
{
    // Three full parts and a rest of 17 samples, which gives the four calls and the last length
    // checked below.
    constexpr std::size_t longBlock = blockSize * 3 + 17;
    HostBuffers longHost (longBlock);

    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0],
                                   [0, 2, "probe"], [0, 3, "in"], [2, 2, 3, 0], [3, 2, "value", 1], [2, 1, 2, 0],
                                   [4, [1]], [5]])"),
               0);

    // A ramp over the whole host block: a part that started reading or writing at the wrong offset
    // would break the count.
    for (std::size_t i = 0; i < longBlock; ++i)
        longHost.inputs[0][i] = static_cast<float> (i);

    longHost.render (runtime);
    EXPECT_EQ (probe (runtime, 2).processCalls.load(), 4);
    EXPECT_LE (probe (runtime, 2).lastNumSamples, static_cast<std::size_t> (blockSize));
    EXPECT_EQ (probe (runtime, 2).lastNumSamples, 17u);

    // The instant fade-in reaches 1 after the first sample.
    EXPECT_EQ (longHost.outputs[0][0], 0.0f);

    // Each output is the input plus the probe's value of 1, without a seam where the parts meet.
    for (std::size_t i = 1; i < longBlock; ++i)
        ASSERT_EQ (longHost.outputs[0][i], static_cast<float> (i) + 1.0f) << i;
}

TEST_F (RenderLoop, EveryBlockHandsTheNodesItsOwnLengthHostInputsAndUserData)
{
    // Probe 2 reads the host inputs, probe 3 reads probe 2; the sequence keeps the host's part of
    // the steps' contexts between blocks, so each change must still reach both.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0],
                                   [0, 2, "probe"], [0, 3, "probe"], [2, 3, 2, 0], [2, 1, 3, 0], [4, [1]], [5]])"),
               0);

    HostBuffers other { blockSize };
    int transportA = 0, transportB = 0;
    struct Block
    {
        HostBuffers* buffers;
        std::size_t numSamples;
        void* userData;
    };
    // Between neighbouring rows one or more of buffers, length and user data change: first
    // nothing, then a shorter block, then a full block with other user data, other buffers, a
    // single sample with null, and finally back to the start. A context that keeps an old value
    // fails in the row after the change.
    Block const blocks[] = { { &host, blockSize, &transportA }, { &host, blockSize, &transportA }, { &host, 7, &transportA },
                             { &host, blockSize, &transportB }, { &other, blockSize, &transportB }, { &other, 1, nullptr },
                             { &host, blockSize, &transportA } };
    int block = 0;

    for (auto const& b : blocks)
    {
        // The trace shows the index from 0, but the increment makes block 1-based in the rest of
        // the body, so the first fill value is 1 and not 0.
        SCOPED_TRACE (block++);
        auto& buffers = *b.buffers;
        std::fill (buffers.inputs[0].begin(), buffers.inputs[0].end(), static_cast<float> (block));
        // Called directly in order to choose the length and the user data of each block.
        runtime.process (buffers.inputPointers.data(), buffers.inputPointers.size(), buffers.outputPointers.data(),
                         buffers.outputPointers.size(), b.numSamples, b.userData);

        for (int id : { 2, 3 })
        {
            EXPECT_EQ (probe (runtime, id).lastNumSamples, b.numSamples) << id;
            EXPECT_EQ (probe (runtime, id).lastUserData, b.userData) << id;
        }

        // Probe 2 has no children, so it must see the pointers of the current host block,
        // including after the switch to the other buffers.
        EXPECT_EQ (probe (runtime, 2).lastInputs, buffers.inputPointers.data());
        EXPECT_EQ (probe (runtime, 2).lastNumInputs, buffers.inputPointers.size());
        EXPECT_EQ (probe (runtime, 3).lastNumInputs, 1u);

        // From the second block on the fade-in is complete: every input channel is summed.
        if (block > 1)
        {
            for (std::size_t i = 0; i < b.numSamples; ++i)
                ASSERT_EQ (buffers.outputs[0][i], static_cast<float> (block)) << "sample " << i;
        }
    }
}

TEST_F (RenderLoop, EveryHostChannelTakesPartWhetherOrNotTheBlockIsSplit)
{
    // Probe 2 sums every host input; root 1 plays it on host output 99 of 100.
    constexpr std::size_t numChannels = 100;
    // Only root 1 is placed on output 99, the highest of the 100 channels.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 99], [3, 1, "fadeInMs", 0],
                                   [0, 2, "probe"], [2, 1, 2, 0], [4, [1]], [5]])"),
               0);

    // One block rendered whole and one split into parts: all 100 channels must get through in both
    // cases.
    for (std::size_t numSamples : { std::size_t { blockSize }, std::size_t { blockSize * 3 + 17 } })
    {
        SCOPED_TRACE (numSamples);
        HostBuffers wide (numSamples, numChannels, numChannels);
        // Of all inputs only 98 carries a signal, so the 0.25 on output 99 appears only if that
        // channel reaches the probe.
        std::fill (wide.inputs[98].begin(), wide.inputs[98].end(), 0.25f);
        wide.render (runtime); // the instant fade-in reaches 1 after the first sample
        wide.render (runtime);

        EXPECT_EQ (probe (runtime, 2).lastNumInputs, numChannels);
        for (std::size_t i = 0; i < numSamples; ++i)
            ASSERT_EQ (wide.outputs[99][i], 0.25f) << "sample " << i;
    }
}

TEST_F (RenderLoop, AFullQueueStillDeliversTheNewestCommitNext)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [2, 1, 2, 0],
                                   [4, [1]], [5]])"),
               0);
    host.render (runtime);

    // 40 commits while the audio thread does not run, each with a new leaf value.
    for (int i = 1; i <= 40; ++i)
    {
        auto const leaf = 100 + i;
        auto const batch = "[[0, " + std::to_string (leaf) + R"(, "probe"], [3, )" + std::to_string (leaf) + R"(, "value", )"
                           + std::to_string (i) + "], [2, 1, " + std::to_string (leaf) + ", 0], [4, [1]], [5]]";
        // Every commit adds one more child to root 1 and so holds the leaves of all commits before
        // it.
        ASSERT_EQ (applyBatch (runtime, batch), 0) << i;
    }

    // Nodes of commits not yet on the audio thread survive gc.
    auto const removed = runtime.gc();
    // Leaf 140 exists only in the newest commit, which did not fit into the full queue, so gc must
    // know about that one too.
    EXPECT_FALSE (removed.contains (140));
    EXPECT_FALSE (removed.contains (2));

    host.render (runtime);
    auto const* sequence = runtime.getCurrentSequence();
    ASSERT_NE (sequence, nullptr);
    // Probe 2, the 40 leaves and the root. Node 2 is at index 0 and leaf 101 at index 1, which
    // puts 140 at index 40 and root 1 at 41.
    EXPECT_EQ (nodeOrder (sequence->roots[0]).size(), 42u);
    EXPECT_EQ (nodeOrder (sequence->roots[0])[40], 140);
    EXPECT_EQ (runtime.numPendingSequences(), 0u);

    // Later renders never fall back to an older commit, and new commits arrive as usual.
    renderBlocks (2);
    // Comparing pointers shows that the very same sequence stays current, not an equal one.
    EXPECT_EQ (runtime.getCurrentSequence(), sequence);
    ASSERT_EQ (applyBatch (runtime, R"([[0, 200, "probe"], [2, 1, 200, 0], [4, [1]], [5]])"), 0);
    host.render (runtime);
    EXPECT_EQ (nodeOrder (runtime.getCurrentSequence()->roots[0]).size(), 43u);
}

TEST_F (RenderLoop, CommitsKeepArrivingInOrderWhileTheQueueOverflowsRepeatedly)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [2, 1, 2, 0]])"), 0);
    int32_t nextLeaf = 1000;

    for (int round = 0; round < 5; ++round)
    {
        // 35 to 39 commits per round, each time more than the queue holds, so every round
        // overflows and has to recover before the next.
        for (int i = 0; i < 35 + round; ++i)
        {
            auto const leaf = std::to_string (nextLeaf++);
            ASSERT_EQ (applyBatch (runtime, "[[0, " + leaf + R"(, "probe"], [2, 1, )" + leaf + ", 0], [4, [1]], [5]]"), 0);
        }

        host.render (runtime);
        auto const nodes = nodeOrder (runtime.getCurrentSequence()->roots[0]);
        // The root is last, so the entry before it is the leaf added by the newest commit.
        EXPECT_EQ (nodes[nodes.size() - 2], nextLeaf - 1) << round;
        runtime.gc();
    }
}

//==============================================================================
TEST_F (GarbageCollection, RemovesNodesNoSequenceHoldsAndTheirParentEdges)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 7, "probe"], [0, 8, "probe"],
                                   [2, 7, 8, 0], [2, 1, 7, 0], [2, 1, 8, 0], [4, [1]], [5]])"),
               0);
    host.render (runtime);

    // Nodes of the current sequence stay; so do those of a queued one.
    EXPECT_TRUE (runtime.gc().empty());
    ASSERT_EQ (applyBatch (runtime, R"([[0, 9, "probe"], [2, 1, 9, 0], [4, [1]], [5]])"), 0);
    EXPECT_TRUE (runtime.gc().empty());

    // Replace the graph by one without 7: root 2 reads only 8.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 2, "root"], [3, 2, "channel", 0], [2, 2, 8, 0], [3, 1, "fadeOutMs", 0],
                                   [4, [2]], [5]])"),
               0);
    host.render (runtime);
    host.render (runtime);
    // The previous commit still carried root 1 as a fading root. Only a sequence built after it
    // fell silent leaves it out and with it the last hold on nodes 1, 7 and 9.
    ASSERT_EQ (applyBatch (runtime, R"([[4, [2]], [5]])"), 0);
    host.render (runtime);

    // Node 8 was a child of 1 and 7 as well, but root 2 still reads it, so it stays.
    EXPECT_EQ (runtime.gc(), (std::set<int32_t> { 1, 7, 9 }));
    EXPECT_TRUE (runtime.gc().empty());

    auto const& parentsOf8 = runtime.getNodeTable().at (8).parents;
    // The edges from 1 and 7 must be gone along with those nodes, or node 8 would go on naming
    // parents that no longer exist.
    ASSERT_EQ (parentsOf8.size(), 1u);
    EXPECT_EQ (parentsOf8[0].destination, 2);

    // A collected id is free again.
    EXPECT_EQ (applyBatch (runtime, R"([[0, 7, "sin"]])"), 0);
}

TEST_F (GarbageCollection, PruneKeepsResourcesANodeHolds)
{
    auto& resources = runtime.getSharedResources();
    std::vector<float> impulse { 1.0f, 0.5f, 0.25f };
    resources.add ("ir.wav:0", std::make_shared<elem::AudioBufferResource> (impulse.data(), impulse.size()));
    resources.add ("empty", nullptr);

    // Setting the name makes the tapIn create the resource and hold on to it.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "tapIn"], [3, 1, "name", "feedback"]])"), 0);
    ASSERT_TRUE (resources.has ("feedback"));

    runtime.pruneSharedResources();
    // Only the map owned this one, so it is dropped. The null entry owns nothing to release and is
    // kept.
    EXPECT_FALSE (resources.has ("ir.wav:0"));
    EXPECT_TRUE (resources.has ("feedback"));
    EXPECT_TRUE (resources.has ("empty"));
}

// A graph with a node reading the host inputs on two output channels, a child shared by two roots
// and host blocks shorter and longer than the block size renders the samples it always rendered:
// FNV-1a of every output sample of each round of three host blocks.
TEST_F (RenderLoop, RendersTheStoredSamplesOfAMixedGraph)
{
    // A phasor driven at 220 feeds the sin, which is multiplied by output 1 of probe 10 and goes
    // through the pole. Root 1 plays the pole's output plus output 0 of the probe, and root 2
    // plays the same pole output at half level.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "root"], [3, 2, "channel", 1],
                                   [0, 10, "probe"], [3, 10, "value", 0.25],
                                   [0, 11, "const"], [3, 11, "value", 220], [0, 12, "phasor"], [2, 12, 11, 0],
                                   [0, 13, "sin"], [2, 13, 12, 0], [0, 14, "mul"], [2, 14, 13, 0], [2, 14, 10, 1],
                                   [0, 16, "const"], [3, 16, "value", 0.9], [0, 15, "pole"], [2, 15, 16, 0], [2, 15, 14, 0],
                                   [0, 17, "add"], [2, 17, 15, 0], [2, 17, 10, 0], [2, 1, 17, 0],
                                   [0, 18, "const"], [3, 18, "value", 0.5], [0, 19, "mul"], [2, 19, 15, 0], [2, 19, 18, 0],
                                   [2, 2, 19, 0], [4, [1, 2]], [5]])"),
               0);

    std::vector<HostBuffers> hosts;
    for (std::size_t n : { 64u, 100u, 17u })
        hosts.emplace_back (n);

    // Folds the four bytes of each sample into the hash, lowest byte first by shifting, so the
    // result does not depend on the machine's byte order. Working on bits makes the smallest
    // change in one sample visible. The hash passed in allows chaining over several buffers.
    auto const fnv1a = [] (uint64_t hash, std::vector<float> const& samples) {
        for (auto const sample : samples)
        {
            uint32_t bits = 0;
            std::memcpy (&bits, &sample, sizeof (bits));
            for (int byte = 0; byte < 4; ++byte)
                hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 0x100000001b3ull;
        }
        return hash;
    };

    uint32_t noise = 1;
    std::vector<uint64_t> hashes;

    for (int round = 0; round < 8; ++round)
    {
        // Restarted in every round, so the first hash that differs tells in which round the output
        // changed. The noise and the node states run on.
        uint64_t hash = 0xcbf29ce484222325ull;

        for (auto& h : hosts)
        {
            for (auto& ch : h.inputs)
                for (auto& sample : ch)
                {
                    // Unsigned arithmetic wraps without undefined behaviour, so the fixed seed
                    // gives the same noise on every run.
                    noise = noise * 1664525u + 1013904223u;
                    // The upper 24 bits fit a float exactly; dividing by 2^24 and subtracting 0.5
                    // gives values from -0.5 up to just below 0.5.
                    sample = static_cast<float> (noise >> 8) / 16777216.0f - 0.5f;
                }

            h.fillOutputs (0.0f);
            h.render (runtime);
            // Output 0 first, then output 1: the stored hashes depend on this order and on that of
            // the hosts.
            hash = fnv1a (fnv1a (hash, h.outputs[0]), h.outputs[1]);
        }

        hashes.push_back (hash);
    }

    // One hash per round. They match only bit-identical output, so even a reordered floating-point
    // sum can change them.
    std::vector<uint64_t> const stored { 0xd77ef2cfc2190498ull, 0x00ea32ca5d1283b4ull, 0x42872a6ba031cf55ull, 0xf0e1b6480c5ebafcull,
                                         0xc5b4545a97e6e088ull, 0xbc3a5c3e984932d5ull, 0xfb919a6bfff4aec6ull, 0xa6e47d4122a479a5ull };
    EXPECT_EQ (hashes, stored);
}
