/*
 * Checks the property handling that nodes inherit from GraphNode: what the base stores, how a
 * derived node can refuse a value, and how a typed read falls back to its default. PlainNode
 * leaves all but rendering to the base, while GainNode validates one key before passing it on.
 * Each test builds its own node, so no state carries over from one to the next. No audio is
 * rendered here.
 */
#include "graph/AudioBufferResource.h"
#include "graph/GraphNode.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace elem;

namespace
{
// Overrides only process.
struct PlainNode : GraphNode<float>
{
    using GraphNode::GraphNode;
    void process (BlockContext<float> const&) override {}
};

// Checks its own key through the two-argument form, like a node without shared resources.
struct GainNode : GraphNode<float>
{
    using GraphNode::GraphNode;

    // Returns 5 for a non-number and 6 for a negative number before touching gain or the base, so
    // a refused value changes nothing. An accepted gain, like every other key, goes on to the base
    // to be stored.
    int setProperty (std::string const& key, js::Value const& value) override
    {
        if (key == "gain")
        {
            if (! value.isNumber())
                return 5;
            if (value.getNumber() < 0.0)
                return 6;
            gain = static_cast<float> (value.getNumber());
        }
        return GraphNode::setProperty (key, value);
    }

    void process (BlockContext<float> const&) override {}

    float gain = 1.0f;
};
} // namespace

TEST (GraphNode, CreationArguments)
{
    PlainNode const node (-7, 44100.0, 512);
    EXPECT_EQ (node.getId(), -7);
    EXPECT_EQ (node.getSampleRate(), 44100.0);
    EXPECT_EQ (node.getBlockSize(), std::size_t { 512 });
    EXPECT_TRUE (node.getProperties().empty());
}

TEST (GraphNode, BaseAcceptsEveryPropertyAndKeepsTheLastValue)
{
    PlainNode node (1, 48000.0, 64);
    SharedResourceMap resources;

    js::Value const values[] = {
        js::Value(), js::Null {}, true, 2.0, "text", js::Object { { "k", 1 } }, js::Array { 1 },
        js::Float32Array { 0.5f }, js::Function ([] (js::Array const&) { return js::Value(); }),
    };

    for (auto const& v : values)
    {
        EXPECT_EQ (node.setProperty ("key", v), 0);
        EXPECT_EQ (node.setProperty ("other", v, resources), 0);
        // Comparing the kind is enough to show that each new value replaced the one from the
        // previous pass.
        EXPECT_EQ (node.getProperties().at ("key").index(), v.index());
    }

    EXPECT_EQ (node.setProperty ("x", 1), 0);
    EXPECT_EQ (node.setProperty ("x", 2), 0);
    // Three entries: key, other and x. Setting x twice replaced its value and added nothing.
    EXPECT_EQ (node.getProperties().size(), 3u);
    EXPECT_EQ (node.getProperties().at ("x"), js::Value (2));
    EXPECT_EQ (resources.size(), 0u);
}

TEST (GraphNode, ResourceFormReachesTheTwoArgumentOverride)
{
    GainNode node (2, 48000.0, 64);
    // Calling through the base shows that the three-argument form ends in GainNode's override. If
    // it went straight to the base's storage, "loud" would return 0 instead of 5.
    GraphNode<float>& base = node;
    SharedResourceMap resources;

    struct Case
    {
        js::Value value;
        int code;
        // Expected gain after the call. A refused row keeps the gain of the row before it, so the
        // order of the rows matters.
        float gain;
    };
    Case const cases[] = {
        { 0.5, 0, 0.5f },
        { "loud", 5, 0.5f },
        { -1.0, 6, 0.5f },
        { 2.0, 0, 2.0f },
    };

    for (auto const& c : cases)
    {
        EXPECT_EQ (base.setProperty ("gain", c.value, resources), c.code);
        EXPECT_EQ (node.gain, c.gain);
    }

    // Refused values never reach the map.
    EXPECT_EQ (node.getProperties().at ("gain"), js::Value (2.0));
}

TEST (GraphNode, PropertyWithDefault)
{
    // The type of the default selects the type that is read. A missing key or a stored value of
    // another kind gives the default.
    PlainNode node (3, 48000.0, 64);
    EXPECT_TRUE (node.getPropertyWithDefault ("name", js::Value()).isUndefined());
    EXPECT_EQ (node.getPropertyWithDefault<std::string> ("name", "fallback"), "fallback");

    node.setProperty ("name", "a");
    EXPECT_EQ (node.getPropertyWithDefault ("name", js::Value()), js::Value ("a"));
    EXPECT_EQ (node.getPropertyWithDefault<std::string> ("name", "fallback"), "a");
    EXPECT_EQ (node.getPropertyWithDefault ("name", "fallback"), "a");
    EXPECT_EQ (node.getPropertyWithDefault ("name", 1.0), 1.0); // a string is not a number

    node.setProperty ("size", 7.9);
    // Reading 7.9 as an int drops the fraction and gives 7.
    EXPECT_EQ (node.getPropertyWithDefault ("size", 0), 7);
    EXPECT_EQ (node.getPropertyWithDefault ("size", 0.0f), 7.9f);
    EXPECT_EQ (node.getPropertyWithDefault ("size", false), false); // a number is not a bool
    EXPECT_EQ (node.getPropertyWithDefault ("missing", 3), 3);

    // Numbers that do not fit the integer type give the default.
    node.setProperty ("huge", 1e300);
    node.setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    node.setProperty ("negative", -1.0);
    EXPECT_EQ (node.getPropertyWithDefault ("huge", -5), -5);
    EXPECT_EQ (node.getPropertyWithDefault ("nan", -5), -5);
    // -1 does not fit an unsigned type, so the default 9 comes back, while the int read below
    // gives -1.
    EXPECT_EQ (node.getPropertyWithDefault ("negative", std::size_t { 9 }), std::size_t { 9 });
    EXPECT_EQ (node.getPropertyWithDefault ("negative", -5), -1);
}

TEST (GraphNode, BaseEventsAndResetDoNothing)
{
    PlainNode node (4, 48000.0, 64);
    node.setProperty ("value", 3);

    int calls = 0;
    NodeEventCallback callback = [&calls] (std::string const&, js::Value) { ++calls; };
    node.processEvents (callback);
    node.reset();

    EXPECT_EQ (calls, 0);
    EXPECT_EQ (node.getProperties().size(), 1u);
    EXPECT_EQ (node.getProperties().at ("value"), js::Value (3));
}
