/*
 * Runs unary graph nodes through a rig and compares their output with expected samples. A table of
 * inputs and results drives the value checks, and the other tests cover what surrounds the
 * function: no input, a second input, a second output channel. The rig makes a node from its type
 * name, and a static render function then feeds it and returns what it wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::NodeRig;
using vorn::test::sameSample;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The silence test goes through these names; the value table below is a separate list, so a new
// type needs an entry in both.
std::vector<std::string> const unaryTypes { "sin", "cos", "tan", "tanh", "asinh", "ln", "log", "log2",
                                            "ceil", "floor", "round", "sqrt", "exp", "abs" };

struct UnaryCase
{
    // The "round" rows take halves away from zero: 2.5 gives 3 and -0.5 gives -1. 0.49999997 must
    // give 0, where floor (x + 0.5) would give 1, since that sum rounds up to 1 in single
    // precision.
    char const* type;
    float x;
    float expected;
    float tolerance; // 0: exact, sign of zero included
};

// Each type maps to its own function ("log" is base 10, "ln" natural), with the special values
// of the single-precision functions passed through unguarded.
UnaryCase const unaryCases[] {
    { "sin", std::numbers::pi_v<float> / 2, 1.0f, 1e-6f },
    { "sin", 0.0f, 0.0f, 0 },
    { "cos", 0.0f, 1.0f, 0 },
    { "cos", std::numbers::pi_v<float>, -1.0f, 1e-6f },
    { "tan", std::numbers::pi_v<float> / 4, 1.0f, 1e-6f },
    { "tanh", 1.0f, 0.7615942f, 1e-6f },
    { "tanh", -inf, -1.0f, 0 },
    { "asinh", 1.0f, 0.8813736f, 1e-6f },
    { "ln", std::numbers::e_v<float>, 1.0f, 1e-6f },
    { "ln", 0.0f, -inf, 0 },
    { "ln", -1.0f, nan, 0 },
    { "log", 1000.0f, 3.0f, 1e-6f },
    { "log", 0.0f, -inf, 0 },
    { "log", -1.0f, nan, 0 },
    { "log2", 8.0f, 3.0f, 0 },
    { "log2", 0.0f, -inf, 0 },
    { "ceil", 1.2f, 2.0f, 0 },
    { "ceil", -1.2f, -1.0f, 0 },
    { "floor", 1.8f, 1.0f, 0 },
    { "floor", -1.2f, -2.0f, 0 },
    { "round", 0.5f, 1.0f, 0 },
    { "round", -0.5f, -1.0f, 0 },
    { "round", 2.5f, 3.0f, 0 },
    { "round", 0.49999997f, 0.0f, 0 },
    { "round", -2.4f, -2.0f, 0 },
    { "sqrt", 9.0f, 3.0f, 0 },
    { "sqrt", -1.0f, nan, 0 },
    { "sqrt", inf, inf, 0 },
    { "exp", 1.0f, std::numbers::e_v<float>, 1e-6f },
    { "exp", -inf, 0.0f, 0 },
    { "abs", -3.5f, 3.5f, 0 },
    { "abs", -0.0f, 0.0f, 0 },
    { "abs", -inf, inf, 0 },
    { "sin", nan, nan, 0 },
    { "floor", inf, inf, 0 },
};

TEST (UnaryOperationNode, AppliesItsFunctionToEverySampleOfInputZero)
{
    NodeRig rig;

    for (auto const& c : unaryCases)
    {
        auto node = rig.make (c.type);
        auto const out = NodeRig::render (*node, { Channel (5, c.x) });

        for (auto y : out)
        {
            // NaN and infinite results need tolerance 0: NaN - NaN and inf - inf are both NaN,
            // which EXPECT_NEAR accepts at no tolerance.
            if (c.tolerance > 0)
                EXPECT_NEAR (y, c.expected, c.tolerance) << c.type << "(" << c.x << ")";
            else
                EXPECT_TRUE (sameSample (y, c.expected)) << c.type << "(" << c.x << ") gave " << y << ", expected " << c.expected;
        }
    }
}

TEST (UnaryOperationNode, MapsEachSampleOnItsOwn)
{
    NodeRig rig;
    auto node = rig.make ("floor");

    EXPECT_EQ (NodeRig::render (*node, { { 0.5f, -0.5f, 2.9f, -7.1f } }), (Channel { 0.0f, -1.0f, 2.0f, -8.0f }));
}

TEST (UnaryOperationNode, WithoutInputsWritesSilence)
{
    NodeRig rig;

    for (auto const& type : unaryTypes)
    {
        auto node = rig.make (type);
        // cos and exp give 1 at 0 and ln gives -inf, so zeros here mean that the function is not
        // applied to an assumed input of 0.
        EXPECT_EQ (NodeRig::render (*node, {}, 8), Channel (8, 0.0f)) << type;
    }
}

TEST (UnaryOperationNode, IgnoresFurtherInputsAndWritesOnlyChannelZero)
{
    NodeRig rig;
    auto node = rig.make ("abs");
    auto const out = NodeRig::renderChannels (*node, { Channel (4, -2.0f), Channel (4, 5.0f) });

    EXPECT_EQ (out[0], Channel (4, 2.0f));
    EXPECT_EQ (out[1], Channel (4, NodeRig::untouched));
}
} // namespace
