/*
 * Checks the two-input operations against a table of operand pairs, then the rules they share
 * about inputs and outputs. Input 0 is the left operand and input 1 the right one, samples are
 * paired by index, and comparisons and logic answer with 1 or 0.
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

std::vector<std::string> const binaryTypes { "le", "leq", "ge", "geq", "pow", "eq", "and", "or" };

struct BinaryCase
{
    char const* type;
    float a;
    float b;
    float expected;
};

// The tolerance of eq includes epsilon itself: 1.0000001f is the float one epsilon above 1 and
// counts as equal, 1.0000002f is two epsilons above and does not. In pow a NaN exponent is treated
// like a fractional one, so a base of -2 gives 0 while a base of 2 gives NaN.
BinaryCase const binaryCases[] {
    // strict and non-strict comparisons
    { "le", 1, 1, 0 },
    { "le", 1, 2, 1 },
    { "leq", 1, 1, 1 },
    { "leq", 2, 1, 0 },
    { "ge", 1, 1, 0 },
    { "ge", 2, 1, 1 },
    { "geq", 1, 1, 1 },
    { "geq", 1, 2, 0 },
    // a NaN operand makes every comparison false
    { "le", nan, 1, 0 },
    { "leq", 1, nan, 0 },
    { "ge", nan, 1, 0 },
    { "geq", nan, nan, 0 },
    { "eq", nan, nan, 0 },
    // eq: an absolute tolerance of epsilon, whatever the magnitude
    { "eq", 1.0f, 1.0000001f, 1 },
    { "eq", 1.0f, 1.0000002f, 0 },
    { "eq", 0.0f, 1e-8f, 1 },
    { "eq", 1000.0f, 1000.001f, 0 },
    { "eq", -3.0f, -3.0f, 1 },
    // and / or: only values within epsilon of 1 are true
    { "and", 1.0f, 0.99999994f, 1 },
    { "and", 1, 1, 1 },
    { "and", 1, 2, 0 },
    { "and", 1, 0.5f, 0 },
    { "and", -1, -1, 0 },
    { "and", nan, 1, 0 },
    { "or", 0, 1, 1 },
    { "or", 2, 3, 0 },
    { "or", 0, 0, 0 },
    { "or", nan, 1, 1 },
    { "or", 1, nan, 1 },
    { "or", nan, 0, 0 },
    // pow: a negative base with a fractional exponent gives 0
    { "pow", -8.0f, 1.0f / 3.0f, 0 },
    { "pow", -2, 3, -8 },
    { "pow", -2, 2, 4 },
    { "pow", 0, -1, inf },
    { "pow", 2, 10, 1024 },
    { "pow", -2, nan, 0 },
    { "pow", 2, nan, nan },
    { "pow", 9, 0.5f, 3 },
};

TEST (BinaryOperationNode, CombinesInputsZeroAndOne)
{
    NodeRig rig;

    for (auto const& c : binaryCases)
    {
        auto node = rig.make (c.type);
        auto const out = NodeRig::render (*node, { Channel (3, c.a), Channel (3, c.b) });

        // The row for pow (2, NaN) expects NaN, which never compares equal to itself, so a plain
        // EXPECT_EQ would fail on the right result.
        for (auto y : out)
            EXPECT_TRUE (sameSample (y, c.expected)) << c.type << "(" << c.a << ", " << c.b << ") gave " << y;
    }
}

TEST (BinaryOperationNode, PowOfTwoAndAHalfIsTheSquareRootOfTwo)
{
    NodeRig rig;
    auto node = rig.make ("pow");

    EXPECT_FLOAT_EQ (NodeRig::render (*node, { { 2.0f }, { 0.5f } })[0], std::numbers::sqrt2_v<float>);
}

TEST (BinaryOperationNode, PairsSamplesOneByOne)
{
    NodeRig rig;
    auto node = rig.make ("le");

    EXPECT_EQ (NodeRig::render (*node, { { 0, 1, 2, 3 }, { 2, 2, 2, 2 } }), (Channel { 1, 1, 0, 0 }));
}

TEST (BinaryOperationNode, WithFewerThanTwoInputsWritesSilence)
{
    NodeRig rig;

    for (auto const& type : binaryTypes)
    {
        auto node = rig.make (type);
        // The lone input holds ones, so a node that passed it through instead of writing silence
        // would be noticed.
        EXPECT_EQ (NodeRig::render (*node, { Channel (4, 1.0f) }), Channel (4, 0.0f)) << type << " with one input";
        EXPECT_EQ (NodeRig::render (*node, {}, 4), Channel (4, 0.0f)) << type << " without inputs";
    }
}

TEST (BinaryOperationNode, IgnoresAThirdInputAndWritesOnlyChannelZero)
{
    NodeRig rig;
    auto node = rig.make ("geq");
    // 2 >= 1 gives 1. Had the 100 been folded in as a further operand, 1 >= 100 would have turned
    // the result to 0.
    auto const out = NodeRig::renderChannels (*node, { Channel (4, 2.0f), Channel (4, 1.0f), Channel (4, 100.0f) });

    EXPECT_EQ (out[0], Channel (4, 1.0f));
    EXPECT_EQ (out[1], Channel (4, NodeRig::untouched));
}
} // namespace
