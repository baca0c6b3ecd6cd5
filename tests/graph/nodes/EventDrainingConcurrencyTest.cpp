/*
 * Renders nodes on one thread while another collects their events, and checks that what arrives
 * really was in the signal. The input is a running sample count, so a value tells when it was
 * rendered, and with an offset per channel also where. Each test passes a callback that drains and
 * checks events; the shared loop calls it until the audio thread is done and once more after the
 * join. Each test also requires that something arrived, since the checks inside the callbacks
 * would pass with no events at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BufferNodeRig.h"

namespace
{
using vorn::test::BufferNodeRig;
using vorn::test::Channel;
using vorn::test::Channels;
namespace js = elem::js;

constexpr std::size_t blockSize = 64;
// 6000 blocks of 64 samples take the count to 384000, well inside the range where a float holds
// each whole number exactly.
constexpr int numBlocks = 6000;

// Renders numBlocks blocks on an "audio" thread while the test thread drains events, as the
// processor's timer does. Input 0 is the gate/trigger (open except every 16th block), inputs
// 1.. carry a running sample count starting at 1, so every recorded sample names its origin
// (with countOnGate, input 0 carries the count too).
template <typename OnTick>
void renderWhileDraining (elem::GraphNode<float>& node, std::size_t numSignals, OnTick&& onTick, bool countOnGate = false)
{
    // The one variable of this function that both threads write or poll, hence the atomic.
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        Channels inputs (1 + numSignals, Channel (blockSize));
        std::vector<float const*> in;
        // The pointers stay valid because the channels are refilled in place; resizing them in the
        // loop below would break this.
        for (auto& c : inputs)
            in.push_back (c.data());
        // A node without signals still gets one output channel to write to.
        Channels outputs (std::max<std::size_t> (numSignals, 1), Channel (blockSize));
        std::vector<float*> out;
        for (auto& c : outputs)
            out.push_back (c.data());

        float count = 1;

        for (int b = 0; b < numBlocks; ++b)
        {
            std::fill (inputs[0].begin(), inputs[0].end(), b % 16 == 15 ? 0.0f : 1.0f);
            for (std::size_t i = 0; i < blockSize; ++i, ++count)
            {
                // Signals lie 1e7 apart, far more than the count can reach. With two signals the
                // largest value is 10384000, below 2^24, so neighbouring samples remain distinct
                // floats.
                for (std::size_t s = 1; s <= numSignals; ++s)
                    inputs[s][i] = count + float (s - 1) * 1.0e7f;
                // The count starts at 1 and replaces the gate entirely, so with this flag input 0
                // never falls to zero.
                if (countOnGate)
                    inputs[0][i] = count;
            }

            elem::BlockContext<float> ctx;
            ctx.inputData = in.data();
            ctx.numInputChannels = in.size();
            ctx.outputData = out.data();
            ctx.numOutputChannels = out.size();
            ctx.numSamples = blockSize;
            node.process (ctx);
        }

        done.store (true);
    });

    while (! done.load())
    {
        // A failed ASSERT inside the callback leaves the callback alone, so the loop goes on and
        // the thread is still joined.
        onTick();
        std::this_thread::yield();
    }

    audio.join();
    // Collects the events left between the last tick and the end of rendering.
    onTick();
}

// Samples of one recording: each came from the signal (no zeros spliced in) and time runs forward.
void expectRecorded (js::Float32Array const& samples, float channelBase, std::string const& what)
{
    // Gaps are allowed here, since a closed gate leaves samples out; a zero, a repeat or a step
    // back fails. An empty recording passes.
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        ASSERT_GE (samples[i], channelBase + 1.0f) << what << " sample " << i;
        if (i > 0)
        {
            ASSERT_GT (samples[i], samples[i - 1]) << what << " sample " << i;
        }
    }
}

TEST (EventDrainingConcurrency, CaptureDeliversOnlyRecordedSamples)
{
    BufferNodeRig rig;
    auto capture = rig.make ("capture");
    std::size_t events = 0;

    renderWhileDraining (*capture, 1, [&] {
        for (auto const& e : BufferNodeRig::payloads (*capture))
        {
            expectRecorded (e.getObject().at ("data").getFloat32Array(), 0.0f, "capture");
            ++events;
        }
    });

    EXPECT_GT (events, 0u);
}

TEST (EventDrainingConcurrency, ScopeWindowsAreContiguous)
{
    BufferNodeRig rig;
    auto scope = rig.make ("scope");
    scope->setProperty ("channels", js::Value (2));
    // A window of 256 samples is longer than a block, so it is put together from several process
    // calls.
    scope->setProperty ("size", js::Value (256));
    std::size_t events = 0;

    renderWhileDraining (*scope, 3, [&] {
        for (auto const& e : BufferNodeRig::payloads (*scope))
        {
            auto const& data = e.getObject().at ("data").getArray();
            ASSERT_EQ (data.size(), 2u);
            // input 0 is the gate here, input 1 the count
            auto const& counts = data[1].getFloat32Array();
            // Stricter than in the capture tests: successive counts must differ by exactly 1, so a
            // single dropped or torn sample fails.
            for (std::size_t i = 1; i < counts.size(); ++i)
                ASSERT_EQ (counts[i], counts[i - 1] + 1.0f) << "a window is one piece of the signal";
            ++events;
        }
    });

    EXPECT_GT (events, 0u);
}

TEST (EventDrainingConcurrency, MCCaptureSurvivesRingReplacementAtEveryCommit)
{
    BufferNodeRig rig;
    auto capture = rig.make ("mc.capture");
    capture->setProperty ("_internal:numChildren", js::Value (3));
    // The tick counter drives the child count through 3, 3, 2, 2 and so on, which gives both a
    // commit that changes it and one that repeats it. Three children are the gate and two signals.
    std::size_t ticks = 0, events = 0;

    renderWhileDraining (*capture, 2, [&] {
        // a commit at every tick, with the child count changing at every second one
        capture->setProperty ("_internal:numChildren", js::Value ((ticks++ / 2) % 2 == 0 ? 3 : 2));

        for (auto const& e : BufferNodeRig::payloads (*capture))
        {
            auto const& data = e.getObject().at ("data").getArray();
            // The number of channels is taken from the event, as it can change during the run.
            // Channel c carries signal c + 1, whose offset is c times 1e7.
            for (std::size_t c = 0; c < data.size(); ++c)
                expectRecorded (data[c].getFloat32Array(), float (c) * 1.0e7f, "mc.capture channel " + std::to_string (c));
            ++events;
        }
    });

    EXPECT_GT (events, 0u);
}

TEST (EventDrainingConcurrency, MeterAndSnapshotReportBlocksThatWereRendered)
{
    BufferNodeRig rig;

    for (char const* type : { "meter", "snapshot" })
    {
        auto node = rig.make (type);
        float last = 0;

        renderWhileDraining (*node, 1, [&] {
            for (auto const& e : BufferNodeRig::payloads (*node))
            {
                auto const& object = e.getObject();
                // The two event kinds name their value differently: "max" for one, "data" for the
                // other.
                auto const value = static_cast<float> ((object.contains ("max") ? object.at ("max") : object.at ("data")).getNumber());
                // The count rises throughout, so an event that is delivered twice or late fails.
                // The first one passes because the count starts at 1 and last at 0.
                ASSERT_GT (value, last) << type;
                last = value;
            }
        }, std::string (type) == "meter");

        EXPECT_GT (last, 0.0f) << type;
    }
}
} // namespace
