/*
 * Checks the operations that fold a list of inputs into output 0, sample by sample. The running
 * result starts as input 0 and is the left operand of the following step, so sub, div and mod
 * depend on the input order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::NodeRig;
using vorn::test::sameSample;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<std::string> const reducingTypes { "add", "sub", "mul", "div", "mod", "min", "max" };

struct ReducingCase
{
    char const* type;
    std::vector<float> inputs; // one constant channel per input
    float expected;
};

// The fold runs left to right from input 0.
ReducingCase const reducingCases[] {
    { "add", { 1, 2, 3.5f }, 6.5f },
    { "sub", { 10, 3, 2 }, 5 },
    { "mul", { 2, -3, 4 }, -24 },
    { "div", { 6, 2, 3 }, 1 },
    { "div", { 1, 0 }, 0 },
    { "div", { 1, -0.0f }, 0 },
    { "div", { 1, 0, 5 }, 0 },
    { "div", { 1, nan }, nan },
    { "div", { -1, 4 }, -0.25f },
    { "mod", { 5.5f, 2 }, 1.5f },
    { "mod", { -5.5f, 2 }, -1.5f },
    { "mod", { 5.5f, -2 }, 1.5f },
    { "mod", { 1, 0 }, nan },
    { "mod", { 17, 10, 4 }, 3 },
    { "min", { 3, 1, 2 }, 1 },
    { "min", { nan, 1 }, nan },
    { "min", { 1, nan }, 1 },
    { "max", { 3, 7, 2 }, 7 },
    { "max", { nan, 1 }, nan },
    { "max", { 1, nan }, 1 },
};

TEST (BinaryReducingNode, FoldsAllInputsLeftToRight)
{
    NodeRig rig;

    // 17 mod 10 mod 4 is 7 mod 4 = 3, while grouping from the right would give 17 mod 2 = 1. A
    // zero divisor makes div give 0 and the fold goes on from there: 1, 0, 5 ends as 0 / 5 = 0. In
    // min and max the running result stays when it meets a NaN, so NaN survives as the first input
    // and is ignored as a later one.
    for (auto const& c : reducingCases)
    {
        Channels inputs;
        for (auto x : c.inputs)
            inputs.push_back (Channel (3, x));

        auto node = rig.make (c.type);
        auto const out = NodeRig::renderChannels (*node, inputs);

        for (auto y : out[0])
            EXPECT_TRUE (sameSample (y, c.expected)) << c.type << " of " << c.inputs.size() << " inputs gave " << y;

        EXPECT_EQ (out[1], Channel (3, NodeRig::untouched)) << c.type;
    }
}

TEST (BinaryReducingNode, FoldsEachSampleOnItsOwn)
{
    NodeRig rig;
    auto node = rig.make ("sub");

    // Sample 0 is 1 - 10 - 0.5 = -9.5 and sample 2 is 3 - 30 + 1 = -26.
    EXPECT_EQ (NodeRig::render (*node, { { 1, 2, 3 }, { 10, 20, 30 }, { 0.5f, 0, -1 } }), (Channel { -9.5f, -18, -26 }));
}

TEST (BinaryReducingNode, PassesOneInputThroughUnchanged)
{
    NodeRig rig;
    Channel const in { 4.0f, -2.0f, 0.0f, 0.5f };

    for (auto const& type : reducingTypes)
    {
        auto node = rig.make (type);
        EXPECT_EQ (NodeRig::render (*node, { in }), in) << type;
    }
}

TEST (BinaryReducingNode, WithoutInputsWritesSilence)
{
    NodeRig rig;

    for (auto const& type : reducingTypes)
    {
        auto node = rig.make (type);
        EXPECT_EQ (NodeRig::render (*node, {}, 6), Channel (6, 0.0f)) << type;
    }
}
} // namespace
