/*
 * Drives a looping time node block by block and compares its output with values worked out from
 * the loop position. sectionList and makeNode build a node with a section list, TimeRig supplies
 * the twelve inputs and the host transport, and prime puts the node on the short loop before
 * render feeds it a signal indexed by absolute time. The tests cover control ranges, section
 * targets, playback modes, grains, host sync, the scope display and refused properties. The last
 * ones check that rendering does not allocate and that lists can be handed over while another
 * thread renders.
 */
#include "nodes/TimeNode.h"
#include "nodes/dsp/ScopePixels.h"

#include "FxNodeRig.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

using vorn::test::FxNodeRig;
using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;
// 0.01 * 48000. Tests find the loop position as t % loopSamples, which holds only while input 4
// stays at 0.
constexpr int loopSamples = 480; // the loop length control at 0: 0.01 s

// The defaults describe the identity: the whole loop, forwards, at speed 1 and without
// transposition. Test rows fill the fields by position and leave out trailing ones, so changing
// the order here would silently change their meaning.
struct Section
{
    double width = 1.0;
    double stretch = 0.5; // the script's value; 0.5 is speed 1
    double pitch = 0.5;   // 0.5 is 0 semitones
    double target = 0.0;
    bool reverse = false;
};

elem::js::Value sectionList (std::vector<Section> const& sections)
{
    elem::js::Array list;
    for (auto const& s : sections)
    {
        elem::js::Object o;
        o["width"] = s.width;
        // Stretch and pitch go to the node as pairs; the same number is written twice. A pair with
        // one entry is refused, as a later test checks.
        o["stretch"] = elem::js::Array { s.stretch, s.stretch };
        o["pitch"] = elem::js::Array { s.pitch, s.pitch };
        o["target"] = s.target;
        o["reverse"] = s.reverse;
        list.push_back (std::move (o));
    }
    return list;
}

// Twelve inputs set for a plain loop: speed 1, loop back, single head, 0.01 s loop, mix 100 %,
// every sync, the declick and the freeze off. The transport is stopped unless a test starts it.
class TimeRig : public FxNodeRig
{
public:
    explicit TimeRig (std::size_t block) : FxNodeRig (TimeNode::numInputs, 1, block)
    {
        // As the tests use them, input 0 is the audio, 1 the stretch, 2 the playback mode, 3 the
        // voice mode, 4 the loop length, 5 the grain length, 6 the mix, 7 and 8 the sync switches
        // of stretch and loop length, and 11 the freeze.
        set (1, 0.5f);
        set (2, 1.0f);
        set (6, 100.0f);
    }

    // A node takes a new loop length at its next section end, and its first sections are laid
    // out over the initial 1 s loop: one block and a reset make it start on the rig's loop.
    void prime (TimeNode& node)
    {
        // Runs the node directly and not through render, so time stays at 0 and the first rendered
        // sample falls on loop position 0 when the transport is stopped.
        run (node, out (0).size());
        node.reset();
    }

    // Renders n samples whose input 0 is signal(t) at absolute time t; returns the output.
    std::vector<float> render (TimeNode& node, std::size_t total, std::size_t block, std::function<float (std::size_t)> const& signal)
    {
        std::vector<float> result;
        // Works in whole blocks, so total should be a multiple of block: 100 samples in blocks of
        // 64 would return 128.
        for (std::size_t done = 0; done < total; done += block)
        {
            // time carries over between calls, so a second render continues the signal where the
            // first one ended. The tests rely on this to predict the output from the absolute
            // sample index.
            for (std::size_t i = 0; i < block; ++i)
                in (0)[i] = signal (time + i);
            run (node, block);
            result.insert (result.end(), out (0).begin(), out (0).begin() + static_cast<long> (block));
            time += block;
            // The host position moves on even while the transport is stopped. When it runs, a
            // position that stood still would look like a jump and pull the write head back.
            host.timeInSamples += static_cast<int64_t> (block);
        }
        return result;
    }

    std::size_t time = 0;
};

std::unique_ptr<TimeNode> makeNode (std::vector<Section> const& sections)
{
    auto node = std::make_unique<TimeNode> (1, fs, 512);
    // setProperty returns 0 when it accepts a value. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_EQ (node->setProperty ("stretchSections", sectionList (sections)), 0);
    return node;
}

// A ramp that repeats with the loop, so every pass records the same thing.
float loopRamp (std::size_t t) { return static_cast<float> (t % loopSamples + 1) / static_cast<float> (loopSamples); }

