/*
 * Tests the filter node at three levels: alone in a small rig, inside the runtime through
 * instruction batches, and with settings changed on one thread while another renders. Much of it
 * concerns the crossfade: a changed mode, steepness or channel starts a fade, the rendered blocks
 * carry it forward, and the new settings are checked once it has ended. Other tests compare long
 * blocks with short ones, count allocations, and hold the drawn filter curve against gains
 * measured with sines. Measurements have to wait for the fade to end, since the output moves
 * between two responses until then.
 */
#include "nodes/FilterNode.h"
#include "nodes/dsp/FilterUtils.h"

#include "support/AllocationCounter.h"
#include "FxNodeRig.h"
#include "NodeRuntimeFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using vorn::test::FxNodeRig;
using vorn::test::Noise;
using Value = elem::js::Value;

namespace
{
constexpr float fs = 48000.0f;

// Node and rig with its six inputs at constant controls (audio on input 0).
struct FilterFixture : ::testing::Test
{
    static constexpr std::size_t block = 64;
    FilterNode node { 1, fs, static_cast<int> (block) };
    // Room for 4096 samples against a node built for 64, so tests can hand the node blocks far
    // longer than its construction size.
    FxNodeRig rig { 6, 1, 4096 };

    void controls (float cutoff, float q, float gain = 0.0f, float offset = 0.0f)
    {
        // The argument order differs from the input order: gain comes before offset in the call,
        // but offset is input 3 and gain is input 4.
        rig.set (1, cutoff);
        rig.set (2, q);
        rig.set (3, offset);
        rig.set (4, gain);
        rig.set (5, 0.0f);
    }

    // Blocks of `block` samples until the fade is over; the samples it took.
    std::size_t samplesUntilFadeEnds (FilterNode& n)
    {
        // Returns 0 when no fade is running. Otherwise the count is a multiple of 64, and the
        // limit of ten seconds keeps a fade that never ends from hanging the test.
        std::size_t samples = 0;
        while (n.getCrossfader().isFading() && samples < 10 * static_cast<std::size_t> (fs))
        {
            rig.run (n, block);
            samples += block;
        }
        return samples;
    }
};
} // namespace

TEST_F (FilterFixture, PropertiesOfTheWrongKindAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char* key;
        Value value;
    };
    // Numbers are not taken as names, and neither numeric text nor a boolean is taken as a number.
    const Case refused[] = {
        { "mode", Value (3.0) }, { "mode", Value() }, { "steepness", Value ("2") },
        { "steepness", Value (true) }, { "channel", Value ("1") },
    };
    for (auto const& c : refused)
    {
        EXPECT_EQ (node.setProperty (c.key, c.value), 5) << c.key;
        EXPECT_FALSE (node.getCrossfader().isFading()) << c.key;
        // The node is new in each test, so an undefined result shows that the refused value was
        // not stored either.
        EXPECT_TRUE (node.getPropertyWithDefault (c.key, Value()).isUndefined()) << c.key;
    }
}

