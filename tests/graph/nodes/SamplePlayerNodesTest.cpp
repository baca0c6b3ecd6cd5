/*
 * Tests the nodes that play or look up shared buffers: "sample", "mc.sample", "table", "mc.table"
 * and the reader MCBufferReader. A BufferNodeRig holds named buffers; a node is made from it,
 * given a "path" and other properties, then driven by a trigger or position signal. Two kinds of
 * buffer make the output readable: a buffer of ones shows the gain of a voice, a ramp shows the
 * position it reads. Dividing the second output by the first recovers the position while the gain
 * still moves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/nodes/MCBufferReader.h"
#include "BufferNodeRig.h"

namespace
{
using vorn::test::BufferNodeRig;
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::ramp;
using vorn::test::stepAt;
namespace js = elem::js;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct PropertyCase
{
    char const* type;
    char const* key;
    js::Value value;
    // The return code: 0 for accepted, 5 for a value of the wrong kind, 6 for one of the right
    // kind that the node can't use, such as an unknown buffer or an offset out of range.
    int expected;
};

TEST (SamplePlayerNodes, PropertiesAreCheckedAndOnlyAcceptedValuesStored)
{
    // The offset rows mark the edges of a non-negative int32 after dropping the fraction: -0.5 and
    // 2147483647.9 pass, -1 and 2147483648 do not. A key that a type does not use is stored
    // whatever its kind, as with "mode" on "table".
    PropertyCase const cases[] {
        { "sample", "path", js::Value ("ramp"), 0 },
        { "sample", "path", js::Value ("missing"), 6 },
        { "sample", "path", js::Value (3), 5 },
        { "mc.sample", "path", js::Value ("missing"), 6 },
        { "table", "path", js::Value ("ramp"), 0 },
        { "table", "path", js::Value (js::Null {}), 5 },
        { "mc.table", "path", js::Value ("missing"), 6 },
        { "sample", "mode", js::Value ("Trigger"), 0 }, // unknown names are stored and change nothing
        { "sample", "mode", js::Value (1), 5 },
        { "mc.sample", "mode", js::Value ("loop"), 0 },
        { "sample", "startOffset", js::Value (-0.5), 0 },
        { "sample", "startOffset", js::Value (-1), 6 },
        { "sample", "startOffset", js::Value (2147483647.9), 0 },
        { "sample", "startOffset", js::Value (3000000000.0), 6 },
        { "sample", "startOffset", js::Value (nan), 6 },
        { "sample", "startOffset", js::Value ("3"), 5 },
        { "mc.sample", "stopOffset", js::Value (-1), 6 },
        { "mc.sample", "stopOffset", js::Value (2147483648.0), 6 },
        { "mc.sample", "playbackRate", js::Value (-2.5), 0 },
        { "mc.sample", "playbackRate", js::Value ("fast"), 5 },
        { "sample", "playbackRate", js::Value ("fast"), 0 }, // not a key of "sample"
        { "table", "mode", js::Value (3), 0 },
    };

    for (auto const& c : cases)
    {
        // A new rig and node for each row, so the check for the key below can't see what an
        // earlier row stored.
        BufferNodeRig rig;
        rig.addBuffer ("ramp", { ramp (8) });
        auto node = rig.make (c.type);

        EXPECT_EQ (rig.set (*node, c.key, c.value), c.expected) << c.type << " " << c.key << " " << c.value.toString();
        EXPECT_EQ (node->getProperties().contains (c.key), c.expected == 0) << c.type << " " << c.key;
    }
}

// "sample" output divided by the output of the same triggers over a buffer of ones: the
// interpolated buffer position each sample read (NaN where the voice is silent).
Channel positionsRead (std::string const& mode, Channels const& inputs, double startOffset = 0, double stopOffset = 0,
                       std::size_t length = 1000)
{
    Channel result;
    Channel envelope;

    // Two passes with identical settings, differing just in the buffer. A voice at gain 0.002 over
    // position 3 gives 0.006 from the ramp and 0.002 from the ones, and their quotient is 3 again.
    for (bool ones : { true, false })
    {
        BufferNodeRig rig;
        rig.addBuffer ("b", { ones ? Channel (length, 1.0f) : ramp (length) });
        auto node = rig.make ("sample");
        rig.set (*node, "path", js::Value ("b"));
        rig.set (*node, "mode", js::Value (mode));
        rig.set (*node, "startOffset", js::Value (startOffset));
        rig.set (*node, "stopOffset", js::Value (stopOffset));
        auto const out = BufferNodeRig::render (*node, inputs);
        (ones ? envelope : result) = out;
    }

    // A gain near zero would make the quotient 0 / 0 or mostly rounding error, so such samples are
    // marked as silent with NaN.
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = envelope[i] > 1e-6f ? result[i] / envelope[i] : std::numeric_limits<float>::quiet_NaN();

    return result;
}

struct ReadCase
{
    char const* name;
    char const* mode;
    float rate;
    // stopOffset counts back from the end of the buffer: 996 in a buffer of 1000 ends the region
    // before position 4.
    double startOffset, stopOffset;
    std::vector<float> expected; // positions read at samples 2, 3, ...; NaN for silence
};

TEST (SampleNode, ReadsTheRegionAtTheRate)
{
    // The same marker that positionsRead returns for a silent sample.
    constexpr float silent = std::numeric_limits<float>::quiet_NaN();
    ReadCase const cases[] {
        { "rate 1", "trigger", 1.0f, 0, 0, { 1, 2, 3, 4, 5 } },
        { "rate 2 skips every second sample", "trigger", 2.0f, 0, 0, { 2, 4, 6, 8 } },
        { "rate 0.5 interpolates", "trigger", 0.5f, 0, 0, { 0.5f, 1, 1.5f, 2 } },
        { "start offset", "trigger", 1.0f, 5, 0, { 6, 7, 8 } },
        { "backwards until below 0", "trigger", -1.0f, 3, 0, { 2, 1, 0, silent, silent } },
        { "end of the region without loop", "trigger", 1.0f, 0, 996, { 1, 2, 3, silent, silent } },
        { "loop jumps back to the start offset", "loop", 1.0f, 1, 996, { 2, 3, 1, 2, 3, 1 } },
        { "loop past the buffer's end stays inside it", "loop", 1.0f, 2500, 0, { 500, 500, 500 } },
        { "stop offset beyond the buffer", "loop", 1.0f, 0, 5000, { 0, 0, 0 } },
    };

    for (auto const& c : cases)
    {
        // The trigger rises at sample 1, which reads with gain 0, so sample 2 is the first heard.
        std::size_t const n = 2 + c.expected.size();
        // The second input is the rate. Looping from 1 with the end at 4, sample 1 reads position
        // 1 unheard, then samples 2 onwards give 2, 3, 1, 2, 3, 1. Backwards from 3 the audible
        // positions are 2, 1 and 0, then the voice ends.
        auto const read = positionsRead (c.mode, { stepAt (n, 1), Channel (n, c.rate) }, c.startOffset, c.stopOffset);

        for (std::size_t k = 0; k < c.expected.size(); ++k)
        {
            // NaN has no distance to anything, so EXPECT_NEAR could not match an expected silence.
            if (std::isnan (c.expected[k]))
                EXPECT_TRUE (std::isnan (read[2 + k])) << c.name << " at " << k << ": " << read[2 + k];
            else
                EXPECT_NEAR (read[2 + k], c.expected[k], 1e-4f) << c.name << " at " << k;
        }
    }
}

TEST (SampleNode, RisesStartVoicesAndModesDecideWhatAFallDoes)
{
    BufferNodeRig rig;
    // Longer than any render that uses it, so a voice goes quiet through its gain and not for lack
    // of samples.
    rig.addBuffer ("ones", { Channel (48000, 1.0f) });
    // One step of a one-pole filter with a time constant of 10 ms, which is 480 samples at 48 kHz.
    auto const coefficient = 1.0f - std::exp (-1.0f / (0.01f * 48000.0f));

    // Each call makes a new node, so no voice or trigger level carries over. Over a buffer of ones
    // the output is the gain itself.
    auto gainAfter = [&] (char const* mode, Channel const& trigger) {
        auto node = rig.make ("sample");
        rig.set (*node, "path", js::Value ("ones"));
        rig.set (*node, "mode", js::Value (mode));
        return BufferNodeRig::render (*node, { trigger });
    };

    // One input: rate 1. A rise at sample 1 starts a voice whose one-pole gain takes 10 ms.
    auto const started = gainAfter ("trigger", stepAt (4800, 1));
    EXPECT_EQ (started[1], 0.0f);
    EXPECT_FLOAT_EQ (started[2], coefficient);
    // Sample 481 comes 480 steps after the rise, one time constant, where the gain is 1 - 1/e,
    // about 0.632. By sample 4799 nearly ten have passed and about 0.00005 is left to go.
    EXPECT_NEAR (started[481], 1.0f - std::exp (-1.0f), 1e-3f);
    EXPECT_NEAR (started[4799], 1.0f, 1e-4f);

    // A fall after 2400 samples: ignored in "trigger" mode, fades out in "gate" and "loop".
    auto const gateSignal = [] {
        auto g = stepAt (9600, 1);
        for (std::size_t i = 2400; i < g.size(); ++i)
            g[i] = 0.0f;
        return g;
    }();

    // Sample 9599 lies about 7200 samples after the fall, or 15 time constants, so a voice that
    // was released has long dropped below the limit.
    EXPECT_NEAR (gainAfter ("trigger", gateSignal)[9599], 1.0f, 1e-4f);
    EXPECT_LT (gainAfter ("gate", gateSignal)[9599], 1e-4f);
    EXPECT_LT (gainAfter ("loop", gateSignal)[9599], 1e-4f);
    EXPECT_NEAR (gainAfter ("Gate", gateSignal)[9599], 1.0f, 1e-4f) << "an unknown mode keeps trigger mode";

    // 0, 0.5, 1: two rises, so the second voice restarts the buffer one sample later.
    rig.addBuffer ("ramp", { ramp (20000) });
    auto node = rig.make ("sample");
    rig.set (*node, "path", js::Value ("ramp"));
    Channel trigger (12000, 1.0f);
    trigger[0] = 0.0f;
    trigger[1] = 0.5f;
    auto const out = BufferNodeRig::render (*node, { trigger });
    // The voice started at sample 2 is at position 11999 - 2 = 11997 here, while the one from
    // sample 1 would be at 11998. The tolerance of 0.5 tells them apart, and the older voice must
    // have faded out for the sum to match.
    EXPECT_NEAR (out[11999], 11997.0f, 0.5f) << "the voice of sample 2 plays";
}

TEST (SampleNode, NewBufferSilencesUntilTheNextRiseAndResetFadesOut)
{
    BufferNodeRig rig;
    rig.addBuffer ("a", { Channel (20000, 1.0f) });
    rig.addBuffer ("b", { Channel (20000, 0.5f) });
    auto node = rig.make ("sample");
    rig.set (*node, "path", js::Value ("a"));
    // Leaves the voice at almost full gain and the last trigger level at 1, the state that the
    // following steps build on.
    EXPECT_NEAR (BufferNodeRig::render (*node, { stepAt (4800, 1) })[4799], 1.0f, 1e-4f);

    EXPECT_EQ (rig.set (*node, "path", js::Value ("missing")), 6);
    EXPECT_NEAR (BufferNodeRig::render (*node, { Channel (64, 1.0f) })[63], 1.0f, 1e-4f) << "the old buffer stays";

    rig.set (*node, "path", js::Value ("b"));
    // The trigger was already at 1 when the last block ended, so a block full of ones contains no
    // rise and the new buffer does not start by itself.
    EXPECT_EQ (BufferNodeRig::render (*node, { Channel (64, 1.0f) }), Channel (64, 0.0f));
    Channel rise (4800, 1.0f);
    // One low sample at the front makes sample 1 a rise. The level of 0.5 then shows that buffer
    // "b" is the one playing.
    rise[0] = 0.0f;
    EXPECT_NEAR (BufferNodeRig::render (*node, { rise })[4799], 0.5f, 1e-4f);

    node->reset();
    // The trigger stays high, so this also shows that reset() does not make a held level count as
    // a new rise. The buffer has 20000 samples, enough that the voice fades before it could run
    // out.
    EXPECT_LT (BufferNodeRig::render (*node, { Channel (4800, 1.0f) })[4799], 1e-4f);
}

TEST (SampleNode, RatesThatAreNotNumbersStaySilentAndInsideTheBuffer)
{
    for (float rate : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1e30f, 1e30f })
    {
        BufferNodeRig rig;
        // Holds the values 0 to 15, which are the limits checked below; silence passes as well.
        // Reading outside the buffer could produce anything else.
        rig.addBuffer ("b", { ramp (16) });
        auto node = rig.make ("sample");
        rig.set (*node, "path", js::Value ("b"));
        rig.set (*node, "mode", js::Value ("loop"));
        auto const out = BufferNodeRig::render (*node, { stepAt (64, 1), Channel (64, rate) });

        for (auto y : out)
            EXPECT_TRUE (std::isfinite (y) && y >= 0.0f && y <= 15.0f) << rate << ": " << y;
    }
}

TEST (MCSampleNode, PlaysEachChannelWithALinearFourMillisecondRamp)
{
    BufferNodeRig rig;
    rig.addBuffer ("stereo", { Channel (1000, 1.0f), Channel (1000, -1.0f) });
    rig.addBuffer ("mono", { Channel (1000, 1.0f) });
    // The ramp length in samples, 4 ms at 48 kHz. The gain moves by 1/192 a sample, unlike the
    // one-pole curve of "sample".
    auto const rampSamples = 48000.0f * 4.0f / 1000.0f; // 192

    auto node = rig.make ("mc.sample");
    rig.set (*node, "path", js::Value ("stereo"));
    auto const out = BufferNodeRig::run (*node, { stepAt (400, 8) }, 2);

    // The rise at sample 8 starts the voice at gain 0, and each later sample is one step higher:
    // 1/192 at 9 and 191/192 at 199.
    EXPECT_EQ (out[0][8], 0.0f);
    EXPECT_FLOAT_EQ (out[0][9], 1.0f / rampSamples);
    EXPECT_LT (out[0][8 + 191], 1.0f);
    EXPECT_NEAR (out[0][8 + 192], 1.0f, 2e-6f) << "192 steps of 1/192 in float";
    // Adding 1/192 repeatedly in float may miss 1 by a little at step 192. One sample later the
    // gain must have settled on the target exactly.
    EXPECT_EQ (out[0][8 + 193], 1.0f);
    // The second buffer channel is the first negated, so exact mirror images mean that both
    // channels use the same gain and position.
    for (std::size_t i = 0; i < 400; ++i)
        EXPECT_EQ (out[1][i], -out[0][i]) << i;

    auto mono = rig.make ("mc.sample");
    rig.set (*mono, "path", js::Value ("mono"));
    auto const monoOut = BufferNodeRig::run (*mono, { stepAt (400, 8) }, 2);
    EXPECT_FLOAT_EQ (monoOut[0][399], 1.0f);
    EXPECT_EQ (monoOut[1], Channel (400, 0.0f)) << "a channel the buffer lacks is silent";

    // A fall in gate mode ramps down over the same 4 ms.
    auto gated = rig.make ("mc.sample");
    rig.set (*gated, "path", js::Value ("mono"));
    rig.set (*gated, "mode", js::Value ("gate"));
    auto gate = stepAt (800, 8);
    for (std::size_t i = 400; i < 800; ++i)
        gate[i] = 0.0f;
    auto const gatedOut = BufferNodeRig::run (*gated, { gate }, 1)[0];
    // The sample at which the trigger falls still plays at full gain; the ramp down shows from the
    // next one on. Step 191 is still above 0, and by step 193 the gain must be exactly 0.
    EXPECT_FLOAT_EQ (gatedOut[400], 1.0f);
    EXPECT_GT (gatedOut[400 + 191], 0.0f);
    EXPECT_EQ (gatedOut[400 + 193], 0.0f);
}

// The buffer has 100 samples, so a loop runs from the start offset to 100 minus the stop offset.
// The last check takes regions whose end is before the start (50 and 40), equal to it (40 and 40,
// 0 and 0) or below 0. With a length of zero, wrapping by fmod would give NaN, and NaN fails the
// comparison with 0.
TEST (MCSampleNode, LoopsWrapWithTheOvershootAndEmptyRegionsStaySilent)
{
    BufferNodeRig rig;
    rig.addBuffer ("ramp", { ramp (100) });
    rig.addBuffer ("ones", { Channel (100, 1.0f) });

    // Here the rate is a property, where "sample" takes it as a second input. n should be a
    // multiple of 4, since the output grows in whole blocks.
    auto render = [&] (char const* buffer, double start, double stop, double rate, std::size_t n) {
        auto node = rig.make ("mc.sample");
        rig.set (*node, "path", js::Value (buffer));
        rig.set (*node, "mode", js::Value ("loop"));
        rig.set (*node, "startOffset", js::Value (start));
        rig.set (*node, "stopOffset", js::Value (stop));
        rig.set (*node, "playbackRate", js::Value (rate));
        // one rise per block: the voice runs over blocks of 4, as a segment would
        Channels blocks;
        Channel out;
        bool first = true;
        for (std::size_t done = 0; done < n; done += 4)
        {
            auto trigger = Channel (4, 1.0f);
            // Two low samples put the one rise at sample 2 of the joined output. Later blocks hold
            // the trigger at 1 and so start no further voice.
            if (first)
                trigger[0] = 0.0f, trigger[1] = 0.0f;
            first = false;
            auto const block = BufferNodeRig::run (*node, { trigger }, 1)[0];
            out.insert (out.end(), block.begin(), block.end());
        }
        return out;
    };

    // Region [2, 10) at rate 1.5: 2, 3.5, 5, 6.5, 8, 9.5, then 11 wraps to fmod(9, 8) + 2 = 3.
    auto const values = render ("ramp", 2, 90, 1.5, 400);
    // The same run over ones gives the gain, by which the ramp's output is divided to get the
    // position.
    auto const gains = render ("ones", 2, 90, 1.5, 400);
    std::vector<float> const expected { 2, 3.5f, 5, 6.5f, 8, 9.5f, 3, 4.5f };

    // Positions found by their values stay inside [2, 10) for the whole run.
    for (std::size_t i = 200; i < values.size(); ++i)
    {
        // The gain ramp that began at sample 2 is over by sample 200, so the divisor is well away
        // from 0.
        auto const position = values[i] / gains[i];
        EXPECT_TRUE (position >= 2.0f && position < 10.0f) << i << ": " << position;
    }

    // The first lap, sample by sample from the rise at sample 2 (gain 0 there).
    auto const lap = render ("ramp", 2, 90, 1.5, 24);
    auto const lapGain = render ("ones", 2, 90, 1.5, 24);
    // Starts at 1, because at k = 0 the gain is 0 and the quotient would be 0 / 0.
    for (std::size_t k = 1; k < expected.size(); ++k)
        EXPECT_NEAR (lap[2 + k] / lapGain[2 + k], expected[k], 1e-4f) << k;

    // End at or before start: silent, never NaN.
    for (auto [start, stop] : { std::pair { 50.0, 60.0 }, std::pair { 40.0, 60.0 }, std::pair { 0.0, 100.0 }, std::pair { 0.0, 1000.0 } })
        for (auto y : render ("ramp", start, stop, 1.0, 64))
            EXPECT_EQ (y, 0.0f) << start << " " << stop;
}

struct TableCase
{
    float position;
    float expected;
};

TEST (TableNodes, ReadTheTableAtTheClampedPosition)
{
    // Positions 0 to 1 span the three entries, so the index is twice the position: 0.25 gives 0.5,
    // halfway between 10 and 20, which is 15. Positions below 0 and NaN read the first entry,
    // those above 1 the last.
    TableCase const cases[] {
        { 0.0f, 10.0f }, { 1.0f, 30.0f }, { 0.5f, 20.0f }, { 0.25f, 15.0f },
        { -3.0f, 10.0f }, { 2.0f, 30.0f }, { std::numeric_limits<float>::quiet_NaN(), 10.0f },
        { std::numeric_limits<float>::infinity(), 30.0f },
    };

    BufferNodeRig rig;
    // The negated second channel shows whether "mc.table" sends each buffer channel to its own
    // output.
    rig.addBuffer ("t", { { 10.0f, 20.0f, 30.0f }, { -10.0f, -20.0f, -30.0f } });
    rig.addBuffer ("mono", { { 10.0f, 20.0f, 30.0f } });
    auto table = rig.make ("table");
    auto stereo = rig.make ("mc.table");
    auto mono = rig.make ("mc.table");
    rig.set (*table, "path", js::Value ("t"));
    rig.set (*stereo, "path", js::Value ("t"));
    rig.set (*mono, "path", js::Value ("mono"));

    for (auto const& c : cases)
    {
        Channel const position { c.position };
        EXPECT_FLOAT_EQ (BufferNodeRig::render (*table, { position })[0], c.expected) << c.position;

        auto const both = BufferNodeRig::run (*stereo, { position }, 2);
        EXPECT_FLOAT_EQ (both[0][0], c.expected) << c.position;
        EXPECT_FLOAT_EQ (both[1][0], -c.expected) << c.position;

        auto const one = BufferNodeRig::run (*mono, { position }, 2);
        EXPECT_FLOAT_EQ (one[0][0], c.expected);
        EXPECT_EQ (one[1][0], 0.0f) << "a channel the buffer lacks is silent";
    }

    // Silent without a buffer or without an input.
    auto fresh = rig.make ("table");
    // This node has no path yet. The next check is the reverse, a table with its buffer but no
    // position input, and so has to pass the block length itself.
    EXPECT_EQ (BufferNodeRig::render (*fresh, { Channel (4, 0.5f) }), Channel (4, 0.0f));
    EXPECT_EQ (BufferNodeRig::render (*table, {}, 4), Channel (4, 0.0f));
}

TEST (MCBufferReader, ReadAddingStopsAtTheEndAndAdvancesByTheCount)
{
    // The first channel holds 1 to 100 and the second -1 to -100, so position p reads p + 1 and
    // -(p + 1).
    elem::AudioBufferResource buffer ({ ramp (100, 1.0f), ramp (100, -1.0f, -1.0f) });
    elem::detail::MCBufferReader<float> reader (48000.0, 8.0);
    // With gain and target both at 1 no ramp is running, and the samples come through unscaled.
    reader.gain = 1.0f;
    reader.target = 1.0f;
    reader.position = 90;

    // Filled with 0.5 beforehand to show that the reader adds to its outputs, and that it leaves
    // alone the samples after the end of the buffer and the third channel.
    Channels out (3, Channel (64, 0.5f));
    float* outputs[] { out[0].data(), out[1].data(), out[2].data() };
    reader.readAdding (&buffer, outputs, 3, 64);

    // 90 + 64 = 154: the position moves by the full count although just ten samples were left in
    // the buffer.
    EXPECT_EQ (reader.position, 154u);
    for (std::size_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ (out[0][i], i < 10 ? 0.5f + 91.0f + float (i) : 0.5f) << i;
        EXPECT_EQ (out[1][i], i < 10 ? 0.5f - 91.0f - float (i) : 0.5f) << i;
        EXPECT_EQ (out[2][i], 0.5f) << "no third buffer channel";
    }

    // A ramp moves by its step per sample and stops at the target.
    reader.position = 0;
    reader.setTarget (0.0f);
    // The reader was made with 8 ms, which is 384 samples at 48 kHz; the step is negative because
    // the target lies below the gain.
    EXPECT_FLOAT_EQ (reader.step, -1.0f / 384.0f);
    Channels faded (1, Channel (400, 0.0f));
    float* fadedOut[] { faded[0].data() };
    reader.readAdding (&buffer, fadedOut, 1, 100);
    EXPECT_EQ (faded[0][0], 1.0f);
    // The first sample still has gain 1 and reads 1; the second has moved one step, to 383/384,
    // and reads 2.
    EXPECT_FLOAT_EQ (faded[0][1], (1.0f - 1.0f / 384.0f) * 2.0f);
    EXPECT_EQ (reader.position, 100u);
    reader.readAdding (nullptr, fadedOut, 1, 7);
    EXPECT_EQ (reader.position, 107u) << "advances without a resource too";
}
} // namespace