// Waits at most 500 * 10 ms = 5 s for the background worker. The final call decides the result, so
// a spare that becomes ready during the last sleep is still seen.
bool waitForSpares (TimeNode const& node)
{
    for (int i = 0; i < 500 && ! node.sparesReady(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return node.sparesReady();
}
} // namespace

TEST (TimeNode, ControlMappings)
{
    const float beat = 24000.0f; // 120 bpm in 4/4 at 48 kHz
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct StretchRow { float v; int sync; float expected; };
    // Without sync the value is doubled and held between 0 and 2, so 0.5 is speed 1 and 5 is still
    // 2. Not a number gives 0 in both modes.
    for (auto const& r : std::vector<StretchRow> {
             { 0.5f, 0, 1.0f }, { 0.0f, 0, 0.0f }, { 1.0f, 0, 2.0f }, { 5.0f, 0, 2.0f }, { -1.0f, 0, 0.0f }, { nan, 0, 0.0f },
             { 0.25f, 1, 0.5f }, { 1.0f, 1, 2.0f }, { 0.0f, 1, 0.0f }, { (7.0f / 6.0f) * (7.0f / 6.0f), 1, 2.0f / 3.0f },
             // Index 12 would be 1 / 0 and higher ones read past the table: the largest ratio is 8.
             { 4.0f, 1, 8.0f }, { 100.0f, 1, 8.0f }, { inf, 1, 8.0f }, { -1.0f, 1, 0.0f }, { nan, 1, 0.0f } })
        EXPECT_FLOAT_EQ (TimeNode::stretchOf (r.v, r.sync), r.expected) << r.v << " sync " << r.sync;

    struct GrainRow { float v; int sync; float expectedMs; };
    // Without sync the length runs linearly from 1 to 150 ms, so 0.5 gives 1 + 149 / 2 = 75.5 ms.
    // With sync a beat is 24000 samples or 500 ms, and 1/24 of it is 1000 / 48 = 20.8 ms.
    for (auto const& r : std::vector<GrainRow> {
             { 0.0f, 0, 1.0f }, { 1.0f, 0, 150.0f }, { 0.5f, 0, 75.5f }, { -3.0f, 0, 1.0f }, { 9.0f, 0, 150.0f }, { nan, 0, 1.0f },
             { 1.0f, 1, 500.0f },          // division 13, one beat
             { 0.0f, 1, 1000.0f / 48.0f }, // division 0, 1/24 beat
             { -1.0f, 1, 1500.0f / 48.0f } /* below the table: the shortest defined division */ })
        EXPECT_NEAR (TimeNode::grainLengthMsOf (r.v, r.sync, beat, fs), r.expectedMs, 1e-3) << r.v << " sync " << r.sync;

    TimeNode node (1, fs, 64);
    ASSERT_EQ (node.setProperty ("stretchSections", sectionList ({ Section {} })), 0);
    TimeRig rig (64);
    const auto buffer = static_cast<int32_t> (node.getBufferSize());
    EXPECT_EQ (buffer, 4194304);

    struct LengthRow { float v; int sync; int32_t expected; };
    // The free rows fit 0.01 s + 60 s * v^4, held to 60 s: 0.5 gives 3.76 s or 180480 samples, and
    // -1 gives the same as 1 because the power is even. Synced, 0.5 is 16 beats of 24000 samples,
    // and 1 is cut to the buffer size.
    for (auto const& r : std::vector<LengthRow> {
             { 0.0f, 0, 480 }, { 1.0f, 0, 2880000 }, { 3.0f, 0, 2880000 }, { -1.0f, 0, 2880000 }, { 0.5f, 0, 180480 }, { nan, 0, 480 },
             { 0.5f, 1, 384000 }, { 0.0f, 1, 24000 }, { 1.0f, 1, buffer },
             // Lengths below one sample would divide every ring operation by 0.
             { -10.0f, 1, 1 }, { -1.0e9f, 1, 1 } })
    {
        EXPECT_EQ (TimeNode::loopLengthOf (r.v, r.sync, beat, fs, node.getBufferSize()), r.expected) << r.v << " sync " << r.sync;
        // Sends the same row through the inputs, so the node has to reach the value of the static
        // function by itself. For the synced rows this needs a host record with the same beat of
        // 24000 samples.
        rig.set (4, r.v);
        rig.set (8, static_cast<float> (r.sync));
        rig.run (node, 64);
        EXPECT_EQ (node.getLoopLength(), r.expected) << r.v << " sync " << r.sync;
    }
}

TEST (TimeNode, IsSilentWithoutSectionsOrWithTheWrongInputCount)
{
    Noise noise;
    // Variant 0 never sets a section list, 1 sets an empty one, and 2 has a valid list but runs
    // with one input too few.
    for (int variant = 0; variant < 3; ++variant)
    {
        SCOPED_TRACE (variant);
        TimeNode node (1, fs, 64);
        node.setProperty ("numPixels", elem::js::Value (32));
        if (variant == 1)
        {
            ASSERT_EQ (node.setProperty ("stretchSections", elem::js::Array {}), 0);
        }

        FxNodeRig wrong (TimeNode::numInputs - 1, 1, 64);
        TimeRig rig (64);
        // A mix of 0 is included because it would normally let the dry input through; here even
        // that must stay silent.
        for (float mix : { 100.0f, 0.0f })
        {
            rig.set (6, mix);
            noise.fill (rig.in (0), 64);
            rig.markOutputs();
            if (variant == 2)
            {
                ASSERT_EQ (node.setProperty ("stretchSections", sectionList ({ Section {} })), 0);
                noise.fill (wrong.in (0), 64);
                wrong.markOutputs();
                wrong.run (node, 64);
                for (float v : wrong.out (0))
                    EXPECT_EQ (v, 0.0f);
                continue;
            }
            rig.run (node, 64);
            for (float v : rig.out (0))
                EXPECT_EQ (v, 0.0f);
        }
        // Nothing was recorded, so there is nothing to show.
        EXPECT_TRUE (vorn::test::drainEvents (node).empty());
    }
}

TEST (TimeNode, AnIdentitySectionGivesTheInputSampleForSample)
{
    Noise noise;
    std::vector<float> signal (4096);
    noise.fill (signal, signal.size());

    struct Row { int mode; bool playing; std::size_t block; };
    // None of the block sizes 64, 100 and 37 divides the 480 sample loop, so the loop end also
    // falls inside a block and a seam there would show.
    for (auto const& r : std::vector<Row> { { 0, false, 64 }, { 1, false, 64 }, { 2, false, 100 }, { 3, false, 64 },
                                            { 1, true, 64 }, { 3, true, 37 } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << r.mode << (r.playing ? " playing" : ""));
        auto node = makeNode ({ Section {} });
        TimeRig rig (r.block);
        rig.set (2, static_cast<float> (r.mode));
        rig.host.isPlaying = r.playing;
        rig.host.timeInSamples = 1000;
        rig.prime (*node);
        const auto out = rig.render (*node, r.block * 40, r.block, [&] (std::size_t t) { return signal[t % signal.size()]; });
        // The comparison is exact: at speed 1 the read position meets the sample just written, so
        // the input comes back without delay or interpolation. With the transport running the loop
        // starts at 1000 % 480 = 40, which must not matter.
        for (std::size_t t = 0; t < out.size(); ++t)
            ASSERT_EQ (out[t], signal[t % signal.size()]) << "sample " << t;
    }
}

TEST (TimeNode, SectionsPlayTheirTargets)
{
    constexpr std::size_t half = loopSamples / 2;
    struct Row
    {
        const char* name;
        std::vector<Section> sections;
        std::function<std::size_t (std::size_t)> source; // loop position played at loop position p
    };
    // Targets are section indices counted from 0. Played backwards, the second half starts at the
    // end of its target: position 240 plays 240 and position 479 plays 1. Target 7 of two sections
    // means the last one, so that row sounds like the identity.
    const std::vector<Row> rows {
        { "second half repeats the first", { { 0.5, 0.5, 0.5, 0 }, { 0.5, 0.5, 0.5, 0 } },
          [] (std::size_t p) { return p < half ? p : p - half; } },
        { "second half plays the first backwards", { { 0.5, 0.5, 0.5, 0 }, { 0.5, 0.5, 0.5, 0, true } },
          [] (std::size_t p) { return p < half ? p : loopSamples - p; } },
        { "halves swapped", { { 0.5, 0.5, 0.5, 1 }, { 0.5, 0.5, 0.5, 0 } },
          [] (std::size_t p) { return p < half ? p + half : p - half; } },
        { "a target beyond the list plays the last section", { { 0.5, 0.5, 0.5, 0 }, { 0.5, 0.5, 0.5, 7 } },
          [] (std::size_t p) { return p; } },
    };

    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto node = makeNode (row.sections);
        TimeRig rig (48);
        rig.prime (*node);
        // The ramp rises from 1 / 480 to 1 and is never 0, so each loop position has its own value
        // and silence cannot pass for a position.
        const auto out = rig.render (*node, 4 * loopSamples, 48, loopRamp);
        // From the second pass on, the previous pass is in the loop (the full mix is exact to
        // the rounding of x + (y - x)).
        for (std::size_t t = loopSamples; t < out.size(); ++t)
            ASSERT_NEAR (out[t], loopRamp (row.source (t % loopSamples)), 1e-6f) << "sample " << t;
    }
}

