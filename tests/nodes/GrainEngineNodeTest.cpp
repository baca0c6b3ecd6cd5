/*
 * Runs the granular node by single samples or whole blocks and checks when grains start, where
 * they read, how loud they are and what reaches the output. Timing, pattern and placement are
 * checked through collectStarts, which reads the node's grain list after each sample, and the
 * other helpers reduce or compare its result. Feedback, limits and allocation are checked on whole
 * rendered blocks. Controls and node state persist between calls on the same rig and node, so a
 * test can continue a run, change one control or reset in the middle. The last test renders on one
 * thread while another changes properties.
 */
#include "nodes/GrainEngineNode.h"

#include "FxNodeRig.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using vorn::test::FxNodeRig;
using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;
constexpr float centredGain = 5.656854f * 0.1875f; // 4 sqrt 2 (q - q^2) at q = 0.75

// Inputs of the granular node by name.
enum Input : std::size_t
{
    // The enumerators are channel indexes, audio being 0 and delayGlide 20, so their order has to
    // match the order in which the node reads its inputs.
    audio, density, jitter, size, sizeVariation, spray, pitch, pitchVariation, pattern, window,
    reverse, panSpread, delayTime, feedback, feedbackHighPass, feedbackLowPass, mix, sizeSync,
    densitySync, delaySync, delayGlide
};

// Every control at 0 and the mix at 100 %: two grains a second of 10 ms, centred, forward.
class GrainRig : public FxNodeRig
{
public:
    // The default block of one sample suits collectStarts. Tests that render longer blocks must
    // pass their size, because run does not check it against the channel length.
    explicit GrainRig (std::size_t block = 1) : FxNodeRig (GrainEngineNode::numInputs, 1, block)
    {
        set (mix, 100.0f);
    }
};

struct Start
{
    std::size_t sample = 0;     // when the grain started
    int32_t recordPosition = 0; // the write head then
    // A copy, since the node's own entry moves on and disappears when the grain ends.
    GrainEngineNode::Grain grain;
};

// Runs one-sample blocks and notes every grain that starts; input 0 is signal(t).
std::vector<Start> collectStarts (GrainEngineNode& node, GrainRig& rig, std::size_t samples,
                                  std::function<float (std::size_t)> const& signal = {})
{
    std::vector<Start> starts;
    float lastStart = -1.0f;
    // Starting from 0 means that a grain still sounding from an earlier call is noted at t = 0 of
    // this one.
    int32_t lastCount = 0;
    for (std::size_t t = 0; t < samples; ++t)
    {
        if (signal)
            rig.in (audio)[0] = signal (t);
        // Read before the block runs, because processing the sample moves the write head on.
        const int32_t position = node.getRecordPosition();
        rig.run (node, 1);
        const int32_t count = node.getGrainCount();
        if (count > 0)
        {
            // Only the last entry is examined, so at most one start is noted per sample. A higher
            // count reveals a new grain, and a different start position reveals one that replaced
            // a grain ending at the same sample.
            const auto& newest = node.getGrain (count - 1);
            // Grains are appended, and a grain that just started has played one step.
            if (count > lastCount || newest.start != lastStart)
            {
                auto g = newest;
                // Takes back the step already played: a grain at rate 1 shows phase 1 after its
                // first sample and is stored with phase 0.
                g.phase -= g.rate;
                starts.push_back ({ t, position, g });
            }
            lastStart = newest.start;
        }
        lastCount = count;
    }
    return starts;
}

std::vector<std::size_t> startTimes (std::vector<Start> const& starts)
{
    std::vector<std::size_t> times;
    for (auto const& s : starts)
        times.push_back (s.sample);
    return times;
}

// Two runs started the same grains: at the same samples, from the same place, with the same
// length, rate and direction.
void expectSameGrains (std::vector<Start> const& a, std::vector<Start> const& b)
{
    // A fatal failure returns from this helper only, so callers that go on to index both lists
    // repeat this check themselves. Gain is not compared here, because panning makes it differ
    // between the two channels.
    ASSERT_EQ (startTimes (a), startTimes (b));
    for (std::size_t k = 0; k < a.size(); ++k)
    {
        EXPECT_EQ (a[k].grain.start, b[k].grain.start);
        EXPECT_EQ (a[k].grain.length, b[k].grain.length);
        EXPECT_EQ (a[k].grain.rate, b[k].grain.rate);
        EXPECT_EQ (a[k].grain.direction, b[k].grain.direction);
    }
}
} // namespace

