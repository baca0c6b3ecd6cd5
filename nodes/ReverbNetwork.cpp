/*
 * Turns one stereo sample into a diffuse wet one. Each sample is first divided by a tracked level,
 * then runs through two tiers of modulated all-pass cascades per channel, and the sum is
 * multiplied by that level again. Feedback written at the end of one call enters the cascades in
 * the next, so calls must follow sample order. Values that depend on the controls alone are cached
 * in shapeOf, and the costlier coefficients have caches of their own, keyed on bit patterns.
 */
#include "nodes/ReverbNetwork.h"

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
constexpr float levelAttackSeconds = 0.010000001f;
constexpr float levelInputGain = 105.20703125f; // fastExp2 form of +40 dB
constexpr float normaliserReleaseSeconds = 5.0f;
constexpr float duckAttackSeconds = 2.0000002e-6f;
constexpr float levelFloor = 0.0001f;
constexpr float levelCeiling = 4.0f;
constexpr float bellRangeDb = 178.0f;
constexpr float halfSqrt2 = 0.70710677f;
} // namespace

// Five segments that meet at their borders, so a moving control causes no jump: 0.1 gives {1, 1,
// 0.01, 0.1}, 0.5 gives {0.5, 0.5, 0.15, 0.25}, 0.75 gives {0.3, 0.4, 0.25, 0.5} and 0.8 gives
// {0.1, 0.1, 1, 3} from either side. At 1 the result is {0.015, 0.05, 8, 8}. Keep the end values
// matched when changing a segment.
ReverbNetwork::ModulationCurve ReverbNetwork::modulationCurve (float m) noexcept
{
    if (m < 0.1f)
    {
        const float t = m / 0.1f;
        return { t, t, 0.01f * t, 0.1f * t };
    }
    if (m < 0.5f)
    {
        const float u = static_cast<float> ((static_cast<double> (m) - 0.1) / 0.4000000059604645);
        const float a = 1.0f - 0.5f * std::sqrt (u);
        return { a, a, 0.14f * u + 0.01f, 0.15f * u * u + 0.1f };
    }
    if (m < 0.75f)
    {
        const float v = (m - 0.5f) * 4.0f;
        return { 0.5f - 0.19999999f * v, 0.5f - 0.099999994f * v, 0.15f + 0.099999994f * v, 0.25f + 0.25f * v };
    }
    if (m < 0.8f)
    {
        const float w = (m - 0.75f) / 0.05f;
        return { 0.3f - 0.20000002f * w, 0.4f - 0.3f * w, 0.25f + 0.75f * w, 0.5f + 2.5f * w };
    }
    const float y = std::sqrt ((m - 0.8f) / 0.2f);
    return { 0.1f - 0.085f * y, 0.1f - 0.05f * y, 1.0f + 7.0f * y, 3.0f + 5.0f * y };
}

// Spread 0 gives 0.5, 0.25, 0.125, 0.125, which sum to 1. Spread 1 reverses the order of sizes to
// about 0.154, 0.182, 0.286, 0.4, with a sum near 1.02.
std::array<float, ReverbNetwork::numStages> ReverbNetwork::delayRatios (float spread) noexcept
{
    return { 0.5f - 0.34615386f * spread, 0.25f - 0.06818181f * spread, 0.125f + 0.1607143f * spread,
             0.125f + 0.275f * spread };
}

// Amount 0.5 gives x = 4.5 and n = 4: three sections at full gain, the fourth at half, the rest at
// 0. A section reaches full gain just as the next one starts from 0, so the sweep is continuous.
std::array<float, 2 * ReverbNetwork::numStages> ReverbNetwork::allpassGains (float allpassAmount, float allpassGain) noexcept
{
    std::array<float, 2 * numStages> gains {};
    const float x = 7.0f * allpassAmount + 1.0f;
    const float whole = std::min (std::floor (x), 8.0f);
    // The negated test also catches NaN, which would otherwise reach the integer cast. It keeps n
    // at 1 or more, so the index n - 1 is valid.
    const int n = ! (whole >= 2.0f) ? 1 : static_cast<int> (whole);
    const float fraction = x - static_cast<float> (n);
    for (int k = 0; k < n - 1; ++k)
        gains[static_cast<std::size_t> (k)] = allpassGain;
    gains[static_cast<std::size_t> (n - 1)] = fraction * allpassGain;
    return gains;
}