TEST (TimeNode, PlaybackModesOnClickTrains)
{
    // A click every 40 samples, louder with each click of the pass: 12 clicks per loop.
    constexpr std::size_t spacing = 40;
    // The click at position 0 is 1/12 and the one at 440 is 1, so the level of a click tells where
    // in the pass it was recorded.
    const auto clickAt = [] (std::size_t p) { return p % spacing == 0 ? static_cast<float> (p / spacing + 1) / 12.0f : 0.0f; };
    const auto clicks = [clickAt] (std::size_t t) { return clickAt (t % loopSamples); };

    // Wait at double speed: silence for the first half of the pass, then the whole pass at twice
    // the rate, ending with the write head.
    {
        SCOPED_TRACE ("wait");
        // A stretch of 1 is speed 2, so the pass takes 240 samples and its start is held back by
        // 240. After x more samples the head reads 2x, which stays at or behind the write position
        // 240 + x and meets it at the end.
        auto node = makeNode ({ { 1.0, 1.0 } });
        TimeRig rig (60);
        rig.set (2, 0.0f);
        rig.prime (*node);
        const auto out = rig.render (*node, 4 * loopSamples, 60, clicks);
        for (std::size_t t = loopSamples; t < out.size(); ++t)
        {
            const std::size_t p = t % loopSamples;
            ASSERT_NEAR (out[t], p < loopSamples / 2 ? 0.0f : clickAt (2 * (p - loopSamples / 2)), 1e-6f) << "sample " << t;
        }
    }

    // Free at half speed: the clicks of the first half of the pass, half as fast; the head never jumps.
    {
        SCOPED_TRACE ("free");
        auto node = makeNode ({ { 1.0, 0.25 } });
        TimeRig rig (60);
        rig.set (2, 3.0f);
        rig.prime (*node);
        const auto out = rig.render (*node, 4 * loopSamples, 60, clicks);
        for (std::size_t t = loopSamples; t < out.size(); ++t)
        {
            const std::size_t p = t % loopSamples;
            // An odd position falls halfway between two recorded samples and is interpolated
            // linearly. At p = 1 that is half of the click at position 0 and half of the silence
            // after it: 1/24.
            const float expected = p % 2 == 0 ? clickAt (p / 2) : 0.5f * (clickAt (p / 2) + clickAt (p / 2 + 1));
            ASSERT_NEAR (out[t], expected, 1e-6f) << "sample " << t;
        }
    }

    // Ping-pong at double speed: the head bounces between the target start and the write head, so
    // the clicks come back louder and quieter in turn, and never from beyond the write head.
    {
        SCOPED_TRACE ("ping-pong");
        auto node = makeNode ({ { 1.0, 1.0 } });
        // Blocks of one sample let the read position be checked after each sample instead of only
        // at block ends.
        TimeRig rig (1);
        rig.set (2, 2.0f);
        rig.prime (*node);
        int rises = 0, falls = 0;
        float previous = 0.0f;
        for (std::size_t t = 0; t < 4 * loopSamples; ++t)
        {
            const float v = rig.render (*node, 1, 1, clicks)[0];
            const double read = node->getReadPosition();
            ASSERT_GE (read, 0.0);
            ASSERT_LE (read, static_cast<double> (t % loopSamples) + 2.0) << "sample " << t;
            // Compares successive clicks and ignores the silence between them. A louder click than
            // the last means the head is moving forwards, a quieter one that it is moving
            // backwards.
            if (t >= loopSamples && v != 0.0f)
            {
                rises += v > previous ? 1 : 0;
                falls += v < previous ? 1 : 0;
                previous = v;
            }
        }
        EXPECT_GT (rises, 10);
        EXPECT_GT (falls, 10);
    }
}