TEST (GrainEngineNode, ControlMappings)
{
    const float beat = 24000.0f; // 120 bpm in 4/4 at 48 kHz
    struct Row { const char* name; float value; float expected; };
    // The synced rows follow from the beat: four beats are 96000 samples, or 0.5 grains a second,
    // and 1/24 beat is 1000 samples, or 48 a second. Delay divisions run the other way, from 1/24
    // beat at 0 to four beats at 1. The third argument of baseSizeOf is the density, so at 2
    // grains a second the period is 24000 samples and the synced sizes span 1500 to 96000.
    const std::vector<Row> rows {
        { "density free 0", GrainEngineNode::densityOf (0.0f, 0, beat, fs), 2.0f },
        { "density free 1", GrainEngineNode::densityOf (1.0f, 0, beat, fs), 100.0f },
        { "density synced 1: every 1/24 beat", GrainEngineNode::densityOf (1.0f, 1, beat, fs), 48.0f },
        { "density synced 0: every 4 beats", GrainEngineNode::densityOf (0.0f, 1, beat, fs), 0.5f },
        // Beyond 0 .. 1 the division index is limited to the defined ones.
        { "density synced 2", GrainEngineNode::densityOf (2.0f, 1, beat, fs), 32.0f },
        { "density synced -2", GrainEngineNode::densityOf (-2.0f, 1, beat, fs), fs / (1073741824.0f * beat) },
        { "delay free 0", GrainEngineNode::delayTimeOf (0.0f, 0, beat, fs), 48.0f },
        { "delay free 1", GrainEngineNode::delayTimeOf (1.0f, 0, beat, fs), 6144.0f },
        { "delay synced 0", GrainEngineNode::delayTimeOf (0.0f, 1, beat, fs), 1000.0f },
        { "delay synced 1", GrainEngineNode::delayTimeOf (1.0f, 1, beat, fs), 96000.0f },
        { "delay synced -1", GrainEngineNode::delayTimeOf (-1.0f, 1, beat, fs), 1500.0f },
        { "size free 0", GrainEngineNode::baseSizeOf (0.0f, 0, 2.0f, fs), 480.0f },
        { "size free 1", GrainEngineNode::baseSizeOf (1.0f, 0, 2.0f, fs), 48000.0f },
        { "size free 5", GrainEngineNode::baseSizeOf (5.0f, 0, 2.0f, fs), 48000.0f },
        { "size synced 1: four periods", GrainEngineNode::baseSizeOf (1.0f, 1, 2.0f, fs), 96000.0f },
        { "size synced 0: 1/16 period", GrainEngineNode::baseSizeOf (0.0f, 1, 2.0f, fs), 1500.0f },
        { "size synced 9", GrainEngineNode::baseSizeOf (9.0f, 1, 2.0f, fs), 96000.0f },
    };
    for (auto const& r : rows)
        EXPECT_FLOAT_EQ (r.value, r.expected) << r.name;
}

