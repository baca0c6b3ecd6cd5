/*
 * Feeds the sample sequencer nodes properties and a time signal, then compares return codes,
 * rendered samples and reader state with expected values. The playback tests go through Sequencer,
 * which puts a buffer in the rig, sets path, duration and seq, and renders blocks whose time input
 * the test chooses. Node state carries over between blocks, so the order of run and play calls
 * matters: a block that does not continue the time of the last one makes the node seek. Playback
 * is tested on "sampleseq" and "mc.sampleseq"; the two types ending in 2 appear in the property
 * table alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/nodes/SampleSeqNode.h"
#include "BufferNodeRig.h"

namespace
{
using vorn::test::BufferNodeRig;
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::ramp;
namespace js = elem::js;

// Samples per rendered block. Times in the tests build on it: four blocks from 0 end at 256, so
// the next continuous block starts there.
constexpr std::size_t block = 64;

// Builds the list in the shape the "seq" property takes, so { { 0, 1 } } becomes [{ time: 0,
// value: 1 }]. The order of the pairs is kept, which matters for events with equal times.
js::Value events (std::vector<std::pair<double, double>> const& timeValue)
{
    js::Array list;
    for (auto [t, v] : timeValue)
        list.push_back (js::Value (js::Object { { "time", js::Value (t) }, { "value", js::Value (v) } }));
    return js::Value (std::move (list));
}

// A sequencer on a buffer with a time input that the test moves block by block.
struct Sequencer
{
    Sequencer (char const* type, Channels buffer, double duration, std::vector<std::pair<double, double>> const& seq)
        : node (rig.make (type))
    {
        // The buffer has to be in the rig before "path" names it, since a path to an unknown
        // buffer is refused with 6. The checks are EXPECT because gtest's ASSERT macros cannot be
        // used in a constructor.
        rig.addBuffer ("b", std::move (buffer));
        EXPECT_EQ (rig.set (*node, "path", js::Value ("b")), 0);
        EXPECT_EQ (rig.set (*node, "duration", js::Value (duration)), 0);
        EXPECT_EQ (rig.set (*node, "seq", events (seq)), 0);
    }

    // One block whose time input starts at t and counts samples (or stands still).
    Channels run (double t, std::size_t numOutputs = 1, bool counting = true)
    {
        // With counting, sample i holds t + i, so run (256) covers 256 to 319 and run (320)
        // continues it without a gap. Without counting the whole block holds t.
        Channel time (block);
        for (std::size_t i = 0; i < block; ++i)
            time[i] = float (t + (counting ? double (i) : 0.0));
        return BufferNodeRig::run (*node, { time }, numOutputs);
    }

    // Renders consecutive blocks with an unbroken time and joins their first outputs: play (0, 4)
    // returns 256 samples for the times 0 to 255.
    Channel play (double from, std::size_t numBlocks)
    {
        Channel out;
        for (std::size_t b = 0; b < numBlocks; ++b)
        {
            auto const y = run (from + double (b * block))[0];
            out.insert (out.end(), y.begin(), y.end());
        }
        return out;
    }

    // Looks inside the node at one of its two crossfading readers. The cast throws std::bad_cast
    // for another node type, so this works for "sampleseq" but not for the "mc." or stretching
    // types.
    elem::detail::FadingBufferReader const& reader (std::size_t k)
    {
        return dynamic_cast<elem::SampleSeqNode<float, false>&> (*node).getReaders()[k];
    }

    // Declared before node because the constructor makes the node from the rig; members are
    // initialised in this order and destroyed in reverse.
    BufferNodeRig rig;
    std::shared_ptr<elem::GraphNode<float>> node;
};

struct PropertyCase
{
    char const* type;
    char const* key;
    js::Value value;
    // What setting the property returns: 0 for accepted, 5 for a value of the wrong type, 6 for
    // the right type with a value that is refused.
    int expected;
};

TEST (SampleSeqNodes, PropertiesAreCheckedAndOnlyAcceptedValuesStored)
{
    // The same empty list is fine for the two mono types and refused with 6 by the two "mc."
    // types.
    auto const empty = js::Value (js::Array {});
    PropertyCase const cases[] {
        { "sampleseq", "duration", js::Value (1000), 0 },
        { "sampleseq", "duration", js::Value (0), 6 },
        { "sampleseq", "duration", js::Value (-1), 6 },
        { "sampleseq", "duration", js::Value (std::numeric_limits<double>::quiet_NaN()), 6 },
        { "mc.sampleseq", "duration", js::Value ("1000"), 5 },
        { "sampleseq", "path", js::Value ("b"), 0 },
        { "sampleseq", "path", js::Value ("missing"), 6 },
        { "mc.sampleseq2", "path", js::Value (1), 5 },
        { "sampleseq", "seq", empty, 0 },
        { "sampleseq2", "seq", empty, 0 },
        { "mc.sampleseq", "seq", empty, 6 },
        { "mc.sampleseq2", "seq", empty, 6 },
        { "sampleseq", "seq", js::Value (js::Object {}), 5 },
        { "sampleseq2", "stretch", js::Value (0.25), 0 },
        { "sampleseq2", "stretch", js::Value (4.0), 0 },
        { "sampleseq2", "stretch", js::Value (0.2499), 6 },
        { "mc.sampleseq2", "stretch", js::Value (4.0001), 6 },
        { "mc.sampleseq2", "stretch", js::Value (std::numeric_limits<double>::quiet_NaN()), 6 },
        { "sampleseq2", "stretch", js::Value ("2"), 5 },
        { "sampleseq2", "shift", js::Value (-100), 0 },
        { "mc.sampleseq2", "shift", js::Value ("12"), 5 },
        { "sampleseq", "stretch", js::Value (100), 0 }, // only stored without stretching
        { "mc.sampleseq", "shift", js::Value ("x"), 0 },
    };

    for (auto const& c : cases)
    {
        // A new rig and node for each case, so that finding the key among the properties
        // afterwards can only be due to this one call.
        BufferNodeRig rig;
        rig.addBuffer ("b", { ramp (8) });
        auto node = rig.make (c.type);
        EXPECT_EQ (rig.set (*node, c.key, c.value), c.expected) << c.type << " " << c.key << " " << c.value.toString();
        EXPECT_EQ (node->getProperties().contains (c.key), c.expected == 0) << c.type << " " << c.key;
    }
}

TEST (SampleSeqNodes, MalformedEventsThrowAndKeepTheListInUse)
{
    // In order: an event that is no object, one without a value, one whose value is a string, and
    // a good event followed by one without a time. The last shows that a valid start does not get
    // a broken list accepted.
    js::Value const malformed[] {
        js::Value (js::Array { js::Value (3) }),
        js::Value (js::Array { js::Value (js::Object { { "time", js::Value (0) } }) }),
        js::Value (js::Array { js::Value (js::Object { { "time", js::Value (0) }, { "value", js::Value ("1") } }) }),
        js::Value (js::Array { events ({ { 0, 1 } }).getArray()[0], js::Value (js::Object { { "value", js::Value (0) } }) }),
    };

    for (auto const& seq : malformed)
    {
        Sequencer s ("sampleseq", { Channel (1000, 1.0f) }, 1000, { { 0, 1 } });
        // A copy taken before the failing call, to compare with what is stored after it.
        auto const stored = s.node->getProperties().at ("seq");
        EXPECT_ANY_THROW (s.rig.set (*s.node, "seq", seq)) << seq.toString();
        EXPECT_EQ (s.node->getProperties().at ("seq"), stored);
        EXPECT_FLOAT_EQ (s.play (0, 4).back(), 1.0f) << "the old list still plays";
    }
}

// The gain rises by 0.02 a sample from the start: 0 at sample 0, 0.5 at 25 and full at 50. The 16
// blocks make 1024 samples, 24 more than the buffer holds, so the silence after its end is covered
// too.
TEST (SampleSeqNode, PlaysTheBufferFromTheStartEventWithAFiftySampleFade)
{
    auto const buffer = ramp (1000, 1.0f);
    Sequencer s ("sampleseq", { buffer }, 1000, { { 0, 1 } });
    auto const out = s.play (0, 16);

    for (std::size_t i = 0; i < 1000; ++i)
        EXPECT_NEAR (out[i], buffer[i] * std::min (0.02f * float (i), 1.0f), 1e-4f * buffer[i]) << i;
    // Samples 49 and 51 sit on either side of the fade's end: at 49 the gain is still 0.98, and
    // from 51 on the buffer comes through exactly, without the tolerance used above.
    EXPECT_EQ (out[49] < buffer[49], true);
    EXPECT_EQ (out[51], buffer[51]);
    for (std::size_t i = 1000; i < out.size(); ++i)
        EXPECT_EQ (out[i], 0.0f) << "past the buffer's end";
}

TEST (SampleSeqNode, EventsStartAndStopAtTheBlockThatSeesThem)
{
    struct Case
    {
        char const* name;
        std::vector<std::pair<double, double>> seq;
        double from;
        float expectedLast; // the last sample of 16 blocks
    };

    // From time 0 the 16 blocks reach time 1023. The latest event is at 512, which leaves about
    // 500 samples for a 50-sample fade, so the last sample is exactly 0 or 1 and shows just
    // whether the sequencer ended up playing.
    Case const cases[] {
        { "before every event", { { 5000, 1 } }, 0, 0.0f },
        { "0.5 stops like 0", { { 0, 1 }, { 256, 0.5 } }, 0, 0.0f },
        { "-1 stops", { { 0, 1 }, { 256, -1 } }, 0, 0.0f },
        { "1 within 1e-6 starts", { { 0, 1.0000005 } }, 0, 1.0f },
        { "the first of two equal times wins", { { 0, 1 }, { 0, 0 } }, 0, 1.0f },
        { "a start after a stop", { { 0, 0 }, { 512, 1 } }, 0, 1.0f },
        { "past the end of the duration", { { 0, 1 } }, 20000, 0.0f },
    };

    for (auto const& c : cases)
    {
        Sequencer s ("sampleseq", { Channel (10000, 1.0f) }, 10000, c.seq);
        EXPECT_EQ (s.play (c.from, 16).back(), c.expectedLast) << c.name;
    }

    // An empty list is hard silence for "sampleseq".
    Sequencer s ("sampleseq", { Channel (10000, 1.0f) }, 10000, { { 0, 1 } });
    // Four blocks bring the reader to full level first. The silent block that follows is then a
    // real cut from 1 to 0, with no fade-out.
    s.play (0, 4);
    s.rig.set (*s.node, "seq", js::Value (js::Array {}));
    EXPECT_EQ (s.run (256)[0], Channel (block, 0.0f));
}

TEST (SampleSeqNode, SeeksCrossfadeBetweenTheReaders)
{
    // size - 1 = duration: the position for a time is the time
    Sequencer s ("sampleseq", { ramp (10001) }, 10000, { { 0, 1 } });
    s.play (0, 4); // reader 1 plays (the first seek flipped from 0)
    EXPECT_EQ (s.reader (1).target, 1.0f);
    EXPECT_EQ (s.reader (1).position, 256u);

    // Re-sending the list: the playing reader fades out, the other takes over at the same place.
    s.rig.set (*s.node, "seq", events ({ { 0, 1 } }));
    // The time simply continues at 256, so the flip comes from the new list and not from a jump.
    // Both readers end at 320: the fading one keeps reading while the other starts at 256 and
    // moves a block on.
    s.run (256);
    EXPECT_EQ (s.reader (1).target, 0.0f);
    EXPECT_EQ (s.reader (0).target, 1.0f);
    EXPECT_EQ (s.reader (0).position, 256u + block);
    EXPECT_EQ (s.reader (1).position, 256u + block);

    // Back in time: a seek to the position for the new time.
    s.run (100);
    EXPECT_EQ (s.reader (1).target, 1.0f);
    EXPECT_EQ (s.reader (1).position, 100u + block);

    // Standing still: the running position drifts one block ahead, so every block re-seeks.
    s.run (1000, 1, false);
    // The reader in charge is looked up instead of assumed. It started at 1000 and now stands at
    // 1064, while the next block asks for 1000 again; the other reader therefore seeks to 1000 and
    // also ends at 1064, the value saved in before.
    auto const active = s.reader (0).target == 1.0f ? 0 : 1;
    auto const before = s.reader (active).position;
    s.run (1000, 1, false);
    EXPECT_EQ (s.reader (1 - active).target, 1.0f) << "a re-seek flipped the reader";
    EXPECT_EQ (s.reader (1 - active).position, before);
}

TEST (SampleSeqNode, SeeksMakeNoClicks)
{
    // A 441 Hz sine; the time jumps back and forth; the largest step between neighbouring output
    // samples stays near the sine's own, where a cut would step by up to 2.
    Channel sine (48000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin (2.0f * std::numbers::pi_v<float> * 441.0f * float (i) / 48000.0f);
    // The steepest step of the sine itself, about 0.058 a sample. The limit in the final check is
    // therefore about 0.165.
    auto const sineStep = 2.0f * std::numbers::pi_v<float> * 441.0f / 48000.0f;

    Sequencer s ("sampleseq", { sine }, 48000, { { 0, 1 } });
    Channel out;
    double t = 0;
    for (int b = 0; b < 200; ++b)
    {
        t = b % 20 == 19 ? t - 3000.0 + 37.0 : t + double (block);
        auto const y = s.run (t)[0];
        out.insert (out.end(), y.begin(), y.end());
    }

    float largest = 0;
    for (std::size_t i = 1000; i < out.size(); ++i)
        largest = std::max (largest, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (largest, 2.0f * sineStep + 0.05f);
}

TEST (SampleSeqNode, DurationAndBufferChangesSilenceAtOnceUntilTheNextSeek)
{
    Sequencer s ("sampleseq", { Channel (10000, 1.0f) }, 10000, { { 0, 1 } });
    s.play (0, 4);

    s.rig.set (*s.node, "duration", js::Value (10000)); // unchanged: nothing happens
    EXPECT_EQ (s.run (256)[0], Channel (block, 1.0f));

    // A different duration cuts the sound from the very first sample. Continuing the time at 320
    // and 384 does not bring it back; that takes a seek, made below by going back to 0.
    s.rig.set (*s.node, "duration", js::Value (20000));
    EXPECT_EQ (s.run (320)[0], Channel (block, 0.0f));
    EXPECT_EQ (s.run (384)[0], Channel (block, 0.0f)) << "no seek, no sound";
    s.run (0); // back before the previous event: a seek
    EXPECT_GT (s.run (64)[0].back(), 0.0f);

    // The same path as before still silences the node, unlike the unchanged duration above.
    s.rig.set (*s.node, "path", js::Value ("b"));
    EXPECT_EQ (s.run (128)[0], Channel (block, 0.0f));
}

TEST (SampleSeqNode, ReplacedBuffersAreNotReadAfterTheMapLetsThemGo)
{
    // Runs under the address sanitizer too: a reader that kept a pointer into the freed buffer
    // would be caught here.
    Sequencer s ("sampleseq", { Channel (10000, 1.0f) }, 10000, { { 0, 1 } });
    s.play (0, 4);
    s.rig.addBuffer ("c", { Channel (10000, 0.5f) });
    s.rig.set (*s.node, "path", js::Value ("c"));
    // This block lets the node move on to "c" before the prune. After it nothing holds the first
    // buffer, so exactly one entry goes.
    s.run (256);
    auto const before = s.rig.resources.size();
    s.rig.resources.prune();
    EXPECT_EQ (s.rig.resources.size(), before - 1) << "the first buffer is gone";

    Channel last;
    // Jumps mixed with one continuous step, from 0 to 64, so that both readers get used after the
    // first buffer is freed.
    for (double t : { 300.0, 0.0, 64.0, 5000.0, 128.0 })
        last = s.run (t)[0];
    EXPECT_FLOAT_EQ (s.play (192, 4).back(), 0.5f);
}

TEST (SampleSeqNode, TimesThatAreNotNumbersOrHugeStayInsideTheBuffer)
{
    double const times[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e300, -1e300, 3e38, -5 };

    // The event lies at -10 so that -5 comes after it: the sequencer is playing while the time
    // points before the buffer's start.
    Sequencer s ("sampleseq", { ramp (1000) }, 1000, { { -10, 1 } });
    s.play (0, 4);

    for (double t : times)
    {
        auto const out = s.run (t);
        // The bounds are the smallest and largest values of the ramp. A NaN sample fails as well,
        // since comparing it gives false.
        for (auto y : out[0])
            EXPECT_TRUE (y >= 0.0f && y <= 999.0f) << t << ": " << y;
    }
}

// The fade takes 384 samples, 8 ms at 48 kHz, so its second sample is 1/384. Opposite signs in the
// two channels would reveal a swapped or duplicated channel.
TEST (StereoSampleSeqNode, PlaysTheChannelsBothHaveWithAnEightMillisecondFade)
{
    Sequencer stereo ("mc.sampleseq", { Channel (10000, 1.0f), Channel (10000, -1.0f) }, 10000, { { 0, 1 } });
    auto const out = stereo.run (0, 2);
    EXPECT_EQ (out[0][0], 0.0f);
    EXPECT_FLOAT_EQ (out[0][1], 1.0f / 384.0f);
    EXPECT_EQ (out[1][1], -out[0][1]);

    Channels y;
    // Blocks 1 to 7 complete 512 samples, past the end of the fade; y keeps the last block.
    for (int b = 1; b < 8; ++b)
        y = stereo.run (double (b) * block, 2);
    EXPECT_FLOAT_EQ (y[0].back(), 1.0f) << "faded in after 384 samples";
    EXPECT_FLOAT_EQ (y[1].back(), -1.0f);

    Sequencer mono ("mc.sampleseq", { Channel (10000, 1.0f) }, 10000, { { 0, 1 } });
    auto const monoOut = mono.run (0, 2);
    EXPECT_EQ (monoOut[1], Channel (block, 0.0f)) << "the buffer has no channel 1";

    // The reverse mismatch: two buffer channels and one output. That output must equal the first
    // channel of the stereo render, fade included.
    Sequencer narrow ("mc.sampleseq", { Channel (10000, 1.0f), Channel (10000, -1.0f) }, 10000, { { 0, 1 } });
    EXPECT_EQ (narrow.run (0, 1)[0], out[0]);
}
} // namespace