TEST (TimeNode, WriteHeadFollowsTheHostWithinTwoSamples)
{
    struct Row { int64_t jitter; bool resync; };
    for (auto const& r : std::vector<Row> { { 0, false }, { 1, false }, { 2, false }, { -2, false },
                                            { 3, true }, { -3, true }, { 200, true } })
    {
        SCOPED_TRACE (r.jitter);
        auto node = makeNode ({ Section {} });
        TimeRig rig (64);
        rig.host.isPlaying = true;
        rig.host.timeInSamples = 1000;
        // 1064 % 480 = 104: the position already includes the block just rendered.
        rig.run (*node, 64);
        // The start of playback places the write head at the host position in the loop.
        ASSERT_EQ (node->getWritePosition(), (1000 + 64) % loopSamples);

        // Without jitter the host would report 1064 here. Up to two samples of difference are
        // ignored and the head counts on to 1128 % 480 = 168; a difference of 3 moves it to the
        // host's 1131 % 480 = 171.
        rig.host.timeInSamples = 1064 + r.jitter;
        rig.run (*node, 64);
        const int32_t expected = r.resync ? static_cast<int32_t> ((1064 + r.jitter + 64) % loopSamples)
                                          : (1000 + 128) % loopSamples;
        EXPECT_EQ (node->getWritePosition(), expected);
    }
}

