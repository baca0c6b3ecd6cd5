/*
 * Checks the const node: a double set as value comes out as a float on output 0, whatever the
 * inputs hold. Until a value is accepted the output is 1, a refused value leaves the old one in
 * force, and a change reaches the following block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::NodeRig;
using vorn::test::sameSample;
namespace js = elem::js;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float floatMax = std::numeric_limits<float>::max();

struct ValueCase
{
    double value;
    float expected;
};

// The nearest float; beyond the float range an infinity of the same sign.
ValueCase const valueCases[] {
    { 0.0, 0.0f },
    { -0.0, -0.0f },
    { 0.1, 0.1f },
    { -42.5, -42.5f },
    { 1e39, inf },
    { -1e39, -inf },
    { 3.4028235e38, floatMax },          // above the largest float, rounds down to it
    { 0x1.fffffefffffffp+127, floatMax }, // just below half-way to 2^128
    { 0x1.ffffffp+127, inf },             // half-way: the tie goes to the even 2^128, an overflow
    { -0x1.ffffffp+127, -inf },
    { 3.4028236e38, inf },
    { std::numeric_limits<double>::max(), inf },
    { std::numeric_limits<double>::infinity(), inf },
    { 1e-50, 0.0f },
    { -1e-50, -0.0f },
};

TEST (ConstNode, OutputsItsValueAsTheNearestFloat)
{
    NodeRig rig;

    for (auto const& c : valueCases)
    {
        auto node = rig.make ("const");
        ASSERT_EQ (node->setProperty ("value", js::Value (c.value)), 0) << c.value;

        for (auto y : NodeRig::render (*node, {}, 4))
            EXPECT_TRUE (sameSample (y, c.expected)) << c.value << " gave " << y;

        // The property keeps the double as it was given, not the rounded output: after 1e39 it
        // reads 1e39 while the node plays infinity.
        EXPECT_EQ (node->getProperties().at ("value"), js::Value (c.value));
    }
}

TEST (ConstNode, OutputsOneUntilSetAndIgnoresItsInputs)
{
    NodeRig rig;
    auto node = rig.make ("const");
    auto const out = NodeRig::renderChannels (*node, { Channel (4, 9.0f), Channel (4, -3.0f) });

    EXPECT_EQ (out[0], Channel (4, 1.0f));
    EXPECT_EQ (out[1], Channel (4, NodeRig::untouched));
    // The default of 1 is not listed as a property; value appears there after it has been set.
    EXPECT_TRUE (node->getProperties().empty());
}

TEST (ConstNode, AValueOfTheWrongKindIsRefusedAndChangesNothing)
{
    NodeRig rig;
    auto node = rig.make ("const");
    ASSERT_EQ (node->setProperty ("value", js::Value (0.5)), 0);

    // No conversion takes place: true does not become 1, the string 2 is not parsed, and an array
    // that holds a single number is refused too.
    for (auto const& bad : { js::Value (true), js::Value ("2"), js::Value (js::Null {}), js::Value (js::Undefined {}),
                             js::Value (js::Array { js::Value (1) }), js::Value (js::Object {}), js::Value (js::Float32Array { 1.0f }) })
    {
        EXPECT_EQ (node->setProperty ("value", bad), 5) << bad.toString();
        EXPECT_EQ (NodeRig::render (*node, {}, 2), Channel (2, 0.5f)) << bad.toString();
        EXPECT_EQ (node->getProperties().at ("value"), js::Value (0.5)) << bad.toString();
    }
}

TEST (ConstNode, AChangedValueTakesEffectInTheNextBlock)
{
    NodeRig rig;
    auto node = rig.make ("const");

    // The first render uses the default, so the change is made to a node that has already run
    // rather than to a fresh one.
    EXPECT_EQ (NodeRig::render (*node, {}, 3), Channel (3, 1.0f));
    node->setProperty ("value", js::Value (-2));
    EXPECT_EQ (NodeRig::render (*node, {}, 3), Channel (3, -2.0f));
}
} // namespace