TEST_F (FilterFixture, SettingsTakeEffectAfterOneFade)
{
    struct Case
    {
        const char* key;
        Value value;
        FilterUtils::Mode mode;
        int stages, channel;
    };
    // The rows run in order on one node, so each expects what the earlier ones left behind.
    // Steepness is limited to 0 to 7, cut to a whole number and raised by one: 2.9 gives 3 stages,
    // 50 gives 8 and -4 gives 1.
    const Case cases[] = {
        { "mode", Value ("Bell"), FilterUtils::bell, 1, 0 },
        { "mode", Value ("Formant"), FilterUtils::formant, 1, 0 },
        { "steepness", Value (0.0), FilterUtils::formant, 1, 0 }, // unchanged: no fade
        { "steepness", Value (7.0), FilterUtils::formant, 8, 0 },
        { "steepness", Value (2.9), FilterUtils::formant, 3, 0 },
        { "steepness", Value (50.0), FilterUtils::formant, 8, 0 },
        { "steepness", Value (-4.0), FilterUtils::formant, 1, 0 },
        { "channel", Value (1.7), FilterUtils::formant, 1, 1 },
        { "mode", Value ("Not a mode"), FilterUtils::formant, 1, 1 }, // unknown name: unchanged
        { "mode", Value ("Comb 2"), FilterUtils::comb2, 1, 1 },
    };
    controls (1000.0f, 0.7f);
    for (auto const& c : cases)
    {
        SCOPED_TRACE (std::string (c.key) + " " + elem::js::serialize (c.value));
        const auto& before = node.getCrossfader().getCurrent();
        // Worked out before the property is set, because the current filter is what the request
        // will replace.
        const bool changes = before.getMode() != c.mode || before.getStages() != c.stages
                          || before.getChannel() != c.channel;
        EXPECT_EQ (node.setProperty (c.key, c.value), 0);
        EXPECT_EQ (node.getCrossfader().isFading(), changes);
        // Returns at once for the rows that change nothing.
        samplesUntilFadeEnds (node);
        const auto& current = node.getCrossfader().getCurrent();
        EXPECT_EQ (current.getMode(), c.mode);
        EXPECT_EQ (current.getStages(), c.stages);
        EXPECT_EQ (current.getChannel(), c.channel);
        // The property keeps the value as it was sent, even where the filter limits or ignores it:
        // 50 is read back as 50 although there are 8 stages.
        EXPECT_EQ (node.getPropertyWithDefault (c.key, Value()), c.value);
    }
}

TEST_F (FilterFixture, AFadeEndsAbout184MillisecondsAfterAChange)
{
    controls (1000.0f, 0.7f);
    // Each mode differs from the one before, the first from the low-pass a new node starts with,
    // so each request starts a fade.
    for (const char* mode : { "Highpass", "Comb 1", "Lowpass" })
    {
        node.setProperty ("mode", Value (mode));
        const std::size_t samples = samplesUntilFadeEnds (node);
        // 0.184 s is 8832 samples, exactly 138 blocks of 64. The tolerance of 96 samples is one
        // and a half blocks, so the fade may end one block early or late.
        EXPECT_NEAR (static_cast<double> (samples) / fs, 0.184, 0.002) << mode;
    }
}

TEST_F (FilterFixture, KeysOtherThanTheSettingsDoNotFade)
{
    // The mode is a setting, but a new node is already a low-pass, so asking for it again must not
    // fade. All three values are still stored.
    for (auto const& [key, value] : { std::pair { "_internal:numChildren", Value (6.0) },
                                      std::pair { "name", Value ("filter") },
                                      std::pair { "mode", Value ("Lowpass") } })
    {
        EXPECT_EQ (node.setProperty (key, value), 0);
        EXPECT_FALSE (node.getCrossfader().isFading()) << key;
        EXPECT_EQ (node.getPropertyWithDefault (key, Value()), value);
    }
}