TEST (TimeNode, GrainVoicesOverlapInPairsAndNeverExceedEight)
{
    auto node = makeNode ({ Section {} });
    TimeRig rig (64);
    rig.set (3, 1.0f);
    // This is the length of the node's initial loop, so no priming is needed. The whole test
    // renders 32040 samples and never reaches the loop end at 48000.
    rig.set (4, 0.3584f); // a 1 s loop
    rig.set (5, 0.1f);    // 15.9 ms grains
    int maxVoices = 0;
    const auto out = rig.render (*node, 64 * 200, 64, [] (std::size_t t) { return 0.5f * std::sin (0.01f * static_cast<float> (t)); });
    // The first 6400 samples are left out to let the grains settle. After that two overlapping
    // grains at speed 1 must add up to the input, within the error of their windows.
    for (std::size_t t = 64 * 100; t < out.size(); ++t)
        ASSERT_NEAR (out[t], 0.5f * std::sin (0.01f * static_cast<float> (t)), 0.02f) << "sample " << t;
    EXPECT_EQ (node->getVoiceCount(), 2);

    // A fast sweep from 150 ms grains down to 1 ms: each grain is shorter than the one before,
    // so grains pile up (twelve would sound at once) until the eight voices are busy.
    rig.set (5, 1.0f);
    // A grain of 150 ms lasts 7200 samples, so these 10240 samples are enough to bring long grains
    // into play before the sweep.
    rig.render (*node, 64 * 160, 64, [] (std::size_t) { return 0.25f; });
    constexpr std::size_t sweep = 7000;
    for (std::size_t done = 0; done < sweep + 2000; done += 50)
    {
        // The length control falls from 1 to 0 over 7000 samples and then stays at 0 for 2000
        // more, while the long grains started earlier are still sounding.
        for (std::size_t i = 0; i < 50; ++i)
            rig.in (5)[i] = done + i < sweep ? 1.0f - static_cast<float> (done + i) / sweep : 0.0f;
        rig.set (0, 0.25f);
        rig.run (*node, 50);
        maxVoices = std::max (maxVoices, node->getVoiceCount());
        for (std::size_t i = 0; i < 50; ++i)
            ASSERT_TRUE (std::isfinite (rig.out (0)[i]));
    }
    // Equality checks both directions: the limit is reached, and no block ends with more voices
    // than that.
    EXPECT_EQ (maxVoices, TimeNode::maxVoices);
}

TEST (TimeNode, HostileSettingsKeepTheHeadsInsideTheLoop)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row
    {
        const char* name;
        std::vector<Section> sections;
        float stretch;
        int stretchSync;
        float length;
        int lengthSync;
    };
    const std::vector<Row> rows {
        { "synced stretch index 12", { Section {} }, 4.0f, 1, 0.0f, 0 },
        { "synced stretch beyond the table", { Section {} }, 1000.0f, 1, 0.0f, 0 },
        { "negative synced stretch", { Section {} }, -2.0f, 1, 0.0f, 0 },
        { "stretch not a number", { Section {} }, nan, 0, 0.0f, 0 },
        { "zero-width sections", { { 0.0 }, { 0.0 } }, 0.5f, 0, 0.0f, 0 },
        { "a zero-width section first", { { 0.0 }, { 1.0 } }, 0.5f, 0, 0.0f, 0 },
        { "a target beyond the list", { { 0.5, 0.5, 0.5, 9 }, { 0.5, 0.5, 0.5, 9, true } }, 0.5f, 0, 0.0f, 0 },
        { "a loop shorter than a sample", { Section {} }, 0.5f, 0, -10.0f, 1 },
        { "huge section speeds", { { 1.0, 1.0e30, 1.0e30 } }, 0.5f, 0, 0.0f, 0 },
        { "huge pitch", { { 1.0, 0.5, 40.0 } }, 0.5f, 0, 0.0f, 0 },
    };

    for (auto const& row : rows)
    {
        auto node = makeNode (row.sections);
        for (int mode = 0; mode < 4; ++mode)
        {
            for (int voices = 0; voices < 2; ++voices)
            {
                SCOPED_TRACE (testing::Message() << row.name << ", mode " << mode << ", voice mode " << voices);
                // One node serves the eight combinations of a row, so it is reset to keep the
                // heads of one run out of the next.
                node->reset();
                TimeRig rig (64);
                rig.set (1, row.stretch);
                rig.set (7, static_cast<float> (row.stretchSync));
                rig.set (4, row.length);
                rig.set (8, static_cast<float> (row.lengthSync));
                rig.set (2, static_cast<float> (mode));
                rig.set (3, static_cast<float> (voices));
                rig.set (10, 1.0f);
                for (int b = 0; b < 30; ++b)
                {
                    rig.render (*node, 64, 64, loopRamp);
                    const double read = node->getReadPosition();
                    // Not a number fails both comparisons, so this also catches a position ruined
                    // by a bad speed or a division by zero.
                    ASSERT_TRUE (read >= 0.0 && read < static_cast<double> (node->getLoopLength())) << read;
                    ASSERT_LT (node->getWritePosition(), static_cast<int32_t> (node->getBufferSize()));
                }
            }
        }
    }
}

