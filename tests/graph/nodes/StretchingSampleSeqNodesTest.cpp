/*
 * Plays the stretching forms of the mono and stereo sample sequencers on long buffers and checks
 * how far a reader moves per block, the transpose factor, the sound and the use of channels.
 * Stretching loads the buffer and sets path, duration and a sequence with one event; run then
 * renders a block at one fixed time, and state carries over from run to run. Times count in buffer
 * samples here, so a test moves playback along by passing a later time with each block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graph/nodes/SampleSeqNode.h"
#include "BufferNodeRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::Channels;
namespace js = elem::js;

// Serves as the node's block size and as the length of each run, and the expected advances follow
// from it: 512 / 2 = 256 at stretch 2.
constexpr int blockSize = 512;

// With this single event, times from 0 on lie after it and a negative time lies before every
// event.
js::Value startAtZero()
{
    return js::Value (js::Array { js::Value (js::Object { { "time", js::Value (0) }, { "value", js::Value (1) } }) });
}

// A stretching sequencer at 48 kHz with blocks of 512 on a long buffer, started at time 0.
template <typename Node>
struct Stretching
{
    // The buffer is added first, because path refers to it by the name "b" and duration is worked
    // out from its length.
    explicit Stretching (Channels buffer)
    {
        resources.add ("b", std::make_shared<elem::AudioBufferResource> (std::move (buffer)));
        EXPECT_EQ (node.setProperty ("path", js::Value ("b"), resources), 0);
        // size - 1 = duration: the position for a time is the time
        auto const size = resources.get ("b")->numSamples();
        // A buffer of 1048576 samples gets the duration 1048575, so time 256 falls on sample 256.
        EXPECT_EQ (node.setProperty ("duration", js::Value (double (size - 1)), resources), 0);
        EXPECT_EQ (node.setProperty ("seq", startAtZero(), resources), 0);
    }

    // The time input is constant over the block. Outputs start at 777, so a sample that process
    // leaves unwritten shows up as a value far outside the signal.
    Channels run (double time, std::size_t numOutputs = 1)
    {
        Channel t (blockSize, float (time));
        float const* in[] { t.data() };
        Channels out (numOutputs, Channel (blockSize, 777.0f));
        std::vector<float*> outputs;
        for (auto& c : out)
            outputs.push_back (c.data());
        elem::BlockContext<float> ctx;
        ctx.inputData = in;
        ctx.numInputChannels = 1;
        ctx.outputData = outputs.data();
        ctx.numOutputChannels = numOutputs;
        ctx.numSamples = blockSize;
        node.process (ctx);
        return out;
    }

    uint64_t position() { return node.getReaders()[1].position; } // the first seek starts reader 1

    // Declared before node, so it is destroyed after it.
    elem::SharedResourceMap resources;
    Node node { 1, 48000.0, blockSize };
};

using Mono = Stretching<elem::SampleSeqNode<float, true>>;
using Stereo = Stretching<elem::StereoSampleSeqNode<float, true>>;

TEST (StretchingSampleSeqNodes, ReadersSupplyTheBlockDividedByTheStretch)
{
    struct Case
    {
        double stretch;
        std::vector<uint64_t> advances;
    };

    // At stretch 3 a block needs 170.67 samples: 170 are taken and 0.67 is carried, then 1.33
    // gives 171 and leaves 0.33. In the third block the sum stays just below 1 in floating point,
    // hence 170 once more.
    Case const cases[] {
        { 1.0, { 512, 512, 512 } },
        { 2.0, { 256, 256, 256 } },
        { 3.0, { 170, 171, 170, 171, 171, 170 } }, // the carry adds the extra sample
        { 0.25, { 2048, 2048 } },                  // fills one channel's scratch exactly
        { 4.0, { 128, 128 } },
    };

    for (auto const& c : cases)
    {
        Mono s ({ Channel (1 << 20, 0.5f) });
        ASSERT_EQ (s.node.setProperty ("stretch", js::Value (c.stretch), s.resources), 0);
        // the time runs at the readers' rate, so it never drifts from their position
        uint64_t last = 0;
        for (std::size_t b = 0; b < c.advances.size(); ++b)
        {
            // At stretch 2 the times are 0, 256, 512, the same steps as the reader's own.
            s.run (double (b) * blockSize / c.stretch);
            EXPECT_EQ (s.position() - last, c.advances[b]) << "stretch " << c.stretch << " block " << b;
            last = s.position();
        }
    }
}

TEST (StretchingSampleSeqNodes, ShiftSetsTheTransposeFactorAtTheNextBlock)
{
    struct Case
    {
        double shift;
        float factor;
    };

    // The factor is 2 to the power shift / 12, so 1.5 semitones give 2 to the power 0.125, about
    // 1.09.
    Case const cases[] { { 12, 2.0f }, { -12, 0.5f }, { 0, 1.0f }, { 1.5, std::pow (2.0f, 0.125f) }, { 24, 4.0f } };

    // One node takes all the shifts in turn, so each must replace the one before: 0 after -12 has
    // to bring the factor back to 1.
    Mono s ({ Channel (1 << 16, 0.5f) });
    for (auto const& c : cases)
    {
        ASSERT_EQ (s.node.setProperty ("shift", js::Value (c.shift), s.resources), 0);
        s.run (0.0);
        EXPECT_FLOAT_EQ (s.node.getStretchStage().getStretcher().getTransposeFactor(), c.factor) << c.shift;
    }
}

TEST (StretchingSampleSeqNodes, PlaysThroughTheStretcherAndFallsSilentBeforeEveryEvent)
{
    Channel sine (1 << 18);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * std::sin (float (i) * 0.05f);

    Mono s ({ sine });
    double energy = 0;
    for (int b = 0; b < 40; ++b)
    {
        auto const out = s.run (double (b) * blockSize);
        for (auto y : out[0])
            energy += double (y) * y;
    }
    // A sine of amplitude 0.5 has a mean square of 0.125. The lower bound leaves room for the
    // quiet start caused by the stretcher's latency.
    EXPECT_GT (energy / (40.0 * blockSize), 0.05) << "the stretcher's rendering of the sine";

    // Before every event: the readers fade out and the stretcher is fed silence.
    Channel last;
    // Forty blocks are 20480 samples, enough for the sine still held in the stretcher to run out.
    // Just the last block is judged.
    for (int b = 0; b < 40; ++b)
        last = s.run (-100.0)[0];
    for (auto y : last)
        EXPECT_LT (std::abs (y), 1e-4f);
}

TEST (StretchingSampleSeqNodes, StereoPlaysTheChannelsTheBufferHasIntoTheOutputsThereAre)
{
    Stereo oneChannel ({ Channel (1 << 16, 0.5f) });
    Channels out;
    // The buffer is constant, so its level does not depend on the reading position. Thirty blocks,
    // or 15360 samples, carry the sound past the stretcher's latency.
    for (int b = 0; b < 30; ++b)
        out = oneChannel.run (0.0, 2);
    EXPECT_GT (std::abs (out[0].back()), 0.1f);
    // Exact zeros, not 777, show that the second output was written although the buffer has no
    // channel for it.
    EXPECT_EQ (out[1], Channel (blockSize, 0.0f)) << "scratch channel 1 stays silent";

    // One output channel: the stretcher still renders two, and only channel 0 is written.
    Stereo narrow ({ Channel (1 << 16, 0.5f), Channel (1 << 16, -0.5f) });
    for (int b = 0; b < 30; ++b)
        out = narrow.run (0.0, 1);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_GT (std::abs (out[0].back()), 0.1f);
}
} // namespace
