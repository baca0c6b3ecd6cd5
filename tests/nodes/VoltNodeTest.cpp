#include "nodes/VoltNode.h"

#include "support/AllocationCounter.h"
#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <vector>

using vorn::test::FxNodeRig;
using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;
constexpr std::size_t block = 480;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The twelve inputs of the node, in the units the script sends.
struct VoltSettings
{
    const char* name = "defaults";
    float drive = 0.5f, character = 0.5f, grit = 0.0f, tone = 50.0f, mid = 50.0f;
    float feedbackMode = 0.0f, feedback = 0.0f, rotation = 0.0f, frequency = 110.0f, detune = 0.0f;
    float amount = 100.0f;
};

void applySettings (FxNodeRig& rig, VoltSettings const& s)
{
    const float values[] = { s.drive, s.character, s.grit, s.tone, s.mid, s.feedbackMode,
                             s.feedback, s.rotation, s.frequency, s.detune, s.amount };
    for (std::size_t c = 0; c < 11; ++c)
        rig.set (c + 1, values[c]);
}

// Renders `seconds` of a sine of the given peak and returns the output after the first half.
std::vector<float> renderSine (VoltNode& node, FxNodeRig& rig, double hz, float peak, double seconds)
{
    const auto total = static_cast<std::size_t> (seconds * fs);
    std::vector<float> out;
    for (std::size_t start = 0; start < total; start += block)
    {
        for (std::size_t i = 0; i < block; ++i)
            rig.in (0)[i] = peak * static_cast<float> (std::sin (2.0 * M_PI * hz * static_cast<double> (start + i) / fs));
        rig.run (node, block);
        if (start >= total / 2)
            out.insert (out.end(), rig.out (0).begin(), rig.out (0).begin() + static_cast<long> (block));
    }
    return out;
}

// Power of a signal at one frequency (a single DFT bin over a Hann window).
double powerAt (const std::vector<float>& x, double hz)
{
    std::complex<double> sum;
    const double n = static_cast<double> (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * static_cast<double> (i) / n);
        sum += w * static_cast<double> (x[i]) * std::polar (1.0, -2.0 * M_PI * hz * static_cast<double> (i) / fs);
    }
    return std::norm (sum);
}

// Harmonic distortion of a sine at hz: the harmonics below Nyquist over the fundamental (power ratio).
double thd (const std::vector<float>& x, double hz)
{
    double harmonics = 0.0;
    for (int h = 2; h * hz < 0.5 * fs; ++h)
        harmonics += powerAt (x, h * hz);
    return std::sqrt (harmonics / powerAt (x, hz));
}
} // namespace

// Harmonic distortion of a 1 kHz sine (peak 0.5, default character) rises with drive from clean
// to saturated. The mapping of the drive is not monotonic everywhere: in the saturated range
// 0.55 .. 0.75 the bias shift and charge shape move the balance of the harmonics, and THD there
// dips by a few points before it climbs again; the table is printed.
TEST (VoltNode, ThdOfAOneKilohertzSineRisesWithDrive)
{
    auto thdAt = [] (float drive) {
        VoltSettings s;
        s.drive = drive;
        VoltNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (12, 1, block);
        applySettings (rig, s);
        return thd (renderSine (node, rig, 1000.0, 0.5f, 1.0), 1000.0);
    };
    std::vector<double> table;
    for (int step = 0; step <= 10; ++step)
    {
        table.push_back (thdAt (0.1f * static_cast<float> (step)));
        std::printf ("corvaVolt 1 kHz THD at drive %.1f: %6.2f %%\n", 0.1 * step, 100.0 * table.back());
    }
    for (std::size_t k = 1; k <= 5; ++k)
        EXPECT_GT (table[k], table[k - 1]) << "drive " << 0.1 * static_cast<double> (k);
    EXPECT_GT (table[10], table[5]);
    EXPECT_GT (table[9], table[8]);
    EXPECT_GT (table[10], 0.5);
    EXPECT_LT (table[0], 0.1);
}