ReverbNetwork::ReverbNetwork (float fs)
    : sampleRate (fs),
      maxDelay (fs),
      allpassLengthMin (0.0025f * fs),
      allpassLengthMax (0.25f * fs),
      feedbackLengthMin (0.005f * fs),
      feedbackLengthMax (0.05f * fs),
      modulationDepth (0.025f * fs),
      normaliserRelease (std::exp (-1.0f / (normaliserReleaseSeconds * fs)))
{
    // One second of samples, the same bound that process puts on its all-pass lengths.
    const int ringSize = static_cast<int> (maxDelay);
    for (int line = 0; line < numLines; ++line)
    {
        for (auto& stage : allpassDelays[line])
            stage = std::make_unique<AllPassDelay> (ringSize);
        feedbackDelays[line] = std::make_unique<DelayLine> (ringSize);
        delayLfos[line] = std::make_unique<SimpleLFO> (fs);
        feedbackLfos[line] = std::make_unique<SimpleLFO> (fs);
    }

    for (int c = 0; c < 2; ++c)
    {
        dispersion[c] = std::make_unique<AllPassChain> (fs);

        levelFollowers[c] = std::make_unique<EnvFollower> (fs);
        levelFollowers[c]->attack = std::exp (-1.0f / (levelAttackSeconds * fs));
        // A release of one second.
        levelFollowers[c]->release = std::exp (-1.0f / fs);
        levelFollowers[c]->inputGain = levelInputGain;

        normalisers[c] = std::make_unique<EnvFollower> (fs);
        duckFollowers[c] = std::make_unique<EnvFollower> (fs);
        bells[c] = std::make_unique<StateVariableFilter> (fs);
    }
}

// The constructor leaves the duck followers' settings alone; they are set here. The attack is
// close to instant: at 48 kHz its coefficient is about 0.00003.
void ReverbNetwork::setDuckRelease (float seconds) noexcept
{
    for (auto& duck : duckFollowers)
    {
        duck->attack = std::exp (-1.0f / (duckAttackSeconds * duck->sampleRate));
        duck->setReleaseTime (seconds);
        duck->inputGain = 1.0f;
    }
}

// The cached shape and coefficients stay valid, since they follow from the controls and not from
// past audio.
void ReverbNetwork::reset() noexcept
{
    for (int line = 0; line < numLines; ++line)
    {
        for (auto& stage : allpassDelays[line])
            stage->reset();
        feedbackDelays[line]->clear();
        delayLfos[line]->reset();
        feedbackLfos[line]->reset();
    }

    for (int c = 0; c < 2; ++c)
    {
        dispersion[c]->reset();
        feedback[c][0] = feedback[c][1] = 0.0f;
        previousOutput[c] = 0.0f;
        levelFollowers[c]->reset();
        normalisers[c]->reset();
        duckFollowers[c]->reset();
        bells[c]->reset();
    }
}

// Returns a reference to the one cached shape, which the next call may overwrite. A new control
// that influences the shape must also join the key, or its changes would go unnoticed.
const ReverbNetwork::Shape& ReverbNetwork::shapeOf (float lengthCubed, float spread, float allpassAmount,
                                                    float allpassGain, float modulation, float length,
                                                    float delaySpread, float dispersionQ) noexcept
{
    const uint32_t key[8] = { std::bit_cast<uint32_t> (lengthCubed), std::bit_cast<uint32_t> (spread),
                              std::bit_cast<uint32_t> (allpassAmount), std::bit_cast<uint32_t> (allpassGain),
                              std::bit_cast<uint32_t> (modulation), std::bit_cast<uint32_t> (length),
                              std::bit_cast<uint32_t> (delaySpread), std::bit_cast<uint32_t> (dispersionQ) };
    // Comparing bits instead of floats lets an unchanged NaN match itself. shapeMade is needed
    // because the key starts as zeros, which a first call with all controls at 0 would match.
    if (shapeMade && std::equal (std::begin (key), std::end (key), std::begin (shapeKey)))
        return shape;

    // Line offsets: lines 0 and 3 lengthen, lines 1 and 2 shorten with the spread.
    const float spreadOffset = 0.100000024f * spread;
    shape.offsets[0] = 1.0f + spreadOffset;
    shape.offsets[1] = 1.0f - spreadOffset;
    shape.offsets[2] = 1.0f - spreadOffset;
    shape.offsets[3] = 1.0f + spreadOffset;

    shape.gains = allpassGains (allpassAmount, allpassGain);
    shape.curve = modulationCurve (modulation);
    // The swing grows with the fourth root of lengthCubed, from 0.2 of modulationDepth at 0 to all
    // of it from 0.4096 (0.8 + 0.2) upwards.
    shape.md = std::min (1.0f, std::sqrt (std::sqrt (lengthCubed)) + 0.2f) * modulationDepth;
    shape.ratios = delayRatios (spread);

    shape.allpassLength = lengthCubed * (allpassLengthMax - allpassLengthMin) + allpassLengthMin;
    shape.feedbackLength = length * (feedbackLengthMax - feedbackLengthMin) + feedbackLengthMin;
    shape.feedbackDepth = (1.0f - 0.5f * length) * shape.curve.v0;
    shape.drive = 22.0f * lengthCubed + 64.0f;
    shape.tierOneShortening = 1.0f - 0.5f * delaySpread;

    shape.chainK = 1.0 / static_cast<double> (dispersionQ);
    // Twice the dispersion Q with a ceiling of 8, so a Q of 3 gives 6 and anything from 4 up gives
    // 8.
    shape.bellQ = std::min (8.0, 2.0 * static_cast<double> (dispersionQ));

    std::copy (std::begin (key), std::end (key), std::begin (shapeKey));
    shapeMade = true;
    return shape;
}

