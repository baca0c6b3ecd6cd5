/*
 * Exercises the meter, snapshot and scope nodes by rendering blocks and then draining what they
 * queued. Rendering fills a node's queue and a call to events or payloads empties it, so the
 * blocks rendered between two such calls decide the result. Meter and snapshot reduce a backlog to
 * one event, while scope cuts windows of a set size from the waiting samples.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BufferNodeRig.h"

namespace
{
using vorn::test::BufferNodeRig;
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::ramp;
using Events = std::vector<std::string>;
namespace js = elem::js;

TEST (MeterNode, ReportsTheNewestBlockOnlyAndDropsReadoutsBeyondThirtyOne)
{
    BufferNodeRig rig;
    auto meter = rig.make ("meter");

    for (int block = 0; block < 10; ++block)
    {
        Channel const in { float (block), -0.5f * float (block), 0.25f };
        EXPECT_EQ (BufferNodeRig::render (*meter, { in }), in) << "passes through";
    }

    EXPECT_EQ (BufferNodeRig::events (*meter), (Events { R"(["meter", {"max": 9.0, "min": -4.5, "source": null}])" }));
    EXPECT_EQ (BufferNodeRig::events (*meter), Events {});

    for (int block = 1; block <= 40; ++block)
        BufferNodeRig::render (*meter, { Channel (4, float (block)) });

    // Block n is constant at n, so 31 names the last readout that was kept: blocks 32 to 40 found
    // no room. After such an overrun the reported block is not the last one rendered.
    EXPECT_EQ (BufferNodeRig::events (*meter), (Events { R"(["meter", {"max": 31.0, "min": 31.0, "source": null}])" }));

    EXPECT_EQ (BufferNodeRig::render (*meter, {}, 4), Channel (4, 0.0f));
    EXPECT_EQ (BufferNodeRig::events (*meter), Events {}) << "no input, no event";
}

TEST (SnapshotNode, FiresAtRisesFromNearZero)
{
    struct Case
    {
        char const* name;
        Channel trigger;
        Events expected;
    };

    // A rise needs the previous trigger sample to be near zero, and the state before the first
    // block counts as zero. So 0.5, 1, 0.5, 1 fires at sample 0 and takes 10, while -1 up to 1
    // starts too far from zero and gives nothing. In 0, 1, 0, 1 the signal is taken at samples 1
    // and 3, as 11 and 13, and 13 is reported.
    Case const cases[] {
        { "high from the first sample", { 1, 1, 1, 1 }, { R"(["snapshot", {"data": 10.0, "source": 3.0}])" } },
        { "0.5 to 1 is no rise", { 0.5f, 1, 0.5f, 1 }, { R"(["snapshot", {"data": 10.0, "source": 3.0}])" } },
        { "-1 to 1 is no rise", { -1, 1, -1, 1 }, {} },
        { "two rises: the newest", { 0, 1, 0, 1 }, { R"(["snapshot", {"data": 13.0, "source": 3.0}])" } },
        { "1e-7 is still near zero", { 1e-7f, 1e-7f, 1, 1 }, { R"(["snapshot", {"data": 12.0, "source": 3.0}])" } },
    };

    for (auto const& c : cases)
    {
        BufferNodeRig rig;
        auto snapshot = rig.make ("snapshot");
        snapshot->setProperty ("name", js::Value (3));
        Channel const signal { 10, 11, 12, 13 };
        EXPECT_EQ (BufferNodeRig::render (*snapshot, { c.trigger, signal }), signal) << c.name;
        EXPECT_EQ (BufferNodeRig::events (*snapshot), c.expected) << c.name;
    }

    BufferNodeRig rig;
    auto snapshot = rig.make ("snapshot");
    // The trigger ends a block at 1 and starts the next at 0, so it rises once per block, at
    // sample 1, where the signal equals the block number.
    for (int block = 1; block <= 40; ++block)
        BufferNodeRig::render (*snapshot, { { 0, 1 }, { 0, float (block) } });
    EXPECT_EQ (BufferNodeRig::events (*snapshot), (Events { R"(["snapshot", {"data": 31.0, "source": null}])" }));
    EXPECT_EQ (BufferNodeRig::render (*snapshot, { { 1, 1 } }), Channel (2, 0.0f)) << "needs two inputs";
}

struct PropertyCase
{
    char const* key;
    js::Value value;
    // The code setProperty returns: 0 for a stored value, 5 for the wrong kind, 6 for a number out
    // of range.
    int expected;
};

TEST (ScopeNode, PropertiesAreCheckedAndStartAtOneChannelOf512)
{
    PropertyCase const cases[] {
        { "channels", js::Value (0), 0 }, { "channels", js::Value (4), 0 }, { "channels", js::Value (5), 6 },
        { "channels", js::Value (-1), 6 }, { "channels", js::Value ("2"), 5 }, { "size", js::Value (256), 0 },
        { "size", js::Value (8192), 0 }, { "size", js::Value (255), 6 }, { "size", js::Value (8193), 6 },
        { "size", js::Value (js::Null {}), 5 }, { "name", js::Value ("left"), 0 }, { "name", js::Value (3), 5 },
        { "other", js::Value (3), 0 },
    };

    for (auto const& c : cases)
    {
        BufferNodeRig rig;
        auto scope = rig.make ("scope");
        EXPECT_EQ (scope->getProperties().at ("channels"), js::Value (1));
        EXPECT_EQ (scope->getProperties().at ("size"), js::Value (512));
        EXPECT_EQ (scope->setProperty (c.key, c.value), c.expected) << c.key << " " << c.value.toString();
        // A value must be readable afterwards exactly when it was accepted. The contains check
        // comes first, since a refused name may have no entry for at() to read.
        EXPECT_EQ (scope->getProperties().contains (c.key) && scope->getProperties().at (c.key) == c.value, c.expected == 0) << c.key;
    }
}

// The channel arrays of a scope event.
std::vector<js::Float32Array> scopeData (js::Value const& payload)
{
    std::vector<js::Float32Array> channels;
    for (auto const& c : payload.getObject().at ("data").getArray())
        channels.push_back (c.getFloat32Array());
    return channels;
}

TEST (ScopeNode, EmitsTheOldestWindowOnceMoreThanSizeWait)
{
    BufferNodeRig rig;
    auto scope = rig.make ("scope");
    scope->setProperty ("name", js::Value ("s"));

    BufferNodeRig::render (*scope, { ramp (512) });
    EXPECT_TRUE (BufferNodeRig::payloads (*scope).empty()) << "exactly size waiting";

    // Now 512 + 488 = 1000 samples wait, more than 512, so the window 0 to 511 leaves and 488
    // stay.
    BufferNodeRig::render (*scope, { ramp (488, 512) });
    auto first = BufferNodeRig::payloads (*scope);
    ASSERT_EQ (first.size(), 1u);
    EXPECT_EQ (scopeData (first[0]), (std::vector<js::Float32Array> { ramp (512) }));
    EXPECT_EQ (first[0].getObject().at ("source"), js::Value ("s"));

    // 488 + 100 = 588 exceeds 512 again. The window goes on at sample 512 without a gap, and 76
    // remain, too few for another.
    BufferNodeRig::render (*scope, { ramp (100, 1000) });
    auto second = BufferNodeRig::payloads (*scope);
    ASSERT_EQ (second.size(), 1u);
    EXPECT_EQ (scopeData (second[0]), (std::vector<js::Float32Array> { ramp (512, 512) }));
    EXPECT_TRUE (BufferNodeRig::payloads (*scope).empty()) << "76 left";
}

TEST (ScopeNode, RecordsTheFirstFourInputsAndReportsTheFirstChannels)
{
    BufferNodeRig rig;
    auto scope = rig.make ("scope");
    scope->setProperty ("channels", js::Value (2));
    scope->setProperty ("size", js::Value (256));

    Channels inputs;
    for (int c = 0; c < 6; ++c)
        inputs.push_back (ramp (300, float (c) * 1000.0f));
    EXPECT_EQ (BufferNodeRig::render (*scope, inputs), inputs[0]);

    auto const events = BufferNodeRig::payloads (*scope);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (scopeData (events[0]), (std::vector<js::Float32Array> { ramp (256), ramp (256, 1000.0f) }));

    // Four channels read back the first four inputs; "channels" 0 consumes the window without data.
    scope->setProperty ("channels", js::Value (4));
    BufferNodeRig::render (*scope, inputs);
    auto const four = BufferNodeRig::payloads (*scope);
    ASSERT_EQ (four.size(), 1u);
    EXPECT_EQ (scopeData (four[0]).size(), 4u);
    // The first tick took 256 of 300 samples, so the 44 left over lead this window and its first
    // value is sample 256. Channel 3 of that block was rendered while channels was 2, so the node
    // records inputs beyond the channels it reports.
    EXPECT_EQ (scopeData (four[0])[3][0], 3000.0f + 256.0f);

    scope->setProperty ("channels", js::Value (0));
    BufferNodeRig::render (*scope, inputs);
    EXPECT_EQ (BufferNodeRig::events (*scope), (Events { R"(["scope", {"data": [], "source": null}])" }));
}

TEST (ScopeNode, EverySizeInRangeEmitsAndLongBlocksKeepTheNewestSamples)
{
    for (double size : { 8191.0, 8192.0 })
    {
        BufferNodeRig rig;
        auto scope = rig.make ("scope");
        scope->setProperty ("size", js::Value (size));
        BufferNodeRig::render (*scope, { ramp (8193) });
        auto const events = BufferNodeRig::payloads (*scope);
        ASSERT_EQ (events.size(), 1u) << size;
        EXPECT_EQ (scopeData (events[0])[0], ramp (static_cast<std::size_t> (size))) << size;
    }

    // A block longer than the ring: only the newest samples that fit are kept.
    BufferNodeRig rig;
    auto scope = rig.make ("scope");
    scope->setProperty ("size", js::Value (8192));
    BufferNodeRig::render (*scope, { ramp (40000) });
    auto const events = BufferNodeRig::payloads (*scope);
    ASSERT_EQ (events.size(), 1u);
    auto const data = scopeData (events[0])[0];
    // Of 40000 samples the newest 16383 remain, so the oldest kept one is 23617. The window is
    // taken from that end, 23617 to 31808, not from the end of the block.
    EXPECT_EQ (data.front(), 40000.0f - 16383.0f);
    EXPECT_EQ (data.back(), 40000.0f - 16383.0f + 8191.0f);
}
} // namespace