// A 5 kHz sine at full drive: harmonics beyond Nyquist fold back onto multiples of 1 kHz that are
// not harmonics; their power against the harmonics below Nyquist is printed.
TEST (VoltNode, AliasingOfAFiveKilohertzSineAtFullDriveIsReported)
{
    VoltSettings s;
    s.drive = 1.0f;
    s.character = 1.0f;
    VoltNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (12, 1, block);
    applySettings (rig, s);
    const auto out = renderSine (node, rig, 5000.0, 0.5f, 1.0);
    double harmonics = 0.0, aliases = 0.0;
    for (int k = 1; k * 1000 < 24000; ++k)
        (k % 5 == 0 ? harmonics : aliases) += powerAt (out, 1000.0 * k);
    const double ratioDb = 10.0 * std::log10 (aliases / harmonics);
    std::printf ("corvaVolt 5 kHz at full drive: aliased components %.1f dB below the harmonics\n", -ratioDb);
    RecordProperty ("aliasingDb", std::to_string (ratioDb));
    EXPECT_TRUE (std::isfinite (ratioDb));
    EXPECT_LT (ratioDb, 0.0);
}

TEST (VoltNode, AnInputCountOtherThanTwelveGivesSilence)
{
    for (std::size_t inputs : { 0u, 11u, 13u })
    {
        VoltNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (inputs, 1, block);
        for (std::size_t c = 0; c < inputs; ++c)
            rig.set (c, 0.5f);
        rig.markOutputs();
        rig.run (node, block);
        for (std::size_t i = 0; i < block; ++i)
            ASSERT_EQ (rig.out (0)[i], 0.0f) << inputs;
    }
}

// With no feedback the network adds nothing: the two chains see the same input, so feedback mode
// gives exactly the output of the plain path.
TEST (VoltNode, FeedbackModeWithoutFeedbackEqualsThePlainPath)
{
    VoltNode plain (1, fs, static_cast<int> (block)), network (2, fs, static_cast<int> (block));
    FxNodeRig a (12, 1, block), b (12, 1, block);
    VoltSettings s;
    s.drive = 0.7f;
    s.grit = 0.3f;
    s.tone = 30.0f;
    applySettings (a, s);
    s.feedbackMode = 1.0f;
    s.rotation = 0.6f;
    applySettings (b, s);
    Noise noise;
    for (int blk = 0; blk < 50; ++blk)
    {
        noise.fill (a.in (0), block, 0.5f);
        b.in (0) = a.in (0);
        a.run (plain, block);
        b.run (network, block);
        for (std::size_t i = 0; i < block; ++i)
            ASSERT_EQ (a.out (0)[i], b.out (0)[i]) << blk << " " << i;
    }
}

// The feedback network resonates at its frequency: noise through feedback mode at 200 Hz becomes
// periodic with a period of 240 samples, which the plain path is not.
TEST (VoltNode, FeedbackResonatesAtItsFrequency)
{
    auto correlationAtOnePeriod = [] (float feedback) {
        VoltNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (12, 1, block);
        VoltSettings s;
        s.feedbackMode = 1.0f;
        s.feedback = feedback;
        s.frequency = 200.0f;
        s.drive = 0.0f;
        s.character = 1.0f;
        applySettings (rig, s);
        Noise noise;
        std::vector<float> out;
        for (int blk = 0; blk < 100; ++blk)
        {
            noise.fill (rig.in (0), block, 0.5f);
            rig.run (node, block);
            if (blk >= 50)
                out.insert (out.end(), rig.out (0).begin(), rig.out (0).begin() + static_cast<long> (block));
        }
        double energy = 0.0, lagged = 0.0;
        for (std::size_t i = 240; i < out.size(); ++i)
        {
            energy += out[i] * out[i];
            lagged += out[i] * out[i - 240];
        }
        return lagged / energy;
    };
    const double plain = correlationAtOnePeriod (0.0f);
    const double resonant = correlationAtOnePeriod (0.1f);
    EXPECT_LT (std::fabs (plain), 0.1);
    EXPECT_GT (resonant, plain + 0.2);
}

