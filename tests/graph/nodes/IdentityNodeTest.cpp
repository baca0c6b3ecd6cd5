/*
 * Drives a node of type "in" through NodeRig and checks which of four inputs reaches the output
 * for a given "channel" property. A table pairs channel values with the input they select; the
 * tests after it cover the default, a render without inputs, refused values and changes between
 * blocks. The inputs hold distinct samples, so comparing whole vectors tells which one was played.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::NodeRig;
namespace js = elem::js;

// Four inputs, input k holding the samples k + 0.25 and k + 0.5.
Channels const fourInputs { { 0.25f, 0.5f }, { 1.25f, 1.5f }, { 2.25f, 2.5f }, { 3.25f, 3.5f } };
// Two samples long, like the inputs, since the tests compare whole vectors.
Channel const silence (2, 0.0f);

struct ChannelCase
{
    double channel;
    int selectedInput; // -1: silence
};

// The channel is truncated toward zero; one that fits no input, or no int32, is silent.
ChannelCase const channelCases[] {
    { 0, 0 },
    { 2, 2 },
    { 3, 3 },
    { 1.9, 1 },
    { -0.5, 0 },
    { 4, -1 },
    { 7, -1 },
    { -1, -1 },
    { 1e10, -1 },
    { 3e9, -1 },
    { 4294967298.0, -1 }, // would wrap to 2 as a 32-bit integer
    { -2147483648.0, -1 },
    { std::numeric_limits<double>::infinity(), -1 },
    { std::numeric_limits<double>::quiet_NaN(), -1 },
};

TEST (IdentityNode, OutputsTheInputItsChannelSelects)
{
    NodeRig rig;

    for (auto const& c : channelCases)
    {
        auto node = rig.make ("in");
        ASSERT_EQ (node->setProperty ("channel", js::Value (c.channel)), 0) << c.channel;

        // The sign is tested before the cast: -1 as a std::size_t would index far outside the four
        // inputs.
        auto const expected = c.selectedInput < 0 ? silence : fourInputs[static_cast<std::size_t> (c.selectedInput)];
        EXPECT_EQ (NodeRig::render (*node, fourInputs), expected) << "channel " << c.channel;
        auto const stored = node->getProperties().at ("channel").getNumber();
        // NaN is unequal to itself, so the NaN row needs the second half of the condition. The
        // number is stored as given: 1.9 stays 1.9 although it plays input 1.
        EXPECT_TRUE (stored == c.channel || (std::isnan (stored) && std::isnan (c.channel))) << c.channel;
    }
}

TEST (IdentityNode, StartsOnChannelZero)
{
    NodeRig rig;
    auto node = rig.make ("in");

    EXPECT_EQ (NodeRig::render (*node, fourInputs), fourInputs[0]);
    EXPECT_TRUE (node->getProperties().empty());
}

TEST (IdentityNode, WithoutInputsWritesSilence)
{
    NodeRig rig;
    auto node = rig.make ("in");

    EXPECT_EQ (NodeRig::render (*node, {}, 2), silence);
}

TEST (IdentityNode, AChannelOfTheWrongKindIsRefusedAndChangesNothing)
{
    NodeRig rig;
    auto node = rig.make ("in");
    // Starting from 2 and not from the default 0 shows that a refused value neither resets the
    // channel nor alters the stored property.
    ASSERT_EQ (node->setProperty ("channel", js::Value (2)), 0);

    for (auto const& bad : { js::Value ("1"), js::Value (true), js::Value (js::Null {}), js::Value (js::Undefined {}),
                             js::Value (js::Array { js::Value (1) }), js::Value (js::Object {}), js::Value (js::Float32Array { 1.0f }) })
    {
        EXPECT_EQ (node->setProperty ("channel", bad), 5) << bad.toString();
        EXPECT_EQ (NodeRig::render (*node, fourInputs), fourInputs[2]) << bad.toString();
        EXPECT_EQ (node->getProperties().at ("channel"), js::Value (2)) << bad.toString();
    }
}

TEST (IdentityNode, AChangedChannelTakesEffectInTheNextBlock)
{
    NodeRig rig;
    auto node = rig.make ("in");

    EXPECT_EQ (NodeRig::render (*node, fourInputs), fourInputs[0]);
    node->setProperty ("channel", js::Value (3));
    EXPECT_EQ (NodeRig::render (*node, fourInputs), fourInputs[3]);
    // Channel 8 fits none of the four inputs; the valid channel set after it shows that the node
    // recovers from silence.
    node->setProperty ("channel", js::Value (8));
    EXPECT_EQ (NodeRig::render (*node, fourInputs), silence);
    node->setProperty ("channel", js::Value (1));
    EXPECT_EQ (NodeRig::render (*node, fourInputs), fourInputs[1]);
}
} // namespace