TEST (GrainEngineNode, DefaultsPlayTwoShortCentredGrainsASecond)
{
    GrainEngineNode node (1, fs, 512);
    GrainRig rig;
    // Two grains a second are 24000 samples apart, and the one extra sample lets the start at
    // 72000 be seen.
    const auto starts = collectStarts (node, rig, 72001, [] (std::size_t) { return 0.5f; });
    EXPECT_EQ (startTimes (starts), (std::vector<std::size_t> { 0, 24000, 48000, 72000 }));
    for (auto const& s : starts)
    {
        EXPECT_EQ (s.grain.start, static_cast<float> (s.recordPosition)) << "starts at the write head";
        EXPECT_EQ (s.grain.phase, 0.0f);
        EXPECT_EQ (s.grain.length, 480.0f);
        EXPECT_EQ (s.grain.rate, 1.0f);
        EXPECT_EQ (s.grain.direction, 1);
        EXPECT_EQ (s.grain.window, grainWindows::rectangular);
        EXPECT_NEAR (s.grain.gain, centredGain, 1e-5f);
    }

    // Each grain sounds for its 10 ms; before the next one only the 18 Hz high-pass's tail is left.
    GrainEngineNode quiet (1, fs, 512);
    // The block is exactly as long as one grain, 10 ms or 480 samples, so the grain has already
    // left the list when the first run returns.
    GrainRig block (480);
    for (std::size_t t = 0; t < 480; ++t)
        block.in (audio)[t] = 0.5f * std::sin (0.1309f * static_cast<float> (t)); // 1 kHz
    block.run (quiet, 480);
    EXPECT_EQ (quiet.getGrainCount(), 0);
    EXPECT_GT (*std::max_element (block.out (0).begin(), block.out (0).end()), 0.2f);
    // 49 blocks end at sample 23520, before the second grain is due at 24000, so the last block
    // holds no grain at all.
    for (int b = 1; b < 49; ++b)
        block.run (quiet, 480);
    for (float v : block.out (0))
        EXPECT_LT (std::fabs (v), 1e-3f);
}

TEST (GrainEngineNode, GrainSpacing)
{
    struct Row
    {
        const char* name;
        float density;
        bool sync;
        std::size_t samples;
        std::vector<std::size_t> expected;
        float jitter = 0.0f;
    };
    // Each run ends between the last expected start and the one after it, so a missing or an
    // additional grain both fail. For example, 1/3 beat is 8000 samples, and 17000 samples hold
    // the starts at 0, 8000 and 16000 but not 24000.
    const std::vector<Row> rows {
        { "100 grains a second", 1.0f, false, 1500, { 0, 480, 960, 1440 } },
        { "synced to 1/24 beat", 1.0f, true, 3500, { 0, 1000, 2000, 3000 } },
        { "synced to 1/3 beat", 0.5f, true, 17000, { 0, 8000, 16000 } },
        { "synced to four beats", 0.0f, true, 100000, { 0, 96000 } },
        { "synced beyond the range: 1/16 beat", 3.0f, true, 4000, { 0, 1500, 3000 } },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        GrainEngineNode node (1, fs, 512);
        GrainRig rig;
        rig.set (density, row.density);
        rig.set (densitySync, row.sync ? 1.0f : 0.0f);
        EXPECT_EQ (startTimes (collectStarts (node, rig, row.samples)), row.expected);
    }

    // Jitter moves the starts by up to half its percentage of the period, never more.
    GrainEngineNode node (1, fs, 512);
    GrainRig rig;
    rig.set (density, 1.0f);
    rig.set (jitter, 50.0f);
    const auto times = startTimes (collectStarts (node, rig, 48000));
    // About 100 grains are due in this second, so the gap checks below have enough pairs to work
    // on.
    ASSERT_GT (times.size(), 90u);
    bool varied = false;
    for (std::size_t k = 1; k < times.size(); ++k)
    {
        const auto gap = static_cast<double> (times[k] - times[k - 1]);
        // Half of 50 % is a quarter of the period, so gaps lie between 360 and 600 samples, with
        // one sample allowed for starts falling on whole samples.
        EXPECT_GE (gap, 480.0 * 0.75 - 1.0);
        EXPECT_LE (gap, 480.0 * 1.25 + 1.0);
        varied = varied || gap != 480.0;
    }
    EXPECT_TRUE (varied);

    // With density sync, the start of playback starts a grain at once.
    GrainEngineNode synced (1, fs, 512);
    GrainRig transport;
    transport.set (densitySync, 1.0f);
    collectStarts (synced, transport, 300);
    transport.host.isPlaying = true;
    EXPECT_EQ (startTimes (collectStarts (synced, transport, 10)), (std::vector<std::size_t> { 0 }));
}