// The output moves from the old response to the new one without a jump: while a low-pass fades
// into a high-pass over a steady sine, no step between two samples exceeds what either filter
// alone produces.
TEST_F (FilterFixture, AFadeMovesSmoothlyBetweenResponses)
{
    controls (1000.0f, 0.7f);
    const double w = 2.0 * M_PI * 1000.0 / fs;
    std::size_t t = 0;
    // Advances the shared t, so the phase runs on through the change of mode and any jump found in
    // the output comes from the node.
    auto sine = [&] {
        for (std::size_t i = 0; i < block; ++i, ++t)
            rig.in (0)[i] = static_cast<float> (0.5 * std::sin (w * static_cast<double> (t)));
    };
    // 3200 samples let the start of the sine die away, so the steps measured later belong to the
    // fade.
    for (int b = 0; b < 50; ++b)
    {
        sine();
        rig.run (node, block);
    }
    node.setProperty ("mode", Value ("Highpass"));
    // Starts from the last sample before the change, so the step into the first fading block
    // counts too.
    float previous = rig.out (0)[block - 1];
    float largestStep = 0.0f;
    // 200 blocks are 12800 samples, enough for the whole fade of 8832 and some of the new filter
    // alone.
    for (int b = 0; b < 200; ++b)
    {
        sine();
        rig.run (node, block);
        for (std::size_t i = 0; i < block; ++i)
        {
            largestStep = std::max (largestStep, std::fabs (rig.out (0)[i] - previous));
            previous = rig.out (0)[i];
        }
    }
    // A sine of peak 0.5 at 1 kHz moves at most 0.5 * w per sample through a unit gain.
    EXPECT_LT (largestStep, 0.5f * static_cast<float> (w) * 1.05f);
    EXPECT_FALSE (node.getCrossfader().isFading());
}

TEST_F (FilterFixture, ABlockLongerThanTheConstructionSizeIsProcessedInPieces)
{
    // Has the same construction size and settings as the fixture's node but gets blocks it can
    // take whole, so it serves as the reference.
    FilterNode pieces (2, fs, static_cast<int> (block));
    controls (800.0f, 3.0f, 6.0f);
    node.setProperty ("mode", Value ("Peak"));
    pieces.setProperty ("mode", Value ("Peak"));
    FxNodeRig small (6, 1, block);
    for (std::size_t c = 1; c < 6; ++c)
        small.set (c, rig.in (c)[0]);

    Noise noise;
    constexpr std::size_t longBlock = 1000; // not a multiple of the construction size
    // 12000 samples in all, so the comparison covers the full fade and the steady filter after it.
    for (int b = 0; b < 12; ++b)
    {
        noise.fill (rig.in (0), longBlock);
        rig.markOutputs();
        rig.run (node, longBlock);
        for (std::size_t start = 0; start < longBlock; start += block)
        {
            // A block of 1000 splits into fifteen pieces of 64 and a last one of 40.
            const std::size_t n = std::min (block, longBlock - start);
            std::copy_n (rig.in (0).begin() + static_cast<long> (start), n, small.in (0).begin());
            small.run (pieces, n);
            // Exact equality is meant: both nodes must do the same arithmetic on the same pieces,
            // and a control or fade step taken at another sample would show.
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ (rig.out (0)[start + i], small.out (0)[i]) << b << " " << start + i;
        }
        // The marker set before the run must survive just behind the last sample; the rig's buffer
        // is longer than the block, so this index exists.
        EXPECT_EQ (rig.out (0)[longBlock], 12345.0f) << "wrote past the block";
    }
}

TEST_F (FilterFixture, AWrongInputCountGivesSilence)
{
    // The node expects six inputs, so this tries none, one too few and one too many.
    for (std::size_t inputs : { 0u, 5u, 7u })
    {
        FxNodeRig wrong (inputs, 1, block);
        for (std::size_t c = 0; c < inputs; ++c)
            wrong.set (c, 0.5f);
        // Fills the output with a marker first, so zeros can only come from the node writing them.
        wrong.markOutputs();
        wrong.run (node, block);
        for (std::size_t i = 0; i < block; ++i)
            ASSERT_EQ (wrong.out (0)[i], 0.0f) << inputs;
    }
}

TEST_F (FilterFixture, ProcessingAndResetDoNotAllocate)
{
    controls (1000.0f, 2.0f, 6.0f);
    node.setProperty ("mode", Value ("Formant"));
    node.setProperty ("steepness", Value (7.0));
    Noise noise;
    noise.fill (rig.in (0), 4096);
    // Created after the settings and the noise, so only rendering and resets are counted. The
    // settings above leave a fade pending, so the count starts with the node fading.
    vorn::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        // Every tenth block is 4096 samples, so the path that cuts long blocks into pieces is
        // counted as well.
        rig.run (node, b % 10 == 0 ? 4096 : block);
        if (b % 30 == 0)
            node.reset();
    }
    EXPECT_EQ (counter.total(), 0u);
}