TEST (TimeNode, RefusedSectionUpdatesLeaveTheSectionsInForce)
{
    // A valid section (half speed) ahead of the bad element: a call that dropped the waiting list
    // would leave this one, which sounds different from the identity.
    elem::js::Object halfSpeed = sectionList ({ { 1.0, 0.25 } }).getArray()[0].getObject();
    const auto withBad = [&] (elem::js::Value bad) { return elem::js::Value (elem::js::Array { halfSpeed, std::move (bad) }); };
    // An undefined value removes the key and any other value replaces it, so one helper makes both
    // the missing and the wrongly typed entries.
    const auto sectionWith = [] (const char* key, elem::js::Value v) {
        elem::js::Object o = sectionList ({ Section {} }).getArray()[0].getObject();
        if (v.isUndefined())
            o.erase (key);
        else
            o[key] = std::move (v);
        return elem::js::Value (std::move (o));
    };

    struct Row { const char* name; elem::js::Value value; std::optional<int> result; };
    // A result is the code that setProperty must return; an empty one means that it must throw.
    // Either way the list must be refused as a whole, although its first element is valid.
    const std::vector<Row> rows {
        { "not an array", elem::js::Value (3.0), 5 },
        { "an element that is not an object", withBad (elem::js::Value (42.0)), 5 },
        { "a missing key", withBad (sectionWith ("target", {})), 5 },
        { "a width of the wrong kind", withBad (sectionWith ("width", "wide")), std::nullopt },
        { "a short stretch pair", withBad (sectionWith ("stretch", elem::js::Array { 0.5 })), std::nullopt },
        { "a reverse that is a number", withBad (sectionWith ("reverse", 1.0)), std::nullopt },
    };

    for (bool alreadyTaken : { true, false })
    {
        for (auto const& row : rows)
        {
            SCOPED_TRACE (testing::Message() << row.name << (alreadyTaken ? ", list in force" : ", list waiting"));
            auto node = makeNode ({ Section {} });
            TimeRig rig (64);
            rig.prime (*node);
            if (alreadyTaken)
                rig.render (*node, 64, 64, loopRamp);

            if (row.result)
                EXPECT_EQ (node->setProperty ("stretchSections", row.value), *row.result);
            else
                EXPECT_ANY_THROW (node->setProperty ("stretchSections", row.value));

            const auto out = rig.render (*node, 4 * 64, 64, loopRamp);
            // render has already moved time on, so the first returned sample belongs to rig.time -
            // out.size(). The exact match shows that the identity is still playing and not the
            // half speed section.
            for (std::size_t t = 0; t < out.size(); ++t)
                ASSERT_EQ (out[t], loopRamp (rig.time - out.size() + t)) << "sample " << t;
        }
    }
}

TEST (TimeNode, StoppingTheTransportClearsTheLoopAndTheDisplay)
{
    auto node = makeNode ({ Section {} });
    // With 48 pixels for 480 samples, one pixel covers ten samples.
    ASSERT_EQ (node->setProperty ("numPixels", elem::js::Value (48)), 0);
    ASSERT_EQ (node->setProperty ("name", elem::js::Value ("looper")), 0);
    TimeRig rig (48);
    rig.host.isPlaying = true;
    rig.prime (*node);

    Noise noise;
    const auto signal = [&] (std::size_t) { return 0.5f * noise.next(); };
    rig.render (*node, 2 * loopSamples, 48, signal);
    // Freeze from the next pass on: the loop keeps the pass recorded before it.
    rig.set (11, 1.0f);
    rig.render (*node, 2 * loopSamples, 48, signal);
    // Throws away what was collected while recording, so that the events read below belong to the
    // frozen pass.
    vorn::test::drainEvents (*node);

    // The input is silent and the mix is 100 %, so whatever is heard here comes from the loop.
    const auto frozen = rig.render (*node, loopSamples, 48, [] (std::size_t) { return 0.0f; });
    EXPECT_GT (*std::max_element (frozen.begin(), frozen.end()), 0.1f) << "the frozen loop plays";
    auto events = vorn::test::drainEvents (*node);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, "scope");
    EXPECT_EQ (events[0].payload.getObject().at ("source"), elem::js::Value ("looper"));
    auto const& data = events[0].payload.getObject().at ("data").getObject();
    auto const& maxima = data.at ("max").getFloat32Array();
    ASSERT_EQ (maxima.size(), 48u);
    EXPECT_GT (*std::max_element (maxima.begin(), maxima.end()), 0.1f);
    // The pointer is given in pixels: a write position of 240 would be shown at 240 * 48 / 480 =
    // 24.
    EXPECT_NEAR (data.at ("writePointer").getNumber(), node->getWritePosition() * 48.0 / loopSamples, 1e-4);

    // Stopping exchanges the loop for a spare that the worker has zeroed. If no spare were ready
    // the exchange would not happen and the old loop could still be heard.
    ASSERT_TRUE (waitForSpares (*node));
    rig.host.isPlaying = false;
    rig.render (*node, 48, 48, [] (std::size_t) { return 0.0f; });
    events = vorn::test::drainEvents (*node);
    ASSERT_EQ (events.size(), 1u);
    for (const char* key : { "min", "max" })
        for (float v : events[0].payload.getObject().at ("data").getObject().at (key).getFloat32Array())
            EXPECT_EQ (v, 0.0f) << key;

    // A whole pass, still frozen, so old material left anywhere in the loop would be heard.
    const auto after = rig.render (*node, loopSamples, 48, [] (std::size_t) { return 0.0f; });
    for (float v : after)
        ASSERT_EQ (v, 0.0f);
}