std::array<float, 2> ReverbNetwork::process (const std::array<float, 2>& io, float lengthCubed, float spread,
                                             float allpassAmount, float allpassGain, float modulation, float depth,
                                             float feedbackGain, float length, float delaySpread, bool dispersionOn,
                                             float dispersionHz, float dispersionQ) noexcept
{
    const Shape& k = shapeOf (lengthCubed, spread, allpassAmount, allpassGain, modulation, length, delaySpread,
                              dispersionQ);

    float level[2];
    float xn[2];
    float duck[2] = { 0.0f, 0.0f };
    for (int c = 0; c < 2; ++c)
    {
        const float x = io[c];
        const float e = levelFollowers[c]->process (x);
        // The attack time follows the boosted envelope in milliseconds: 10 gives 10 ms, 25 or more
        // gives 25 ms, and below 0.001 it stays at about 1 us. Quiet passages thus let the
        // normaliser catch an onset almost at once.
        const float attackTime = e < 0.001f ? 1.0000001e-6f : std::min (25.0f, e) * 0.001f;

        auto& normaliser = *normalisers[c];
        const uint32_t attackBits = std::bit_cast<uint32_t> (attackTime);
        // The exponential is recomputed only when the attack time changes.
        if (! attackMade[c] || attackBits != attackKey[c])
        {
            attackCoefficient[c] = std::exp (-1.0f / (attackTime * normaliser.sampleRate));
            attackKey[c] = attackBits;
            attackMade[c] = true;
        }
        normaliser.attack = attackCoefficient[c];
        normaliser.release = normaliserRelease;
        normaliser.inputGain = 1.0f;
        const float twice = 2.0f * normaliser.process (x);
        // The floor keeps the division below away from zero in silence. A steady envelope of 0.25
        // gives a level of 0.5.
        level[c] = twice < levelFloor ? levelFloor : std::min (twice, levelCeiling);
        xn[c] = x / level[c];

        if (dispersionOn)
            duck[c] = softClip (duckFollowers[c]->process (0.5f * (xn[c] + previousOutput[c])) * k.drive);
        else
            duckFollowers[c]->value = 0.0f;
    }

    float acc[2] = { 0.0f, 0.0f };
    for (int r = 0; r < 2; ++r)
    {
        // 1 for tier 0 and 0.5 for tier 1, which halves both the modulation rate and the delay
        // lengths there.
        const float h = 1.0f / static_cast<float> (r + 1);
        // The two lines of a tier touch no common state, so each step runs for both before the next.
        float x[2];
        for (int c = 0; c < 2; ++c)
        {
            const int line = 2 * r + c;
            const float o = k.offsets[line];

            // The line's offset also shifts its LFO phase, so with a non-zero spread the two
            // channels are modulated apart.
            const float a = delayLfos[line]->valueAt (o - 1.0f);
            delayLfos[line]->advance (k.curve.v3 * h);

            // The LFO runs from 0 to 1, which maps to a swing of -md to +md around the base length
            // before curve and depth scale it.
            float d = (a * 2.0f * k.md - k.md) * k.curve.v1 * depth + k.allpassLength;
            // Lengths under one sample are mirrored at 1 instead of held there, so 0.25 becomes
            // 1.75 and the modulation keeps moving.
            if (d < 1.0f)
                d = 1.0f - (d - 1.0f);
            d = std::min (maxDelay, d);
            const float base = d * h * o;

            float v = xn[c] + feedback[c][r];
            for (int s = 0; s < numStages; ++s)
            {
                // The ratios are taken from last to first. With spread 0 and a base of 4800
                // samples, the stages get 600, 600, 1200 and 2400.
                float t = std::min (base * k.ratios[static_cast<std::size_t> (numStages - 1 - s)], maxDelay);
                if (t < 1.0f)
                    t = 1.0f;
                v = allpassDelays[line][s]->process (v, t, k.gains[static_cast<std::size_t> (numStages * r + s)]);
            }
            x[c] = v;
        }

        // This sits after tier 0's cascade and before its feedback delay, so the dispersed signal
        // is also what recirculates.
        if (dispersionOn && r == 0)
        {
            double chained[2];
            for (int c = 0; c < 2; ++c)
            {
                const float f = k.offsets[c] * dispersionHz;
                dispersion[c]->setK (k.chainK);
                dispersion[c]->setFrequency (static_cast<double> (f));
                chained[c] = static_cast<double> (x[c]);
            }
            AllPassChain::processPair (*dispersion[0], chained[0], *dispersion[1], chained[1]);

            for (int c = 0; c < 2; ++c)
            {
                const float f = k.offsets[c] * dispersionHz;
                x[c] = static_cast<float> (chained[c]);

                auto& bell = *bells[c];
                const uint32_t fBits = std::bit_cast<uint32_t> (f);
                // The prewarped cutoff is kept per channel because the offsets give each its own
                // frequency. The bell's gain follows duck and is therefore updated each sample.
                if (! bellMade[c] || fBits != bellKey[c])
                {
                    bellPrewarped[c] = bell.prewarp (static_cast<double> (f));
                    bellKey[c] = fBits;
                    bellMade[c] = true;
                }
                // A duck of 0 asks for -178 dB and a duck of 1 for 0 dB, so the cut at the
                // dispersion frequency fades as the level rises.
                bell.updateCoeffsPrewarped (StateVariableFilter::bell, bellPrewarped[c], k.bellQ,
                                            static_cast<double> (duck[c] * bellRangeDb - bellRangeDb));
                const auto step = bell.tick (static_cast<double> (x[c]));
                x[c] = static_cast<float> (static_cast<double> (x[c]) + bell.m1 * step.band);
            }
        }

        for (int c = 0; c < 2; ++c)
        {
            const int line = 2 * r + c;
            const float o = k.offsets[line];
            const float b = feedbackLfos[line]->valueAt (o - 1.0f);
            feedbackLfos[line]->advance (k.curve.v2);

            float fd = k.feedbackLength;
            if (r == 1)
            {
                const float q = b * k.feedbackDepth;
                // The modulation only shortens this delay: q = 0.3 leaves 70 % of the length. The
                // limit of 0.99 keeps at least 1 % of it, so the length cannot reach zero through
                // modulation.
                fd = (q < 0.0f ? 1.0f : 1.0f - std::min (0.99f, q)) * k.feedbackLength * k.tierOneShortening;
            }

            const float y = feedbackDelays[line]->tick (x[c], fd);
            feedback[c][r] = y * feedbackGain;
            // The output is taken ahead of the feedback delay, with each tier contributing half.
            acc[c] += 0.5f * x[c];
        }
    }

    // Stored before the level is restored, because the duck follower averages it with the
    // normalised input.
    previousOutput[0] = acc[0];
    previousOutput[1] = acc[1];
    const std::array<float, 2> result { acc[0] * level[0], acc[1] * level[1] };

    // Orthogonal mix of the two tiers of each channel for the next sample.
    for (int c = 0; c < 2; ++c)
    {
        // Both values are read before either is overwritten. The mix preserves energy, (1, 0)
        // becoming about (0.707, 0.707), so feedbackGain and not this step sets how much the loop
        // loses.
        const float f0 = feedback[c][0];
        const float f1 = feedback[c][1];
        feedback[c][0] = (f0 + f1) * halfSqrt2;
        feedback[c][1] = (f0 - f1) * halfSqrt2;
    }
    return result;
}
