/*
 * Checks the valve and distortion DSP blocks directly, sample by sample, with no node around them.
 * The ValveModels tests pin gain tables, knee curves, dry paths and bias shifts to known numbers;
 * the DistortionChain tests cover the bit inverter, the compressor, the tone stack and the reset
 * of the whole chain. Where a stage must leave its signal alone, the tests ask for exact equality
 * rather than a tolerance. Stages carry state from sample to sample, so comparisons feed separate
 * objects the same input in step.
 */
#include "nodes/dsp/BitInverter.h"
#include "nodes/dsp/DistortionChain.h"
#include "nodes/dsp/PowerAmp.h"
#include "nodes/dsp/PreAmp.h"
#include "nodes/dsp/Tetrode.h"
#include "nodes/dsp/ThreeBandCompressor.h"
#include "nodes/dsp/Triode.h"
#include "nodes/dsp/ValveMath.h"

#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;

double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}
} // namespace

TEST (ValveModels, PreampInputGainOfTheDrive)
{
    struct Case
    {
        float drive, gain, tolerance;
    };
    // A tolerance of 0 makes drive 1 exact: the gain there must be 1.0 to the last bit.
    const Case cases[] = { { 1.0f, 1.0f, 0.0f }, { 7.25f, 344.49f, 0.01f }, { 10.0f, 2012.97f, 0.01f } };
    for (auto const& c : cases)
        EXPECT_NEAR (PreAmp::inputGain (c.drive), c.gain, c.tolerance) << c.drive;
    // The gain rises with the drive all the way.
    for (float d = 1.0f; d < 10.0f; d += 0.25f)
        EXPECT_LT (PreAmp::inputGain (d), PreAmp::inputGain (d + 0.25f)) << d;
}

