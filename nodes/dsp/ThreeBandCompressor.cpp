/*
 * Splits the signal into three bands, compresses each one and blends their weighted sum with the
 * uncompressed sum of the same bands. prepare sets the filters for the sample rate and setCharge
 * the band settings, so both come before processing. setVoicing belongs after setCharge, which
 * writes the same low and mid times and would overwrite them. Filters and envelopes keep state
 * from sample to sample, so processCharge runs once per sample.
 */
#include "nodes/dsp/ThreeBandCompressor.h"

#include "nodes/dsp/FastMath.h"

#include <cmath>

namespace
{
constexpr double lowSplitHz = 80.0;
constexpr double highSplitHz = 2300.0;
// 2 pi x 2300 Hz in single precision.
constexpr float allpassOmegaTimesRate = 14451.326171875f;

// Wet band gains: +10.3 dB, +5.7 dB, +10.3 dB.
constexpr float lowMakeup = 3.273406982421875f;
constexpr float midMakeup = 1.9275249242782593f;
constexpr float highMakeup = 3.273406982421875f;

void setBand (CompressorBand& band, float attack, float release, float thresholdExponent,
              float expansionThresholdExponent, float slope) noexcept
{
    band.envelope.setAttackTime (attack);
    band.envelope.setReleaseTime (release);
    band.envelope.inputGain = 1.0f;
    // Thresholds are given as powers of ten of the linear level: -1.69 gives about 0.0204, or
    // -33.8 dB.
    band.threshold = std::pow (10.0f, thresholdExponent);
    band.expansionThreshold = std::pow (10.0f, expansionThresholdExponent);
    // Derived from expansionThreshold, so it has to be renewed whenever that changes.
    band.reciprocal = 1.0f / band.expansionThreshold;
    band.slope = slope;
}
} // namespace

ThreeBandCompressor::ThreeBandCompressor (float fs)
    : sampleRate (fs), low (fs), mid (fs), high (fs), lowSplit (fs), highSplit (fs)
{
}

void ThreeBandCompressor::prepare() noexcept
{
    // A second-order all-pass at the high split frequency with a Q of about 0.707. Its numerator
    // mirrors its denominator (b0 = a2, b1 = a1, b2 = 1), which keeps the magnitude at 1 and turns
    // only the phase.
    const float w0 = allpassOmegaTimesRate / sampleRate;
    const float s = std::sin (w0), c = std::cos (w0);
    const float alpha = s / 1.4142135381698608f;
    const float a0 = 1.0f + alpha;
    allpass.a1 = -2.0f * c / a0;
    allpass.a2 = (1.0f - alpha) / a0;
    allpass.b0 = (1.0f - alpha) / a0;
    allpass.b1 = -2.0f * c / a0;
    allpass.b2 = a0 / a0;
    lowSplit.setFrequency (lowSplitHz);
    highSplit.setFrequency (highSplitHz);
}

void ThreeBandCompressor::setCharge() noexcept
{
    constexpr float slope = 0.014992504380643368f; // 1 / 66.7
    constexpr float expansion = 0.7601918578147888f; // 1 - 1 / 4.17
    setBand (low, 0.00478f, 0.0282f, -1.69f, -2.04f, slope);
    low.expansionExponent = expansion;
    setBand (mid, 0.00224f, 0.0282f, -1.51f, -2.09f, slope);
    mid.expansionExponent = expansion;
    // The high band's expansionExponent is not written here; setVoicing sets it.
    setBand (high, 0.00135f, 0.0132f, -1.775f, -2.04f, 0.001f);
}

void ThreeBandCompressor::setVoicing (float lowAttack, float lowRelease, float midAttack, float midRelease,
                                      float highExpansionExponent) noexcept
{
    low.envelope.setAttackTime (lowAttack);
    low.envelope.setReleaseTime (lowRelease);
    mid.envelope.setAttackTime (midAttack);
    mid.envelope.setReleaseTime (midRelease);
    high.expansionExponent = highExpansionExponent;
}

ThreeBandCompressor::Bands ThreeBandCompressor::processFiltersSVF (float in) noexcept
{
    // The rest of the first split feeds the second. The low band skips that second split, so it
    // goes through the all-pass at the same frequency instead.
    const auto first = lowSplit.process (static_cast<double> (in));
    const auto second = highSplit.process (first.rest);
    return { allpass.process (static_cast<float> (first.low)), static_cast<float> (second.low),
             static_cast<float> (second.rest) };
}

// Holds the values that do not depend on the sample, so a caller with steady controls can compute
// them once and use the Gains overload of processCharge.
ThreeBandCompressor::Gains ThreeBandCompressor::gainsFor (float makeup, float driveDb) noexcept
{
    return { fastDbToGain (driveDb), lowMakeup * makeup, midMakeup * makeup, highMakeup * makeup };
}

float ThreeBandCompressor::processCharge (float in, float mix, float makeup, float driveDb) noexcept
{
    return processCharge (in, mix, gainsFor (makeup, driveDb));
}

float ThreeBandCompressor::processCharge (float in, float mix, const Gains& gains) noexcept
{
    const Bands b = processFiltersSVF (in);
    const float g = gains.drive;

    // The drive is applied to the compressor inputs alone, so it does not change the level of the
    // dry sum.
    const float l = low.process (b.low * g);
    const float m = mid.process (b.mid * g);
    const float h = high.process (b.high * g);

    const float wet = gains.low * l + gains.mid * m + gains.high * h;
    // Dry is the sum of the split bands and not in itself, so wet and dry have passed the same
    // filters. With mix at 0 the output therefore still carries the filters' phase.
    const float dry = (b.low + b.mid) + b.high;
    return dry + mix * (wet - dry);
}

// Covers the three envelopes and the three filters; a part left out would carry old signal into
// the next run.
void ThreeBandCompressor::reset() noexcept
{
    low.envelope.reset();
    mid.envelope.reset();
    high.envelope.reset();
    allpass.reset();
    lowSplit.reset();
    highSplit.reset();
}