TEST (GrainEngineNode, PatternsStepOncePerGrain)
{
    // Turns the playback rate back into semitones, 12 log2 (rate), so rate 2 gives 12. Rounding to
    // hundredths removes the float error, which lets the lists be compared exactly.
    const auto semitonesOf = [] (std::vector<Start> const& starts) {
        std::vector<float> semitones;
        for (auto const& s : starts)
            semitones.push_back (std::round (12.0f * std::log2 (s.grain.rate) * 100.0f) / 100.0f);
        return semitones;
    };

    GrainEngineNode node (1, fs, 512);
    GrainRig rig;
    rig.set (density, 1.0f);
    rig.set (pattern, 5.0f);
    // 2400 samples hold five grains 480 apart, one more than the four steps of this pattern, so
    // the last one shows the wrap.
    EXPECT_EQ (semitonesOf (collectStarts (node, rig, 2400)), (std::vector<float> { 0, 4, 7, 12, 0 }));
    // A shorter pattern continues from the step count (1 after the wrap) modulo its length.
    rig.set (pattern, 2.9f);
    // Five grains over four steps leave the count at 1. With three steps, the next grains take
    // steps 1, 2 and then 0, which are 7, 12 and 0 semitones.
    EXPECT_EQ (semitonesOf (collectStarts (node, rig, 1440)), (std::vector<float> { 7, 12, 0 }));

    // Indexes beyond the table are limited to it: 12 is the random setting, -3 the first pattern.
    rig.set (pattern, 12.0f);
    for (auto const& s : collectStarts (node, rig, 4800))
    {
        // Rates from 0.5 to 2 are an octave down to an octave up.
        EXPECT_GE (s.grain.rate, 0.5f);
        EXPECT_LE (s.grain.rate, 2.0f);
    }
    // Not a number must also land on a valid table entry, and it ends on the first pattern, which
    // leaves the pitch alone.
    for (float index : { -3.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        rig.set (pattern, index);
        for (auto const& s : collectStarts (node, rig, 960))
            EXPECT_EQ (s.grain.rate, 1.0f) << index;
    }

    struct WindowRow { float input; grainWindows::WindowFunction expected; };
    // The window input is rounded to the nearest index, as 2.4 and 2.5 show by selecting
    // neighbours, and values outside the table take its first or last entry.
    for (auto const& w : std::vector<WindowRow> { { 0.0f, grainWindows::rectangular }, { 2.4f, grainWindows::hann },
                                                  { 2.5f, grainWindows::tukey }, { 5.0f, grainWindows::expinc },
                                                  { 9.0f, grainWindows::expinc }, { -4.0f, grainWindows::rectangular } })
    {
        rig.set (window, w.input);
        for (auto const& s : collectStarts (node, rig, 960))
            EXPECT_EQ (s.grain.window, w.expected) << w.input;
    }
}

TEST (GrainEngineNode, DirectionAndPlacement)
{
    struct Row { float reverseChance; float semitones; int direction; float movedBack; };
    // At 12 semitones the rate is 2, so a 480 sample grain reads 960 samples while the head writes
    // 480. It has to start 480 behind the head to end on it. Slower, unshifted and backward grains
    // cannot overtake the head and start right at it.
    for (auto const& r : std::vector<Row> { { 100.0f, 12.0f, -1, 0.0f }, { 0.0f, 12.0f, 1, 480.0f },
                                            { 0.0f, -12.0f, 1, 0.0f }, { 100.0f, 0.0f, -1, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << r.reverseChance << " %, " << r.semitones << " semitones");
        GrainEngineNode node (1, fs, 512);
        GrainRig rig;
        rig.set (density, 1.0f);
        rig.set (reverse, r.reverseChance);
        rig.set (pitch, r.semitones);
        // A forward grain faster than the write head starts far enough back to end on it.
        for (auto const& s : collectStarts (node, rig, 2000 + 480 * 4))
        {
            // The plain subtraction below goes negative while the head is under 480, so grains
            // from the beginning of the run are not compared.
            if (s.recordPosition < 2000)
                continue;
            EXPECT_EQ (s.grain.direction, r.direction);
            EXPECT_NEAR (s.grain.start, static_cast<float> (s.recordPosition) - r.movedBack, 1e-3f);
        }
    }
}

TEST (GrainEngineNode, AmplitudeFollowsTheOverlap)
{
    struct Row { const char* name; float density; float size; float spray; float expected; };
    // Size 0 to 1 spans 10 to 1000 ms and density grows with the square of its input from 2 to 100
    // a second. The first row is 2 grains a second of 500 ms, an overlap of 1. The second is 2 +
    // 98 x 18/98 = 20 a second of 10 + 190 = 200 ms, an overlap of 4.
    const std::vector<Row> rows {
        // One grain at a time: root = 1, and the level has no say.
        { "overlap of one", 0.0f, 490.0f / 990.0f, 50.0f, 1.0f },
        // Four at a time at full level: min(1, 2 / 4).
        { "overlap of four", std::sqrt (18.0f / 98.0f), 190.0f / 990.0f, 0.0f, 0.5f },
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE (r.name);
        GrainEngineNode node (1, fs, 512);
        GrainRig rig;
        rig.set (density, r.density);
        rig.set (size, r.size);
        rig.set (spray, r.spray);
        const auto starts = collectStarts (node, rig, 48001);
        ASSERT_FALSE (starts.empty());
        // The amplitude factor for the overlap multiplies the gain of a centred grain.
        EXPECT_NEAR (starts.back().grain.gain, centredGain * r.expected, 1e-4f);
    }
}

TEST (GrainEngineNode, ALeftRightPairSharesItsGrains)
{
    Noise noise;
    std::vector<float> signal (20000);
    noise.fill (signal, signal.size());

    std::vector<Start> centred;
    // The centred run must come first, because its grains are the reference for the fully panned
    // run.
    for (float spread : { 0.0f, 200.0f })
    {
        SCOPED_TRACE (spread);
        // The two nodes share no object, so matching grains mean that both draw the same random
        // values in the same order, whichever channel they render.
        GrainEngineNode left (1, fs, 512), right (2, fs, 512);
        ASSERT_EQ (left.setProperty ("channelIndex", elem::js::Value (0)), 0);
        ASSERT_EQ (right.setProperty ("channelIndex", elem::js::Value (1)), 0);
        GrainRig l, r;
        for (auto* rig : { &l, &r })
        {
            // Every random control is turned up, so a draw made in one channel only would soon
            // pull the two lists apart.
            rig->set (density, 0.8f);
            rig->set (jitter, 60.0f);
            rig->set (size, 0.1f);
            rig->set (sizeVariation, 80.0f);
            rig->set (spray, 20.0f);
            rig->set (pitchVariation, 50.0f);
            rig->set (pattern, 9.0f);
            rig->set (reverse, 50.0f);
            rig->set (panSpread, spread);
        }
        const auto a = collectStarts (left, l, signal.size(), [&] (std::size_t t) { return signal[t]; });
        const auto b = collectStarts (right, r, signal.size(), [&] (std::size_t t) { return signal[t]; });

        // The same grains at the same samples in both channels.
        expectSameGrains (a, b);
        // Repeated from the helper to stop this test before a[k] and b[k] could run past the
        // shorter list.
        ASSERT_EQ (startTimes (a), startTimes (b));
        ASSERT_GT (a.size(), 20u);
        for (std::size_t k = 0; k < a.size(); ++k)
            EXPECT_EQ (a[k].grain.window, b[k].grain.window);

        if (spread == 0.0f)
        {
            // Centred: 4 sqrt 2 x 3/16 of the grain's amplitude in each channel.
            for (std::size_t k = 0; k < a.size(); ++k)
                EXPECT_EQ (a[k].grain.gain, b[k].grain.gain);
            centred = a;
            continue;
        }

        // Fully to one side: 4 sqrt 2 x 1/4 of the same amplitude there, nothing in the other.
        ASSERT_EQ (startTimes (a), startTimes (centred));
        int lefts = 0;
        for (std::size_t k = 0; k < a.size(); ++k)
        {
            const float gl = a[k].grain.gain, gr = b[k].grain.gain;
            // Exactly one side is silent for each grain.
            EXPECT_TRUE ((gl == 0.0f) != (gr == 0.0f)) << gl << " " << gr;
            // 0.25 / 0.1875 is 4/3, so a grain with a centred gain of 1.0607 reaches 1.4142 on its
            // side.
            EXPECT_NEAR (std::max (gl, gr), centred[k].grain.gain * (0.25f / 0.1875f), 1e-5f);
            lefts += gl > 0.0f ? 1 : 0;
        }
        // Both sides have to occur over the run, so the side varies from grain to grain.
        EXPECT_GT (lefts, 0);
        EXPECT_LT (lefts, static_cast<int> (a.size()));
    }
}

TEST (GrainEngineNode, ResetReseeds)
{
    GrainEngineNode node (1, fs, 512);
    GrainRig rig;
    rig.set (density, 0.9f);
    rig.set (jitter, 80.0f);
    rig.set (sizeVariation, 100.0f);
    rig.set (spray, 30.0f);
    rig.set (pitchVariation, 100.0f);
    rig.set (pattern, 9.0f);
    rig.set (reverse, 50.0f);
    rig.set (panSpread, 150.0f);

    const auto first = collectStarts (node, rig, 12000);
    // With the random state moved on, the second run can only match the first if reset restores
    // it.
    collectStarts (node, rig, 5000); // the generators move on
    node.reset();
    const auto again = collectStarts (node, rig, 12000);

    expectSameGrains (first, again);
    ASSERT_EQ (startTimes (first), startTimes (again));
    // Gain can be compared here, as both runs come from the same channel, and it covers the random
    // pan as well.
    for (std::size_t k = 0; k < first.size(); ++k)
        EXPECT_EQ (first[k].grain.gain, again[k].grain.gain);

    // The pattern starts again from its first step.
    rig.set (pattern, 5.0f);
    // Without pitch variation the rate comes from the pattern alone, so rate 1 identifies its
    // first step of 0 semitones.
    rig.set (pitchVariation, 0.0f);
    collectStarts (node, rig, 700);
    node.reset();
    // One sample is enough, because the first grain after a reset starts at once.
    const auto steps = collectStarts (node, rig, 1);
    ASSERT_EQ (steps.size(), 1u);
    EXPECT_EQ (steps[0].grain.rate, 1.0f);
}

TEST (GrainEngineNode, GrainDelayFeedsTheOutputBack)
{
    // One click, then silence: without feedback the grains fall silent once the click has left
    // them; with it, the filtered grains come back through the record buffer 1 ms later.
    const auto tailEnergy = [] (bool enabled, float feedbackPercent) {
        // A new node for each call keeps one setting's record buffer and filter state out of the
        // next measurement.
        GrainEngineNode node (1, fs, 512);
        node.setProperty ("grainDelayEnabled", elem::js::Value (enabled ? 1.0 : 0.0));
        GrainRig rig (480);
        rig.set (density, 1.0f);
        rig.set (size, 0.02f);
        rig.set (feedback, feedbackPercent);
        rig.set (feedbackHighPass, 20.0f);
        rig.set (feedbackLowPass, 20000.0f);
        rig.set (delayTime, 0.0f); // 1 ms
        double energy = 0.0;
        for (int b = 0; b < 100; ++b)
        {
            // The rig keeps its input between blocks, so the click has to be overwritten with 0
            // from the second block on.
            rig.in (audio)[100] = b == 0 ? 1.0f : 0.0f;
            rig.run (node, 480);
            for (float v : rig.out (0))
                energy += b >= 5 && b < 10 ? static_cast<double> (v) * v : 0.0;
        }
        return energy;
    };
    // After the click's grains: only the output high-pass's tail, unless the grain delay feeds back.
    const double off = tailEnergy (false, 100.0f);
    // Exact equality: at 0 % the enabled delay must not change a single sample in the measured
    // blocks.
    EXPECT_EQ (tailEnergy (true, 0.0f), off);
    EXPECT_GT (tailEnergy (true, 100.0f), 100.0 * off);
}

TEST (GrainEngineNode, FeedbackBeyondOneHundredPercentStaysFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row { const char* name; float feedbackPercent; float highPass; float lowPass; };
    // The rows put extreme feedback amounts together with cutoffs that no filter could use as
    // given, including negative and undefined ones.
    for (auto const& r : std::vector<Row> { { "1000 %", 1000.0f, 20.0f, 20000.0f },
                                            { "1e30 %", 1.0e30f, 0.0f, 1.0e9f },
                                            { "negative cutoffs", 500.0f, -100.0f, -5.0f },
                                            { "cutoffs not a number", 500.0f, nan, nan } })
    {
        SCOPED_TRACE (r.name);
        GrainEngineNode node (1, fs, 512);
        node.setProperty ("grainDelayEnabled", elem::js::Value (1));
        GrainRig rig (512);
        rig.set (density, 1.0f);
        rig.set (size, 0.3f);
        rig.set (sizeVariation, 50.0f);
        rig.set (feedback, r.feedbackPercent);
        rig.set (feedbackHighPass, r.highPass);
        rig.set (feedbackLowPass, r.lowPass);
        rig.set (delayTime, 0.5f);
        Noise noise;
        float peak = 0.0f;
        for (int b = 0; b < 94 * 5; ++b) // five seconds
        {
            // Noise plays for the first 94 blocks, about one second. After that the input is
            // silent, so what still sounds is sustained by the node itself.
            noise.fill (rig.in (audio), 512, b < 94 ? 0.5f : 0.0f);
            // A single infinite sample goes in at block 200, well after the noise has stopped.
            rig.in (audio)[7] = b == 200 ? std::numeric_limits<float>::infinity() : rig.in (audio)[7];
            rig.run (node, 512);
            for (float v : rig.out (0))
            {
                // Only the block that receives the infinity may output it. Each later block must
                // be finite again, so the bad value may not stay in the feedback path.
                ASSERT_TRUE (std::isfinite (v) || b == 200) << "block " << b;
                if (b > 200)
                    peak = std::max (peak, std::fabs (v));
            }
        }
        EXPECT_LT (peak, 100.0f);
    }
}

TEST (GrainEngineNode, PropertiesAndTheWrongInputCount)
{
    GrainEngineNode node (1, fs, 512);
    EXPECT_EQ (node.setProperty ("channelIndex", elem::js::Value ("left")), 5);
    // Fractions are cut off and not rounded, so 1.9 selects channel 1.
    EXPECT_EQ (node.setProperty ("channelIndex", elem::js::Value (1.9)), 0);
    EXPECT_EQ (node.getChannelIndex(), 1);
    // A value of the wrong kind throws for this property, while channelIndex reports code 5, so
    // callers must pass a number and not a bool.
    EXPECT_THROW (node.setProperty ("grainDelayEnabled", elem::js::Value (true)), std::bad_variant_access);

    struct Row { double value; bool enabled; };
    // The results match rounding to the nearest whole number, halves away from zero, and then
    // testing for nonzero: 0.4 gives 0, -0.5 gives -1, and not a number differs from 0 and so
    // counts as on.
    for (auto const& r : std::vector<Row> { { 0.4, false }, { 0.5, true }, { -0.5, true }, { 0.0, false },
                                            { std::numeric_limits<double>::quiet_NaN(), true } })
    {
        EXPECT_EQ (node.setProperty ("grainDelayEnabled", elem::js::Value (r.value)), 0);
        EXPECT_EQ (node.isGrainDelayEnabled(), r.enabled) << r.value;
    }
    // An unknown name is accepted but not stored. The known ones are not stored as generic
    // properties either, which is why the tests read them through their own getters.
    EXPECT_EQ (node.setProperty ("anything", elem::js::Value ("ignored")), 0);
    EXPECT_EQ (node.getPropertyWithDefault ("anything", elem::js::Value()), elem::js::Value());
    EXPECT_EQ (node.getPropertyWithDefault ("channelIndex", elem::js::Value()), elem::js::Value());

    FxNodeRig wrong (GrainEngineNode::numInputs + 1, 1, 64);
    wrong.set (0, 0.5f);
    // With the marker in place, zeros in the output can only come from process having written
    // them.
    wrong.markOutputs();
    wrong.run (node, 64);
    for (float v : wrong.out (0))
        EXPECT_EQ (v, 0.0f);
    // The rejected block leaves the node untouched: nothing was recorded and no grain started.
    EXPECT_EQ (node.getRecordPosition(), 0);
    EXPECT_EQ (node.getGrainCount(), 0);
}

TEST (GrainEngineNode, AtMostAThousandGrainsSound)
{
    GrainEngineNode node (1, fs, 512);
    GrainRig rig (512);
    // At 2500 bpm a beat is 1152 samples, and 1/24 of it is 48. Grains of size 1 last 48000
    // samples, so 48000 / 48 = 1000 of them overlap.
    rig.host.bpm = 2500.0; // a grain every 48 samples
    rig.set (density, 1.0f);
    rig.set (densitySync, 1.0f);
    rig.set (size, 1.0f);
    rig.set (audio, 0.25f);
    int most = 0;
    // 200 blocks are 102400 samples, more than twice the time the list needs to fill, so starts go
    // on for a while at the limit.
    for (int b = 0; b < 200; ++b)
    {
        rig.run (node, 512);
        most = std::max (most, node.getGrainCount());
        for (float v : rig.out (0))
            ASSERT_TRUE (std::isfinite (v));
    }
    EXPECT_EQ (most, GrainEngineNode::maxGrains);
}

TEST (GrainEngineNode, RendersWithoutAllocating)
{
    GrainEngineNode node (1, fs, 512);
    GrainRig rig (256);
    Noise noise;
    noise.fill (rig.in (audio), 256);
    rig.set (density, 1.0f);
    rig.set (sizeVariation, 60.0f);
    rig.set (spray, 40.0f);
    rig.set (reverse, 30.0f);
    rig.set (panSpread, 120.0f);
    rig.set (feedback, 80.0f);
    rig.set (feedbackHighPass, 100.0f);
    rig.set (feedbackLowPass, 8000.0f);
    rig.set (delayGlide, 1.0f);

    std::size_t total = 0;
    for (int round = 0; round < 8; ++round)
    {
        // The message thread's share.
        node.setProperty ("grainDelayEnabled", elem::js::Value (round % 2));
        node.setProperty ("channelIndex", elem::js::Value (round % 3));

        // Created after the property calls, so their allocations stay out of the count, and
        // renewed each round for the same reason.
        vorn::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 10; ++b)
        {
            rig.set (pattern, static_cast<float> ((round + b) % 10));
            rig.set (window, static_cast<float> (b % 6));
            rig.set (sizeSync, static_cast<float> (round % 2));
            rig.set (densitySync, static_cast<float> (b % 2));
            rig.set (delaySync, static_cast<float> (round % 2));
            // Playback stops and restarts every few blocks, which takes the transport start
            // through the counted section too.
            rig.host.isPlaying = b % 4 < 2;
            rig.run (node, 256);
        }
        if (round == 5)
            node.reset();
        total += counter.total();
    }
    EXPECT_EQ (total, 0u);
}

TEST (GrainEngineNodeConcurrency, PropertiesChangeWhileRendering)
{
    GrainEngineNode node (1, fs, 512);
    std::atomic<bool> done { false };
    // Written by the audio thread alone and read after the join, so it needs no atomic.
    bool finite = true;

    std::thread audioThread ([&] {
        GrainRig rig (128);
        rig.set (density, 1.0f);
        rig.set (feedback, 90.0f);
        rig.set (feedbackHighPass, 50.0f);
        rig.set (feedbackLowPass, 5000.0f);
        rig.set (panSpread, 100.0f);
        Noise noise;
        for (int b = 0; b < 3000; ++b)
        {
            noise.fill (rig.in (audio), 128, 0.5f);
            rig.run (node, 128);
            for (float v : rig.out (0))
                finite = finite && std::isfinite (v);
            // Reset is called from the rendering thread, between two blocks, so it overlaps with
            // property changes but not with process.
            if (b % 1000 == 999)
                node.reset();
        }
        done = true;
    });

    std::thread messageThread ([&] {
        for (int k = 0; ! done.load(); ++k)
        {
            node.setProperty ("grainDelayEnabled", elem::js::Value (k % 2));
            node.setProperty ("channelIndex", elem::js::Value (k % 2));
            std::this_thread::yield();
        }
    });

    audioThread.join();
    messageThread.join();
    EXPECT_TRUE (finite);
}