TEST (TimeNode, PropertiesOfTheWrongKindAreRefused)
{
    TimeNode node (1, fs, 64);
    EXPECT_EQ (node.setProperty ("numPixels", elem::js::Value ("many")), 5);
    EXPECT_EQ (node.setProperty ("channelIndex", elem::js::Value (true)), 5);
    EXPECT_EQ (node.setProperty ("stretchSections", elem::js::Value (elem::js::Object {})), 5);
    // The kind is right here, but a negative count is no usable size, so this is reported by an
    // exception and not by a return value.
    EXPECT_THROW (node.setProperty ("numPixels", elem::js::Value (-1.0)), std::length_error);
    // Reading back gives the default, so none of the refused values was stored.
    EXPECT_EQ (node.getPropertyWithDefault ("numPixels", elem::js::Value()), elem::js::Value());

    // The fraction is cut off, not rounded: 1.7 becomes channel 1.
    EXPECT_EQ (node.setProperty ("channelIndex", elem::js::Value (1.7)), 0);
    EXPECT_EQ (node.getChannelIndex(), 1);
    // A name the node gives no special meaning to is accepted and can be read back.
    EXPECT_EQ (node.setProperty ("anything", elem::js::Value ("kept")), 0);
    EXPECT_EQ (node.getPropertyWithDefault ("anything", elem::js::Value()), elem::js::Value ("kept"));
}

TEST (TimeNode, RendersWithoutAllocating)
{
    auto node = makeNode ({ Section {} });
    node->setProperty ("numPixels", elem::js::Value (100));
    TimeRig rig (128);
    Noise noise;
    noise.fill (rig.in (0), 128);
    rig.set (10, 1.0f);
    rig.host.isPlaying = true;
    // Makes sure a zeroed spare exists, so that stopping the transport goes through the exchange.
    ASSERT_TRUE (waitForSpares (*node));

    const std::vector<elem::js::Value> updates {
        sectionList ({ { 0.5, 1.0, 0.7, 1 }, { 0.5, 0.2, 0.3, 0, true } }),
        sectionList ({ { 0.25 }, { 0.25, 0.8 }, { 0.5, 0.1, 0.9, 0, true } }),
        sectionList ({ Section {} }),
    };
    std::size_t total = 0;
    for (int round = 0; round < 6; ++round)
    {
        // The message thread's share: a new list and a display event.
        ASSERT_EQ (node->setProperty ("stretchSections", updates[static_cast<std::size_t> (round) % updates.size()]), 0);
        // Handing over the list and collecting events may allocate, so both come before the
        // counter is created and are not counted.
        vorn::test::drainEvents (*node);

        vorn::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 8; ++b)
        {
            // Playback mode, voice mode and loop length change from block to block, so the
            // switches between them are measured as well as steady playing.
            rig.set (2, static_cast<float> (b % 4));
            rig.set (3, static_cast<float> (b % 2));
            rig.set (9, static_cast<float> (round % 2));
            rig.set (4, static_cast<float> (b) * 0.1f);
            rig.run (*node, 128);
            rig.host.timeInSamples += 128;
        }
        rig.host.isPlaying = round % 2 == 0; // stops (and clears) in every other round
        rig.run (*node, 128);
        // The counter is still running here, so a reset must not allocate either.
        if (round == 3)
            node->reset();
        total += counter.total();
    }
    EXPECT_EQ (total, 0u);
}