namespace
{
// The steady-state gain of the node for a sine at hz (amplitude 0.5), from the correlation with
// the sine over whole periods once the filter has settled.
double measuredGain (FilterNode& node, FxNodeRig& rig, double hz)
{
    // Clears the ringing of the previous frequency. The caller must have let the fade end, and
    // node and rig must take blocks of 480.
    node.reset();
    const std::size_t settle = 4800;
    const double period = fs / hz;
    // Whole periods make the correlation exact, so this takes the fewest that cover 9600 samples
    // and rounds to a sample. At 1003 Hz a period is 47.86 samples, so 201 periods give 9619.
    const auto measure = static_cast<std::size_t> (std::round (std::ceil (9600.0 / period) * period));
    const double w = 2.0 * M_PI * hz / fs;
    double re = 0.0, im = 0.0;
    constexpr std::size_t n = 480;
    for (std::size_t start = 0; start < settle + measure; start += n)
    {
        for (std::size_t i = 0; i < n; ++i)
            rig.in (0)[i] = static_cast<float> (0.5 * std::sin (w * static_cast<double> (start + i)));
        rig.run (node, n);
        for (std::size_t i = 0; i < n; ++i)
        {
            const std::size_t t = start + i;
            // Skips the settling time, and also the tail of the last block, since the loop runs in
            // whole blocks and may pass the end of the measurement.
            if (t < settle || t >= settle + measure)
                continue;
            re += rig.out (0)[i] * std::sin (w * static_cast<double> (t));
            im += rig.out (0)[i] * std::cos (w * static_cast<double> (t));
        }
    }
    // An output of amplitude A gives sums whose hypotenuse is A times half the sample count,
    // whatever its phase. Doubling and dividing by the count gives A, and dividing by the input's
    // 0.5 gives the gain.
    return 2.0 * std::hypot (re, im) / static_cast<double> (measure) / 0.5;
}
} // namespace