TEST (ValveModels, MakeupTablesWrapAndInterpolate)
{
    struct Case
    {
        const char* name;
        // A reference to an array of ten keeps the length in the type, so a table of another size
        // does not compile here.
        const float (&table)[10];
        float position, db;
    };
    // Positions count from 0, so drive 1 is position 0 and drive 10 is position 9. At -0.5 the
    // result lies midway between the last entry and the first: (-21.1 + 0) / 2 = -10.55.
    const Case cases[] = {
        { "preampDrive1", PreAmp::makeupTableDb, 0.0f, 0.0f },
        { "preampDrive1.5IsHalfway", PreAmp::makeupTableDb, 0.5f, -4.95f },
        { "preampBelowDrive1WrapsToTheLastEntry", PreAmp::makeupTableDb, -0.5f, -10.55f },
        { "preampDrive10", PreAmp::makeupTableDb, 9.0f, -21.1f },
        { "powerHalfwayAt4.5", PowerAmp::makeupTableDb, 4.5f, -37.3f },
        { "powerPosition9", PowerAmp::makeupTableDb, 9.0f, -40.8f },
        { "powerPosition10WrapsToTheFirstEntry", PowerAmp::makeupTableDb, 10.0f, 0.0f },
        { "powerPositionMinus1IsTheLastEntry", PowerAmp::makeupTableDb, -1.0f, -40.8f },
        { "notANumberReadsTheFirstEntry", PowerAmp::makeupTableDb, std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
    for (auto const& c : cases)
    {
        // The fast gain is linear in the mantissa: within 0.55 dB of the table value.
        EXPECT_NEAR (toDb (ValveMath::makeupGain (c.table, c.position)), c.db, 0.55) << c.name;
        // Equality holds only if the interpolation runs on the dB values before the conversion.
        // Averaging the gains for 0 and -9.9 dB instead would give about -3.6 dB, not -4.95.
        EXPECT_EQ (ValveMath::makeupGain (c.table, c.position), fastDbToGain (c.db)) << c.name;
    }
    EXPECT_EQ (PowerAmp::makeupGain (9.0f), fastDbToGain (-40.8f));
}

TEST (ValveModels, KneesPassAboveAndFloorFarBelow)
{
    using Knee = double (*) (double, double, double);
    for (Knee knee : { &ValveMath::triodeKnee, &ValveMath::tetrodeKnee })
    {
        // Both values are exact in binary, so 1.75 + 0.75 meets K without rounding and the
        // equality checks below are fair.
        const double c = 0.75, K = 2.5;
        EXPECT_EQ (knee (1.75, c, K), 1.75);          // v + c = K
        EXPECT_EQ (knee (5.0, c, K), 5.0);            // above
        EXPECT_EQ (knee (c - K - 20.0, c, K), -c);   // far below: t held at -1
        // The lower end of the curve: v + c lies K / 0.294117659, about 8.5, below K. That puts v
        // near -6.75, where both knees must already have come down to -c.
        EXPECT_EQ (knee (K - c - K / 0.294117659, c, K), -c);
        // Continuous at the knee and monotonic below it.
        EXPECT_NEAR (knee (1.75 - 1e-9, c, K), 1.75, 1e-8);
        // The sweep covers the floor, the curve and the step up to the knee; the 1e-12 leaves room
        // for rounding where the curve is flat.
        for (double v = -10.0; v < 1.75; v += 0.01)
            EXPECT_LE (knee (v, c, K), knee (v + 0.01, c, K) + 1e-12) << v;
    }
}

TEST (ValveModels, DryStagesReturnTheirInputExactly)
{
    Triode triode (fs);
    Tetrode tetrode (fs);
    Noise noise;
    for (int i = 0; i < 1000; ++i)
    {
        const double x = 3.0 * noise.next();
        // Valve state builds up over the 1000 samples, so equality also shows that none of it
        // leaks into the dry output.
        EXPECT_EQ (triode.processTriode (x, 0.0, 1.0, 3.5, 1.7, 33532.0, 3.0e-7, 7.1, -3.06, 0.0, 3.59), x);
        EXPECT_EQ (tetrode.processTetrodePlate (x * 1000.0, 0.5, 0.0), x * 1000.0);
    }
}

TEST (ValveModels, TetrodeBiasShiftsStayAtZeroBelowTheirThreshold)
{
    Tetrode tetrode (fs);
    // About 24.45, the largest input that must leave both shifts at zero. This relies on the noise
    // staying within -1 .. 1. Later, a constant input of twice the limit, positive only, has to
    // raise shift A and leave B alone.
    const double limit = 114.57070923 / 4.68625546;
    Noise noise;
    for (int i = 0; i < 10000; ++i)
        tetrode.processTetrodePlate (limit * noise.next(), 1.0, 1.0);
    EXPECT_EQ (tetrode.getBiasShiftA(), 0.0);
    EXPECT_EQ (tetrode.getBiasShiftB(), 0.0);
    for (int i = 0; i < 100; ++i)
        tetrode.processTetrodePlate (limit * 2.0, 1.0, 1.0);
    EXPECT_GT (tetrode.getBiasShiftA(), 0.0);
    EXPECT_EQ (tetrode.getBiasShiftB(), 0.0);
}

TEST (DistortionChain, BitInverterBits)
{
    struct Case
    {
        float magnitude, amount;
        float bits[5];
    };
    // Each bit tests the remainder against a threshold that halves from bit to bit, and a set bit
    // subtracts its threshold. Amount 0 starts at 0.5, amount 1 at 0.4.
    const Case cases[] = {
        { 0.3f, 0.0f, { 0, 1, 0, 0, 1 } },  // 0.3 - 0.25 = 0.05, then 0.05 >= 0.03125
        { -0.3f, 0.0f, { 0, 1, 0, 0, 1 } }, // the magnitude counts
        { 0.9f, 0.0f, { 1, 1, 1, 0, 0 } },  // 0.9 - 0.5 - 0.25 - 0.125 = 0.025
        { 0.3f, 1.0f, { 0, 1, 1, 0, 0 } },  // thresholds 0.4, 0.2, 0.1, 0.05, 0.025: 0.3 - 0.2 - 0.1 = 0
        { 0.0f, 0.0f, { 0, 0, 0, 0, 0 } },
    };
    for (auto const& c : cases)
    {
        // A new inverter for each case, so the bits can only come from this one call.
        BitInverter inverter (fs);
        inverter.process (c.magnitude, c.amount, 3);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (inverter.getBits()[k], c.bits[k]) << c.magnitude << " amount " << c.amount << " bit " << k;
    }
}

TEST (DistortionChain, BitInverterWithoutAmountReturnsItsInput)
{
    BitInverter inverter (fs);
    Noise noise;
    for (int i = 0; i < 5000; ++i)
    {
        const float x = noise.next();
        // The bits are still worked out at amount 0, but the output must not be rebuilt from them:
        // 0.3 would come back as 0.25 + 0.03125 = 0.28125.
        ASSERT_EQ (inverter.process (x, 0.0f, 3), x);
    }
}

TEST (DistortionChain, CompressorMixZeroIsTheBandSumAndMakeupZeroIsSilence)
{
    // Three objects because the filters have memory: plain supplies the reference bands while the
    // other two run on the same samples.
    ThreeBandCompressor plain (fs), dry (fs), silent (fs);
    for (auto* c : { &plain, &dry, &silent })
    {
        c->prepare();
        c->setCharge();
    }
    Noise noise;
    for (int i = 0; i < 20000; ++i)
    {
        const float x = 0.5f * noise.next();
        const auto b = plain.processFiltersSVF (x);
        // The brackets matter: float addition depends on its order, and an exact match needs the
        // same order as in processCharge.
        ASSERT_EQ (dry.processCharge (x, 0.0f, 1.0f, 6.0f), (b.low + b.mid) + b.high);
        // Full mix here, so the zero makeup has to silence the compressed path by itself.
        ASSERT_EQ (silent.processCharge (x, 1.0f, 0.0f, 6.0f), 0.0f);
    }
}

// The three bands add up to the input through two all-passes: a sine keeps its amplitude.
TEST (DistortionChain, CompressorBandsSumToAnAllPass)
{
    for (double hz : { 40.0, 80.0, 300.0, 2300.0, 8000.0 })
    {
        ThreeBandCompressor c (fs);
        c.prepare();
        c.setCharge();
        // Only the second half second is measured, after the filters have settled. Its 24000
        // samples hold whole cycles of every test frequency (20 at 40 Hz), so a unit sine averages
        // 0.5 in power and the root below gives 1. Phase is not compared, since an all-pass shifts
        // it.
        double energy = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const auto b = c.processFiltersSVF (static_cast<float> (std::sin (2.0 * M_PI * hz * i / fs)));
            const double sum = b.low + b.mid + b.high;
            if (i >= 24000)
                energy += sum * sum;
        }
        EXPECT_NEAR (std::sqrt (2.0 * energy / 24000.0), 1.0, 0.002) << hz;
    }
}

TEST (DistortionChain, FlatToneStackIsTransparent)
{
    // The same chain goes on to the extreme gains, so a filter state spoiled by one of them would
    // also show up in the next.
    DistortionChain chain (fs);
    Noise noise;
    for (int i = 0; i < 5000; ++i)
    {
        const float x = noise.next();
        ASSERT_EQ (chain.processToneStack (x, 0.0f, 0.0f, 0.0f), x);
    }
    // Gains no control should reach stay finite.
    for (float db : { 1.0e6f, -1.0e6f, std::numeric_limits<float>::infinity() })
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE (std::isfinite (chain.processToneStack (noise.next(), db, db, db))) << db;
}

TEST (DistortionChain, ResetClearsEveryStageIncludingTheOutputHighPass)
{
    // A constant input leaves a decaying tail in the 20 Hz high-pass; after a reset the chain
    // plays a silent input exactly as a new chain does.
    DistortionChain chain (fs);
    // Both chains run on these same default controls, so a difference can only come from state
    // that the reset left behind.
    DistortionChain::Controls k;
    for (int i = 0; i < 4800; ++i)
        chain.process (0.25f, k);
    chain.reset();
    DistortionChain fresh (fs);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ (chain.process (0.0f, k), fresh.process (0.0f, k)) << i;
}
