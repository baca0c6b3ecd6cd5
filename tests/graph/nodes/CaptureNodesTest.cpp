/*
 * Drives the capture and mc.capture nodes with a gate on input 0 and signals on the inputs after
 * it. Samples are recorded while the gate is not zero, a fall of the gate closes the recording,
 * and a call to payloads or events delivers what was closed since the last one. Gate state and
 * open recordings last across blocks, so the render calls of a test build on one another. The
 * signals go through to the outputs, moved down by one because the gate is not passed on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/nodes/MCCaptureNode.h"
#include "BufferNodeRig.h"

namespace
{
using vorn::test::BufferNodeRig;
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::ramp;
using Events = std::vector<std::string>;
namespace js = elem::js;

// A gate that is open (at the given level) over [from, to) and 0 elsewhere.
Channel gateOver (std::size_t length, std::size_t from, std::size_t to, float level = 1.0f)
{
    // The range must lie within length, as the writes are not checked. An empty range gives a
    // closed gate.
    Channel g (length, 0.0f);
    for (std::size_t i = from; i < to; ++i)
        g[i] = level;
    return g;
}

js::Float32Array captureData (js::Value const& payload)
{
    return payload.getObject().at ("data").getFloat32Array();
}

TEST (CaptureNode, ReportsExactlyTheGatedSamplesAtTheFall)
{
    BufferNodeRig rig;
    auto capture = rig.make ("capture");
    auto const signal = ramp (1200, 1.0f);

    EXPECT_EQ (BufferNodeRig::render (*capture, { gateOver (1200, 100, 1100), signal }), signal);
    auto const events = BufferNodeRig::payloads (*capture);
    ASSERT_EQ (events.size(), 1u);
    // Sample 1100, where the gate is back at 0, is not part of the recording.
    EXPECT_EQ (captureData (events[0]), Channel (signal.begin() + 100, signal.begin() + 1100));
    EXPECT_TRUE (BufferNodeRig::payloads (*capture).empty());

    // Two gate periods before one tick arrive joined; an open period waits for its fall.
    BufferNodeRig::render (*capture, { gateOver (300, 10, 20), signal });
    BufferNodeRig::render (*capture, { gateOver (300, 50, 55), signal });
    BufferNodeRig::render (*capture, { gateOver (300, 290, 300), signal });
    auto const joined = BufferNodeRig::payloads (*capture);
    ASSERT_EQ (joined.size(), 1u);
    Channel expected (signal.begin() + 10, signal.begin() + 20);
    expected.insert (expected.end(), signal.begin() + 50, signal.begin() + 55);
    // 10 samples and 5 samples make one event of 15. The last 10 samples of the third block are
    // absent because its gate is still open when the block ends.
    EXPECT_EQ (captureData (joined[0]), expected);

    BufferNodeRig::render (*capture, { gateOver (300, 0, 3), signal });
    auto const rest = BufferNodeRig::payloads (*capture);
    ASSERT_EQ (rest.size(), 1u);
    // The open period continues over the block border: 10 samples from the block before, then 3
    // from this one.
    EXPECT_EQ (captureData (rest[0]), (Channel { 291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 1, 2, 3 }));
}

TEST (CaptureNode, AnyFallEndsARecordingAndAnyNonZeroGateRecords)
{
    struct Case
    {
        char const* name;
        Channel gate;
        std::vector<Channel> expected; // the events of two ticks
    };

    Case const cases[] {
        // 1 to 0.5 is a fall: the capture ends there and the sample at 0.5 starts the next one
        { "a step down", { 1, 1, 0.5f, 0.5f, 0 }, { { 1, 2 }, { 3, 4 } } },
        // 0 to -1 is a fall with nothing recorded; -1 records from that sample on, until -2
        { "a negative gate", { 0, -1, -1, -2, 0 }, { {}, { 2, 3 } } },
        { "never closed", { 1, 1, 1, 1, 1 }, {} },
    };

    // In the negative case, 0 to -1 falls with an empty recording, which still gives an event, and
    // -1 to -2 falls after the values 2 and 3. The last step, -2 to 0, is a rise, so no further
    // event comes.
    for (auto const& c : cases)
    {
        BufferNodeRig rig;
        auto capture = rig.make ("capture");
        Channel const signal { 1, 2, 3, 4, 5 };
        std::vector<Channel> got;

        // one tick after sample 2, one after the whole signal
        for (auto [from, to] : { std::pair { 0, 3 }, std::pair { 3, 5 } })
        {
            // In the negative case -1 ends the first block and -2 starts the second, so the fall
            // is found only if the last gate value is kept between blocks.
            BufferNodeRig::render (*capture, { Channel (c.gate.begin() + from, c.gate.begin() + to), Channel (signal.begin() + from, signal.begin() + to) });
            for (auto const& e : BufferNodeRig::payloads (*capture))
                got.push_back (captureData (e));
        }

        EXPECT_EQ (got, c.expected) << c.name;
    }
}

TEST (CaptureNode, OverrunKeepsTheNewestSamplesAndSplicesNothing)
{
    BufferNodeRig rig;
    auto capture = rig.make ("capture");
    constexpr std::size_t capacity = 65536; // 48 kHz
    // The values run from 1 to 131072, which a float holds exactly, so the check for steps of 1.0
    // below needs no tolerance.
    auto const signal = ramp (2 * capacity, 1.0f);

    // Open for longer than the ring holds, with no tick: the oldest samples are lost.
    for (std::size_t start = 0; start < signal.size(); start += 4096)
        BufferNodeRig::render (*capture, { Channel (4096, 1.0f), Channel (signal.begin() + start, signal.begin() + start + 4096) });
    BufferNodeRig::render (*capture, { Channel (1, 0.0f), Channel (1, 0.0f) });

    auto const events = BufferNodeRig::payloads (*capture);
    ASSERT_EQ (events.size(), 1u);
    auto const data = captureData (events[0]);
    // One sample less than the capacity is kept, here the values 65538 to 131072.
    ASSERT_EQ (data.size(), capacity - 1);
    EXPECT_EQ (data.back(), signal.back());
    for (std::size_t i = 1; i < data.size(); ++i)
        ASSERT_EQ (data[i], data[i - 1] + 1.0f) << "contiguous at " << i;
}

TEST (MCCaptureNode, RecordsEveryChildAfterTheGateAndPassesThemThrough)
{
    BufferNodeRig rig;
    auto capture = rig.make ("mc.capture");
    // The count includes the gate, so 3 children mean two recorded channels.
    capture->setProperty ("_internal:numChildren", js::Value (3));
    capture->setProperty ("name", js::Value (3));

    auto const a = ramp (8, 1.0f), b = ramp (8, -1.0f, -1.0f);
    auto const out = BufferNodeRig::run (*capture, { gateOver (8, 2, 5), a, b }, 3);
    EXPECT_EQ (out[0], a);
    EXPECT_EQ (out[1], b);
    EXPECT_EQ (out[2], Channel (8, 0.0f));
    EXPECT_EQ (BufferNodeRig::events (*capture),
               (Events { R"(["mc.capture", {"data": [[3.0, 4.0, 5.0], [-3.0, -4.0, -5.0]], "source": 3.0}])" }));

    // Only a gate: no ring, but every fall still reports.
    auto gateOnly = rig.make ("mc.capture");
    gateOnly->setProperty ("_internal:numChildren", js::Value (1));
    BufferNodeRig::run (*gateOnly, { gateOver (8, 2, 5) }, 2);
    EXPECT_EQ (BufferNodeRig::events (*gateOnly), (Events { R"(["mc.capture", {"data": [], "source": null}])" }));
}

TEST (MCCaptureNode, ARepeatedChildCountKeepsTheRingAndANewOneReplacesIt)
{
    BufferNodeRig rig;
    auto capture = rig.make ("mc.capture");
    auto& node = dynamic_cast<elem::MCCaptureNode<float>&> (*capture);
    capture->setProperty ("_internal:numChildren", js::Value (2));

    BufferNodeRig::run (*capture, { gateOver (8, 0, 8), ramp (8) }, 1);
    capture->setProperty ("_internal:numChildren", js::Value (2)); // every commit says so again
    // 8 samples from the first block and 4 from this one make ramp (12), which holds only if the
    // repeated count did not replace the ring.
    BufferNodeRig::run (*capture, { gateOver (8, 0, 4), ramp (8, 8) }, 1);
    auto const kept = BufferNodeRig::payloads (*capture);
    ASSERT_EQ (kept.size(), 1u);
    EXPECT_EQ (kept[0].getObject().at ("data").getArray(), (js::Array { js::Value (ramp (12)) }));

    // Three children: a new ring of two channels; what waited in the old ring is lost.
    BufferNodeRig::run (*capture, { gateOver (8, 4, 8), ramp (8), ramp (8) }, 1);
    capture->setProperty ("_internal:numChildren", js::Value (3));
    EXPECT_EQ (node.getNumRecordedChannels(), 2u);
    // Samples 4 to 7 of the block before were recorded without a fall. They went with the old
    // ring, so this event starts at 100.
    BufferNodeRig::run (*capture, { gateOver (8, 0, 2), ramp (8, 100), ramp (8, 200) }, 1);
    auto const replaced = BufferNodeRig::payloads (*capture);
    ASSERT_EQ (replaced.size(), 1u);
    EXPECT_EQ (replaced[0].getObject().at ("data").getArray(),
               (js::Array { js::Value (js::Float32Array { 100, 101 }), js::Value (js::Float32Array { 200, 201 }) }));
}

TEST (MCCaptureNode, MoreChildrenThanChannelsRecordTheFirstThirtyTwo)
{
    BufferNodeRig rig;
    auto capture = rig.make ("mc.capture");
    auto& node = dynamic_cast<elem::MCCaptureNode<float>&> (*capture);

    // 33 gives 32 channels once the gate is taken off, and 34 is the first count to be capped.
    // 1e300 is far beyond what an integer type can hold, so the count has to be limited before it
    // is converted.
    for (double children : { 33.0, 34.0, 100.0, 1e300 })
    {
        capture->setProperty ("_internal:numChildren", js::Value (children));
        EXPECT_EQ (node.getNumRecordedChannels(), 32u) << children;
    }
    EXPECT_EQ (capture->setProperty ("_internal:numChildren", js::Value ("3")), 5);

    Channels inputs { gateOver (4, 0, 2) };
    for (int c = 0; c < 40; ++c)
        inputs.push_back (Channel (4, float (c)));
    auto const out = BufferNodeRig::run (*capture, inputs, 40);
    EXPECT_EQ (out[39], Channel (4, 39.0f)) << "every child passes through";

    auto const events = BufferNodeRig::payloads (*capture);
    ASSERT_EQ (events.size(), 1u);
    auto const& data = events[0].getObject().at ("data").getArray();
    ASSERT_EQ (data.size(), 32u);
    // Index 31 is the last recorded child, and the gate is open for 2 samples.
    EXPECT_EQ (data[31], js::Value (js::Float32Array { 31, 31 }));
}
} // namespace