// The editor's filter curve against sines through the node, for every mode.
TEST (FilterNodeCurve, RawFilterCurveMatchesTheMeasuredResponseOfEveryMode)
{
    struct Case
    {
        const char* mode;
        int steepness;
        float cutoff, q, gainDb;
    };
    // Gains are whole powers of two per section (12.04 dB), where the fast gain of the audio path is exact.
    const Case cases[] = {
        { "Lowpass", 1, 2000, 0.9f, 0 },     { "Highpass", 2, 1000, 0.7f, 0 },  { "Bandpass", 0, 1500, 2.0f, 0 },
        { "Peak", 1, 1200, 1.5f, 0 },        { "Notch", 0, 3000, 1.0f, 0 },     { "Allpass", 2, 800, 0.7f, 0 },
        { "Bell", 0, 2000, 1.0f, 12.0412f }, { "Lowshelf", 1, 600, 0.7f, -24.0824f },
        { "Highshelf", 0, 4000, 0.7f, 12.0412f }, { "Comb 1", 1, 1500, 8.0f, 0 }, { "Comb 2", 2, 2000, 10.0f, 0 },
        { "Formant", 1, 3000, 2.0f, 0 },
    };
    constexpr int points = 240;
    constexpr std::size_t block = 480;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.mode);
        FilterNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (6, 1, block);
        rig.set (1, c.cutoff);
        rig.set (2, c.q);
        rig.set (4, c.gainDb);
        node.setProperty ("mode", Value (c.mode));
        node.setProperty ("steepness", Value (static_cast<double> (c.steepness)));
        // 14400 samples cover one fade of 8832 but not two in a row, so mode and steepness have to
        // share a single fade.
        for (int b = 0; b < 30; ++b) // past the fade
            rig.run (node, block);
        ASSERT_FALSE (node.getCrossfader().isFading());

        std::vector<float> f (points), m (points);
        float qs[FilterUtils::maxStages];
        const auto mode = FilterUtils::modeMap.at (c.mode);
        // The number of stages is the steepness plus one, as in the node. The call fills f with
        // the frequencies that are then measured and m with the gains to compare.
        FilterUtils::getFilterCurve (m.data(), f.data(), qs, c.cutoff, c.q, c.gainDb, mode, c.steepness + 1, points, true,
                                     true, 100.0f, 12100.0f, -60.0f, 24.0f, fs);

        // Every twelfth point gives 20 frequencies per mode, which keeps the slow sine
        // measurements few.
        for (int i = 0; i < points; i += 12)
        {
            const double measured = measuredGain (node, rig, f[static_cast<std::size_t> (i)]);
            const double curve = m[static_cast<std::size_t> (i)];
            if (mode == FilterUtils::formant)
            {
                // The curve adds the magnitudes of the two band-pass cascades; the audio adds the signals.
                EXPECT_LE (measured, curve * 1.03 + 0.002) << f[static_cast<std::size_t> (i)] << " Hz";
                continue;
            }
            // The curve's sine and cosine are fast approximations: within 0.5 dB.
            EXPECT_NEAR (measured, curve, 0.06 * std::max (measured, curve) + 0.002)
                << f[static_cast<std::size_t> (i)] << " Hz";
        }
        if (mode == FilterUtils::formant)
        {
            // At the formants themselves one cascade dominates and the two agree.
            float f1 = 0.0f, f2 = 0.0f;
            FilterUtils::formantFrequencies (c.cutoff, f1, f2);
            for (float hz : { f1, f2 })
            {
                float mag = 0.0f, at = hz;
                // The Q values must be filled in first, because the magnitude call below reads
                // them. That call then handles a single frequency as an array of one.
                FilterUtils::fillArrayOfQs (mode, c.q, c.steepness + 1, qs);
                FilterUtils::getMagnitudeForFrequencyArray (&at, &mag, 1, c.cutoff, fs, qs, mode, 0.0f, c.steepness + 1);
                EXPECT_NEAR (measuredGain (node, rig, hz), mag, 0.1 * mag) << hz << " Hz";
            }
        }
    }
}

namespace
{
class FilterNodeRuntime : public vorn::test::NodeRuntimeFixture
{
protected:
    FilterNodeRuntime() : NodeRuntimeFixture (48000.0, 64)
    {
        EXPECT_EQ (runtime.registerNodeType ("corvaFilter", &FilterNode::create), 0);
    }

    // Needs node 1 to exist as a filter, so call it only after the first batch has been applied.
    const FilterCrossfader& crossfader() { return std::dynamic_pointer_cast<FilterNode> (runtime.getNode (1))->getCrossfader(); }
};
} // namespace

