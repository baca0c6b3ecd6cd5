/*
 * Renders control nodes through the shared test rig and compares the samples, mostly exactly. The
 * table test builds a fresh node for each case and renders one block. The other tests keep a node
 * over several renders, because counts, sums, the armed state and the random sequence carry on
 * from one call to the next. The order of the render, setProperty and reset calls is therefore
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "graph/Value.h"
#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::NodeRig;
using elem::js::Value;

// As a sample NaN counts as not high: for 0.99999994, 1, nan, 1 the counter gives 0, 1, then falls
// to 0 and starts over at 0.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct SignalCase
{
    char const* name;
    char const* type;
    // One channel per node input, in input order. For accum and maxhold the second channel
    // restarts the node, for latch it holds the value to take.
    Channels inputs;
    Channel expected;
};

// One block from a fresh node.
TEST (ControlNodes, FollowTheirEdgeAndLevelRules)
{
    SignalCase const cases[] {
        { "counter counts high samples", "counter", { { 1, 1, 1, 0, 1 } }, { 0, 1, 2, 0, 0 } },
        { "counter: 2 is high, 0.5 is not", "counter", { { 2, 2, 0.5f, 1, 1 } }, { 0, 1, 0, 0, 1 } },
        { "counter: just under one is high", "counter", { { 0.99999994f, 1, nan, 1 } }, { 0, 1, 0, 0 } },
        { "accum sums and restarts on an increase", "accum", { { 1, 1, 1 }, { 0, 0, 1 } }, { 1, 2, 1 } },
        { "accum: a steady reset does not restart", "accum", { { 1, 1, 1, 1 }, { 1, 1, 1, 2 } }, { 1, 2, 3, 1 } },
        { "latch takes input 1 on edges from zero", "latch", { { 0, 0.5f, 0.5f, 0, 1 }, { 10, 11, 12, 13, 14 } }, { 0, 11, 11, 11, 14 } },
        { "latch: -1 to 1 is no edge", "latch", { { -1, 1 }, { 5, 6 } }, { 0, 0 } },
        { "latch: high on the first sample latches", "latch", { { 1, 1 }, { 5, 6 } }, { 5, 5 } },
        { "maxhold keeps the signed maximum", "maxhold", { { -1, 3, 2, 5, -7 }, { 0, 0, 0, 0, 0 } }, { 0, 3, 3, 5, 5 } },
        { "maxhold restarts on an increase", "maxhold", { { 4, 2, 1, 3 }, { 0, 1, 1, 2 } }, { 4, 2, 2, 3 } },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        // A new node per case, so no count or held value leaks into the next row.
        auto node = rig.make (c.type);
        EXPECT_EQ (NodeRig::render (*node, c.inputs), c.expected) << c.name;
    }
}

TEST (ControlNodes, KeepTheirStateAcrossBlocksAndClearItOnReset)
{
    NodeRig rig;
    auto counter = rig.make ("counter");
    auto accum = rig.make ("accum");

    NodeRig::render (*counter, { { 1, 1 } });
    NodeRig::render (*accum, { { 1, 1 }, { 0, 0 } });
    // The first block ended at 1 for the counter and at 2 for the sum, so one more high sample
    // gives 2 and 3.
    EXPECT_EQ (NodeRig::render (*counter, { { 1 } }), (Channel { 2 }));
    EXPECT_EQ (NodeRig::render (*accum, { { 1 }, { 0 } }), (Channel { 3 }));

    counter->reset();
    accum->reset();

    // After a reset both answer like new nodes: the counter starts at 0, while the sum already
    // includes its first sample.
    EXPECT_EQ (NodeRig::render (*counter, { { 1 } }), (Channel { 0 }));
    EXPECT_EQ (NodeRig::render (*accum, { { 1 }, { 0 } }), (Channel { 1 }));
}

TEST (MaxHold, HoldsForTheHoldTimeAtTheSampleRate)
{
    NodeRig rig;
    auto node = rig.make ("maxhold"); // 48 kHz
    // The hold time is in milliseconds: 1 ms at 48 kHz is 48 samples, so the peak at sample 0
    // fills samples 0 to 47.
    ASSERT_EQ (node->setProperty ("hold", Value (1)), 0);

    Channel x (60, 0.5f);
    x[0] = 1.0f;
    auto const out = NodeRig::render (*node, { x, Channel (x.size(), 0.0f) });

    for (std::size_t i = 0; i < 48; ++i)
        EXPECT_EQ (out[i], 1.0f) << i;

    // When the hold runs out, the output falls to the current input of 0.5, not to 0.
    EXPECT_EQ (out[48], 0.5f);
    EXPECT_EQ (out[59], 0.5f);
}

TEST (OnceNode, PassesOneRampAfterEachArming)
{
    NodeRig rig;
    auto node = rig.make ("once");
    Channel const ramp { 0.1f, 0.2f, 0.3f };

    EXPECT_EQ (NodeRig::render (*node, { ramp }), Channel (3, 0.0f)) << "starts disarmed";

    ASSERT_EQ (node->setProperty ("arm", Value (true)), 0);
    // opens on the first increase, closes on the decrease, and within the armed block opens again
    EXPECT_EQ (NodeRig::render (*node, { { 0.4f, 0.5f, 0.2f, 0.3f } }), (Channel { 0.4f, 0.5f, 0, 0.3f }));
    // a later ramp begins with a decrease and is not passed without a new arming
    EXPECT_EQ (NodeRig::render (*node, { ramp }), Channel (3, 0.0f));
    EXPECT_EQ (NodeRig::render (*node, { ramp }), Channel (3, 0.0f));

    // "arm" false does not disarm an armed node
    ASSERT_EQ (node->setProperty ("arm", Value (true)), 0);
    ASSERT_EQ (node->setProperty ("arm", Value (false)), 0);
    // The step from 0 to 0.6 is the increase that opens the node, so the first sample stays 0.
    EXPECT_EQ (NodeRig::render (*node, { { 0.0f, 0.6f, 0.7f } }), (Channel { 0, 0.6f, 0.7f }));
}

TEST (UniformRandomNoiseNode, SeedGivesARepeatableSequence)
{
    NodeRig rig;
    auto a = rig.make ("rand");
    auto b = rig.make ("rand");
    ASSERT_EQ (a->setProperty ("seed", Value (0)), 0);
    ASSERT_EQ (b->setProperty ("seed", Value (0)), 0);

    auto const first = NodeRig::render (*a, {}, 512);
    // Pins the sequence itself; two nodes that merely agree with each other would also pass with a
    // different generator.
    EXPECT_EQ (first[0], 38.0f / 32767.0f);
    EXPECT_EQ (NodeRig::render (*b, {}, 512), first);

    // carries on across blocks, in [0, 1]
    auto const second = NodeRig::render (*a, {}, 512);
    EXPECT_NE (second, first);

    for (auto y : second)
    {
        EXPECT_GE (y, 0.0f);
        EXPECT_LE (y, 1.0f);
    }

    // the low 32 bits of the seed: 2^32 is seed 0 again
    ASSERT_EQ (b->setProperty ("seed", Value (4294967296.0)), 0);
    // Setting the seed also restarts the sequence, as this node has already rendered 512 samples.
    EXPECT_EQ (NodeRig::render (*b, {}, 512), first);
}
} // namespace