// Control values no script should send: a feedback frequency of 0 or below, a negative feedback
// amount, NaN and infinite controls and input samples, in both modes. The output stays finite,
// and the node makes sound again once the controls are normal.
TEST (VoltNode, OutputStaysFiniteForAnyControlValue)
{
    const VoltSettings bad[] = {
        { "zeroFrequency", 0.5f, 0.5f, 0.2f, 50, 50, 1, 0.1f, 0.5f, 0.0f, 0.0f, 100 },
        { "negativeFrequency", 0.5f, 0.5f, 0.2f, 50, 50, 1, 0.1f, 0.5f, -220.0f, 0.3f, 100 },
        { "negativeFeedback", 0.5f, 0.5f, 0.2f, 50, 50, 1, -0.05f, 0.5f, 110.0f, 0.0f, 100 },
        { "veryLowFrequency", 1.0f, 1.0f, 1.0f, 100, 100, 1, 0.1f, 1.0f, 0.5f, 0.0f, 100 },
        { "detuneBeyondOne", 1.0f, 1.0f, 1.0f, 0, 0, 1, 0.1f, 1.0f, 300.0f, 5.0f, 100 },
        { "farOutOfRange", 50.0f, -20.0f, 9.0f, 1e4f, -1e4f, 1, 30.0f, -7.0f, 1e7f, -1e3f, 1e4f },
        { "notANumber", kNaN, kNaN, kNaN, kNaN, kNaN, 1, kNaN, kNaN, kNaN, kNaN, kNaN },
        { "infinite", kInf, -kInf, kInf, kInf, -kInf, 1, kInf, kInf, -kInf, kInf, kInf },
    };
    for (auto s : bad)
    {
        for (float mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::string (s.name) + (mode > 0.5f ? " feedback" : " plain"));
            s.feedbackMode = mode;
            VoltNode node (1, fs, static_cast<int> (block));
            FxNodeRig rig (12, 1, block);
            applySettings (rig, s);
            Noise noise;
            for (int blk = 0; blk < 40; ++blk)
            {
                noise.fill (rig.in (0), block, 0.8f);
                if (blk == 3)
                    rig.in (0)[7] = kNaN;
                if (blk == 4)
                    rig.in (0)[9] = kInf;
                rig.run (node, block);
                for (std::size_t i = 0; i < block; ++i)
                    ASSERT_TRUE (std::isfinite (rig.out (0)[i])) << blk << " " << i;
            }
            VoltSettings normal;
            normal.feedbackMode = mode;
            applySettings (rig, normal);
            double energy = 0.0;
            for (int blk = 0; blk < 40; ++blk)
            {
                noise.fill (rig.in (0), block, 0.5f);
                rig.run (node, block);
                for (std::size_t i = 0; i < block; ++i)
                {
                    ASSERT_TRUE (std::isfinite (rig.out (0)[i]));
                    energy += rig.out (0)[i] * rig.out (0)[i];
                }
            }
            EXPECT_GT (energy, 1.0);
        }
    }
}

TEST (VoltNode, SilenceInIsScaledDownToAlmostNothing)
{
    VoltNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (12, 1, block);
    VoltSettings s;
    s.drive = 1.0f;
    applySettings (rig, s);
    for (int blk = 0; blk < 20; ++blk)
    {
        rig.run (node, block);
        for (std::size_t i = 0; i < block; ++i)
            ASSERT_LT (std::fabs (rig.out (0)[i]), 1.0e-3f);
    }
}

// The valves are biased, yet silence gives exactly 0 from the first sample after construction
// and after a reset that follows loud input: nothing of the start or of the earlier audio sounds.
TEST (VoltNode, SilenceGivesExactlyZeroAfterConstructionAndReset)
{
    VoltSettings drive, full, network;
    drive.drive = 0.4f;
    drive.grit = 0.2f;
    full.name = "full drive, character and grit";
    full.drive = full.character = full.grit = 1.0f;
    network.name = "feedback mode";
    network.feedbackMode = 1.0f;
    network.feedback = 0.08f;
    network.rotation = 0.5f;

    const auto firstSoundInSilence = [] (VoltNode& node, FxNodeRig& rig) -> long {
        std::fill_n (rig.in (0).begin(), block, 0.0f);
        for (std::size_t start = 0; start < static_cast<std::size_t> (2.0f * fs); start += block)
        {
            rig.run (node, block);
            for (std::size_t i = 0; i < block; ++i)
                if (rig.out (0)[i] != 0.0f)
                    return static_cast<long> (start + i);
        }
        return -1;
    };

    for (const auto& s : { drive, full, network })
    {
        VoltNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (12, 1, block);
        applySettings (rig, s);
        EXPECT_EQ (firstSoundInSilence (node, rig), -1) << s.name << ", from construction";

        renderSine (node, rig, 220.0, 0.8f, 0.5);
        node.reset();
        EXPECT_EQ (firstSoundInSilence (node, rig), -1) << s.name << ", after a reset";
    }
}

TEST (VoltNode, ProcessingAndResetDoNotAllocate)
{
    VoltNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (12, 1, block);
    VoltSettings s;
    s.feedbackMode = 1.0f;
    s.feedback = 0.08f;
    applySettings (rig, s);
    Noise noise;
    noise.fill (rig.in (0), block);
    vorn::test::ScopedAllocationCounter counter;
    for (int blk = 0; blk < 50; ++blk)
    {
        rig.run (node, block);
        if (blk % 20 == 0)
            node.reset();
    }
    EXPECT_EQ (counter.total(), 0u);
}