// Three settings in one batch give one fade into all three; the commits that follow (each sets
// "_internal:numChildren" on the node) start none.
TEST_F (FilterNodeRuntime, ThreeSettingsInOneBatchGiveOneFade)
{
    // The order of the child entries sets the input order. Constant 10 is connected twice, so its
    // 1000 serves as both audio and cutoff; the others follow as Q, offset, gain and the last
    // input.
    ASSERT_EQ (apply (R"([[0, 1, "corvaFilter"], [0, 2, "root"], [3, 2, "channel", 0], [3, 2, "fadeInMs", 0],
                         [0, 10, "const"], [3, 10, "value", 1000], [0, 11, "const"], [3, 11, "value", 0.7],
                         [0, 12, "const"], [3, 12, "value", 0], [0, 13, "const"], [3, 13, "value", 0],
                         [0, 14, "const"], [3, 14, "value", 0],
                         [2, 1, 10, 0], [2, 1, 10, 0], [2, 1, 11, 0], [2, 1, 12, 0], [2, 1, 13, 0], [2, 1, 14, 0],
                         [2, 2, 1, 0], [4, [2]], [5]])"),
               0);
    EXPECT_FALSE (crossfader().isFading());
    for (int b = 0; b < 10; ++b)
        render (0.25f);

    ASSERT_EQ (apply (R"([[3, 1, "channel", 1], [3, 1, "mode", "Bell"], [3, 1, "steepness", 3], [5]])"), 0);
    // The fade is already pending after the batch, before any block has been rendered.
    ASSERT_TRUE (crossfader().isFading());
    std::size_t samples = 0;
    while (crossfader().isFading() && samples < 48000)
    {
        ASSERT_EQ (apply (R"([[5]])"), 0); // a commit on every block
        render (0.25f);
        samples += numSamples;
    }
    // Three fades in a row would take about 0.55 s, so this value shows that the settings shared
    // one. It also shows that the commits in between did not restart it.
    EXPECT_NEAR (static_cast<double> (samples) / 48000.0, 0.184, 0.002);
    EXPECT_EQ (crossfader().getCurrent().getMode(), FilterUtils::bell);
    EXPECT_EQ (crossfader().getCurrent().getStages(), 4);
    EXPECT_EQ (crossfader().getCurrent().getChannel(), 1);

    for (int b = 0; b < 20; ++b)
    {
        ASSERT_EQ (apply (R"([[5]])"), 0);
        EXPECT_FALSE (crossfader().isFading());
        render (0.25f);
    }
}

// Settings changes on the message thread while the audio thread renders and ends fades: no data
// race, and when the changes stop, the filter heard carries the last settings requested.
TEST (FilterNodeConcurrency, SettingsHandOverWhileFadesEnd)
{
    constexpr std::size_t block = 32;
    // A short block keeps fades ending often while the message thread sends changes.
    FilterNode node (1, fs, static_cast<int> (block));
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // A plain bool is enough: only the audio thread touches it while running, and the test reads
    // it after the join.
    bool finite = true;

    std::thread audio ([&] {
        FxNodeRig rig (6, 1, block);
        rig.set (1, 1500.0f);
        rig.set (2, 1.0f);
        rig.set (4, 3.0f);
        Noise noise;
        while (! stop.load())
        {
            noise.fill (rig.in (0), block, 0.5f);
            rig.run (node, block);
            // Resets come from the rendering thread, every 97 blocks, so they land at varying
            // points of a fade.
            if (blocks.fetch_add (1) % 97 == 0)
                node.reset();
            for (std::size_t i = 0; i < block; ++i)
                finite = finite && std::isfinite (rig.out (0)[i]);
        }
    });

    const char* modes[] = { "Lowpass", "Bell", "Comb 2", "Formant", "Notch" };
    int last = 0;
    for (int k = 0; k < 3000; ++k)
    {
        last = k;
        node.setProperty ("mode", Value (modes[k % 5]));
        node.setProperty ("steepness", Value (static_cast<double> (k % 8)));
        node.setProperty ("_internal:numChildren", Value (6.0));
        // Now and then wait for a fade to end, so requests also land right at its end.
        const int until = blocks.load() + (k % 3 == 0 ? 280 : k % 7);
        while (blocks.load() < until)
            std::this_thread::yield();
    }
    // Let the last fade end.
    const int settle = blocks.load() + 800;
    while (blocks.load() < settle)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE (finite);
    EXPECT_FALSE (node.getCrossfader().isFading());
    // The last pass has k = 2999, which asks for "Notch" and a steepness of 7, so 8 stages are
    // expected.
    EXPECT_EQ (node.getCrossfader().getCurrent().getMode(), FilterUtils::modeMap.at (modes[last % 5]));
    EXPECT_EQ (node.getCrossfader().getCurrent().getStages(), last % 8 + 1);
}