TEST (ScopePixels, KeepsEveryPixelInRange)
{
    // Eight samples over four pixels: each pixel holds the extremes of its two samples.
    ScopePixels small;
    small.resize (4);
    const float ramp[] = { 1, -1, 2, -2, 3, -3, 4, -4 };
    // Sample i falls on pixel i * 4 / 8, so samples 0 and 1 share pixel 0, which then holds the
    // maximum 1 and the minimum -1.
    small.add (ramp, 8, 0.0f, 8.0f);
    EXPECT_EQ (small.getMaxima(), (std::vector<float> { 1, 2, 3, 4 }));
    EXPECT_EQ (small.getMinima(), (std::vector<float> { -1, -2, -3, -4 }));

    // Long loops where the first sample's position rounds up to the pixel count: it is pixel 0.
    struct Row { std::size_t pixels; float length; };
    for (auto const& r : std::vector<Row> { { 1062, 21476139.0f }, { 2258, 20662088.0f }, { 4075, 17073337.0f } })
    {
        SCOPED_TRACE (r.pixels);
        ScopePixels scope;
        scope.resize (r.pixels);
        // Slightly more than one pixel's worth of samples: 21476139 / 1062 gives 20222, plus 64.
        // The single 0.9 marks the first sample, so finding it in pixel 0 shows where that sample
        // went. An index of 1062 would lie past the last pixel, 1061.
        std::vector<float> samples (static_cast<std::size_t> (r.length / static_cast<float> (r.pixels)) + 64, 0.01f);
        samples[0] = 0.9f;
        scope.add (samples.data(), samples.size(), -1.0f, r.length);
        ASSERT_EQ (scope.size(), r.pixels);
        EXPECT_EQ (scope.getMaxima()[0], 0.9f);
    }
}

TEST (TimeNodeConcurrency, SectionListsChangeHandsWhileRendering)
{
    auto node = makeNode ({ Section {} });
    std::atomic<bool> done { false };
    // A plain bool is enough: the audio thread alone writes it while rendering, and it is read
    // after the join. The flag done is atomic because the message thread polls it during the run.
    bool finite = true;

    std::thread audio ([&] {
        TimeRig rig (64);
        rig.host.isPlaying = true;
        Noise noise;
        for (int b = 0; b < 3000; ++b)
        {
            noise.fill (rig.in (0), 64, 0.5f);
            rig.set (2, static_cast<float> (b / 100 % 4));
            rig.set (3, static_cast<float> (b / 50 % 2));
            rig.run (*node, 64);
            rig.host.timeInSamples += 64;
            // Takes effect with the next block. In each stretch of 700 blocks the transport is
            // stopped for 50, so stops and restarts fall between the list changes.
            rig.host.isPlaying = b % 700 < 650;
            for (float v : rig.out (0))
                finite = finite && std::isfinite (v);
            if (b % 500 == 0)
                node->reset();
        }
        done = true;
    });

    std::thread message ([&] {
        const std::vector<elem::js::Value> lists {
            sectionList ({ { 0.5, 0.7, 0.2, 1 }, { 0.5, 0.3, 0.6, 0, true } }),
            sectionList ({ { 0.3 }, { 0.3, 0.9 }, { 0.4, 0.1, 0.4, 1, true } }),
            elem::js::Value (elem::js::Array {}),
        };
        int events = 0;
        elem::NodeEventCallback count = [&events] (std::string const&, elem::js::Value) { ++events; };
        // Runs for as long as audio is being rendered. The lists alternate between two, three and
        // no sections, and the pixel count moves between 32 and 36, so sizes change in both
        // directions under the renderer.
        for (int k = 0; ! done.load(); ++k)
        {
            node->setProperty ("stretchSections", lists[static_cast<std::size_t> (k) % lists.size()]);
            if (k % 7 == 0)
                node->setProperty ("numPixels", elem::js::Value (32 + k % 5));
            node->processEvents (count);
            std::this_thread::yield();
        }
    });

    audio.join();
    message.join();
    EXPECT_TRUE (finite);

    // The last list handed over is the one in force.
    node->setProperty ("stretchSections", sectionList ({ Section {} }));
    TimeRig rig (64);
    rig.host.isPlaying = true;
    rig.prime (*node);
    // More than two full passes let the new list come into force and replace what the concurrent
    // run left in the loop before the exact comparison.
    rig.render (*node, 2 * loopSamples + 64, 64, loopRamp);
    const std::size_t from = rig.time;
    const auto out = rig.render (*node, 64, 64, loopRamp);
    for (std::size_t t = 0; t < out.size(); ++t)
        ASSERT_EQ (out[t], loopRamp (from + t));
}
