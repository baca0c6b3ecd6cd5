/*
 * Tests the delay nodes by sending impulses and short sequences through them and looking at where
 * the samples come out again. Two helpers do most of the work: one builds an impulse, the other
 * reduces an output to its nonzero samples, so an expected result is a short list of positions and
 * values. Several tests render one node more than once, since the delay line has to survive block
 * borders and has to be silent after its size is set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graph/Value.h"
#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::NodeRig;
using elem::js::Value;

// The position must be below numSamples, because the index is not checked.
Channel impulse (std::size_t numSamples, std::size_t at = 0)
{
    Channel x (numSamples, 0.0f);
    x[at] = 1.0f;
    return x;
}

// The samples where the channel is not 0, with their values.
std::vector<std::pair<std::size_t, float>> nonZero (Channel const& x)
{
    std::vector<std::pair<std::size_t, float>> found;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            found.emplace_back (i, x[i]);
    return found;
}

// One row for the variable delay; delay and feedback are held constant over the whole render.
struct DelayCase
{
    char const* name;
    double size;
    float delay;
    float feedback;
    std::vector<std::pair<std::size_t, float>> expected; // of an impulse at sample 0
};

TEST (VariableDelayNode, DelaysAnImpulseWithInterpolationAndFeedback)
{
    // A delay of 2.5 splits the impulse evenly between samples 2 and 3. With a delay of 4 and a
    // feedback of 0.5 the echoes halve every four samples: 1, 0.5, 0.25, 0.125. At a feedback of
    // -3, limited to -1, they keep their level and change sign each time.
    DelayCase const cases[] {
        { "whole samples", 8, 3, 0, { { 3, 1.0f } } },
        { "between two samples", 8, 2.5f, 0, { { 2, 0.5f }, { 3, 0.5f } } },
        { "above the size: exactly the size", 8, 100, 0, { { 8, 1.0f } } },
        { "zero passes through", 8, 0, 0.9f, { { 0, 1.0f } } },
        { "at or below epsilon passes through", 8, 1e-8f, 0.9f, { { 0, 1.0f } } },
        { "negative passes through", 8, -2, 0.9f, { { 0, 1.0f } } },
        { "size 0 passes through", 0, 3, 0.9f, { { 0, 1.0f } } },
        { "feedback", 8, 4, 0.5f, { { 4, 1.0f }, { 8, 0.5f }, { 12, 0.25f }, { 16, 0.125f } } },
        { "feedback clamped to 1", 8, 4, 3, { { 4, 1.0f }, { 8, 1.0f }, { 12, 1.0f }, { 16, 1.0f } } },
        { "feedback clamped to -1", 8, 4, -3, { { 4, 1.0f }, { 8, -1.0f }, { 12, 1.0f }, { 16, -1.0f } } },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        auto node = rig.make ("delay");
        ASSERT_EQ (node->setProperty ("size", Value (c.size)), 0) << c.name;
        // The inputs are delay, feedback and signal, in this order. 18 samples are enough for the
        // echo at 16 and end before the next one at 20.
        auto const out = NodeRig::render (*node, { Channel (18, c.delay), Channel (18, c.feedback), impulse (18) });
        EXPECT_EQ (nonZero (out), c.expected) << c.name;
    }
}

TEST (VariableDelayNode, StartsWithALineOfOneBlock)
{
    NodeRig rig;
    auto node = rig.make ("delay");
    // The fallback is an empty Value, so the comparison fails if the node does not report a size
    // of its own.
    EXPECT_EQ (node->getPropertyWithDefault ("size", Value()), Value (NodeRig::blockSize));

    // A delay of 1000 is limited to the line's length, so the impulse at sample 0 comes out 64
    // samples later, as the first sample of the second block.
    auto const first = NodeRig::render (*node, { Channel (64, 1000), Channel (64, 0), impulse (64) });
    auto const second = NodeRig::render (*node, { Channel (64, 1000), Channel (64, 0), Channel (64, 0) });
    EXPECT_TRUE (nonZero (first).empty());
    EXPECT_EQ (nonZero (second), (std::vector<std::pair<std::size_t, float>> { { 0, 1.0f } }));
}

TEST (VariableDelayNode, PassingThroughStillFillsTheLine)
{
    NodeRig rig;
    auto node = rig.make ("delay");
    ASSERT_EQ (node->setProperty ("size", Value (8)), 0);

    // a delay of 0 writes the signal, without feedback, then a delay of 4 reads it back
    EXPECT_EQ (NodeRig::render (*node, { Channel (4, 0), Channel (4, 1), { 1, 2, 3, 4 } }), (Channel { 1, 2, 3, 4 }));
    // The four samples written before sit exactly 4 back. They return unchanged although the
    // feedback was 1 in the first render, so nothing was added to them.
    EXPECT_EQ (NodeRig::render (*node, { Channel (4, 4), Channel (4, 0), Channel (4, 0) }), (Channel { 1, 2, 3, 4 }));
}

TEST (VariableDelayNode, ANewSizeStartsFromSilenceAndTheNewestWins)
{
    NodeRig rig;
    auto node = rig.make ("delay");
    ASSERT_EQ (node->setProperty ("size", Value (8)), 0);
    // Fills the line with ones, so that anything left over after the size changes would be audible
    // in the output.
    NodeRig::render (*node, { Channel (8, 0), Channel (8, 0), Channel (8, 1) });

    // Both sizes are set before the next render, so the node must use the second one alone.
    ASSERT_EQ (node->setProperty ("size", Value (16)), 0);
    ASSERT_EQ (node->setProperty ("size", Value (4)), 0);
    // the line is 4 long and silent: a delay of 100 reads 4 back
    auto const out = NodeRig::render (*node, { Channel (8, 100), Channel (8, 0), impulse (8) });
    // Old ones would show up at samples 0 to 3; the single entry at 4 proves both the length and
    // the silence.
    EXPECT_EQ (nonZero (out), (std::vector<std::pair<std::size_t, float>> { { 4, 1.0f } }));
}

//==============================================================================
TEST (SampleDelayNode, DelaysByOneBlockAfterCreation)
{
    NodeRig rig;
    auto node = rig.make ("sdelay");
    EXPECT_EQ (node->getPropertyWithDefault ("size", Value()), Value (NodeRig::blockSize));

    // The impulse at sample 3 is due at 3 + 64 = 67, which is sample 3 of the next block.
    EXPECT_TRUE (nonZero (NodeRig::render (*node, { impulse (64, 3) })).empty());
    EXPECT_EQ (nonZero (NodeRig::render (*node, { Channel (64, 0) })), (std::vector<std::pair<std::size_t, float>> { { 3, 1.0f } }));
}

struct SampleDelayCase
{
    double size;
    std::size_t expectedAt; // of an impulse at sample 10 of the first of three 64-sample blocks
};

TEST (SampleDelayNode, DelaysByWholeSamplesAcrossBlocks)
{
    // The fraction of a size is cut off, not rounded: 100.9 delays by 100, from sample 10 to 110.
    // The sizes 60, 100.9 and 150 carry the impulse over one or two block borders.
    SampleDelayCase const cases[] { { 0, 10 }, { 1, 11 }, { 5, 15 }, { 60, 70 }, { 100.9, 110 }, { 150, 160 } };
    NodeRig rig;

    for (auto const& c : cases)
    {
        auto node = rig.make ("sdelay");
        ASSERT_EQ (node->setProperty ("size", Value (c.size)), 0);

        // The three blocks are joined, so positions count from the start of the first one.
        Channel out;
        for (int block = 0; block < 3; ++block)
        {
            auto const y = NodeRig::render (*node, { block == 0 ? impulse (64, 10) : Channel (64, 0) });
            out.insert (out.end(), y.begin(), y.end());
        }

        EXPECT_EQ (nonZero (out), (std::vector<std::pair<std::size_t, float>> { { c.expectedAt, 1.0f } })) << c.size;
    }
}

TEST (SampleDelayNode, ANewSizeStartsFromSilence)
{
    NodeRig rig;
    auto node = rig.make ("sdelay");
    ASSERT_EQ (node->setProperty ("size", Value (10)), 0);
    NodeRig::render (*node, { Channel (64, 1) });

    // Setting the same size again also clears the line. Had the earlier ones been kept, out[9]
    // would be 1 instead of 0.
    ASSERT_EQ (node->setProperty ("size", Value (10)), 0);
    auto const out = NodeRig::render (*node, { Channel (64, 1) });
    EXPECT_EQ (out[9], 0.0f);
    EXPECT_EQ (out[10], 1.0f);
}

TEST (SingleSampleDelayNode, OutputsThePreviousSample)
{
    NodeRig rig;
    auto node = rig.make ("z");
    EXPECT_EQ (NodeRig::render (*node, { { 1, 2, 3 } }), (Channel { 0, 1, 2 }));
    // The 3 that ended the previous block is the stored sample and comes out first here.
    EXPECT_EQ (NodeRig::render (*node, { { 4 } }), (Channel { 3 }));
}
} // namespace
