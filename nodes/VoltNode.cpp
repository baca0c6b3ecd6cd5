/*
 * Runs one channel of audio through valve distortion chains, sample by sample. process() glides
 * the controls towards their inputs, has chainCoefficients() turn them into chain settings,
 * divides the input by twice its envelope, runs the chains and multiplies that level back in. With
 * feedback on, both chain outputs pass through a delay ring and a limiter and are mixed into the
 * two chain inputs of the next sample. After construction or reset(), silent twins run beside the
 * chains until their output has died away.
 */
#include "nodes/VoltNode.h"

#include "nodes/BlockIO.h"
#include "nodes/dsp/FastMath.h"
#include "nodes/dsp/ValveMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
constexpr float smoothingSeconds = 0.02f;
constexpr float ringSeconds = 0.05f;
constexpr float percent = 0.01f;

// The level normalisation: the chain sees the input over twice its peak envelope.
constexpr float minLevel = 0.000099999997f;
constexpr float maxLevel = 4.0f;

// A control input that is not finite reads as 0; it would stay in its smoother for good.
float control (float v) noexcept
{
    return finiteOr (v, 0.0f);
}

struct Preamp
{
    float chargeShape, drive, biasShift, mix;
};

// Maps drive to the preamp settings in four straight segments, one per quarter, that meet at their
// ends, so a gliding drive gives no jump. For example d = 0.375 gives t = 0.5, so chargeShape
// 0.625, drive 4.25 and biasShift 0.5.
Preamp preampSettings (float d) noexcept
{
    Preamp p {};
    if (d < 0.25f)
    {
        const float t = 4.0f * d;
        p = { 1.0f - 0.25f * t, 1.0f + 2.0f * t, t, 0.0f };
    }
    else if (d < 0.5f)
    {
        const float t = 4.0f * (d - 0.25f);
        p = { 0.75f - 0.25f * t, 3.0f + 2.5f * t, 1.0f - t, 0.0f };
    }
    else if (d < 0.75f)
    {
        const float t = 4.0f * (d - 0.5f);
        p = { 0.5f, 5.5f + 1.5f * t, 0.0f, 0.0f };
    }
    else
    {
        const float t = 4.0f * (d - 0.75f);
        p = { 0.5f - 0.5f * t, 7.0f + 0.25f * t, -t, 0.0f };
    }
    // Must follow the branches, which leave mix at 0. The mix reaches 1 at d = 0.05 and is 0 only
    // without drive.
    p.mix = limitTo (d * 20.0f, 0.0f, 1.0f);
    return p;
}

struct Power
{
    float load, compressorMix, driveDb, makeupBase, tetrodeMix;
};

// Five straight segments over character, with shared end values like the preamp's; a change to one
// end must be made in its neighbour too. For example c = 0.7 gives t = 0.5, so load 0.75,
// compressorMix 0.75, driveDb 5.35 and makeupBase 1.495.
Power powerSettings (float c) noexcept
{
    if (c < 0.1f)
    {
        const float t = c / 0.1f;
        return { 0.25f * t, 0.3f * t, 0.0f, 1.0f, t };
    }
    if (c < 0.3f)
    {
        const auto t = static_cast<float> ((static_cast<double> (c) - 0.1) / 0.20000000298023224);
        return { 0.25f + 0.25f * t, 0.3f + 0.19999998807907104f * t, 0.0f, 1.0f + 0.4099999666213989f * t, 1.0f };
    }
    if (c < 0.6f)
    {
        const float t = (c - 0.3f) / 0.3f;
        return { 0.5f + 0.5f * t, 0.5f + 0.1499999761581421f * t, 1.5f * t,
                 1.409999966621399f + 0.1700000762939453f * t, 1.0f };
    }
    if (c < 0.8f)
    {
        const float t = (c - 0.6f) / 0.2f;
        return { 1.0f - 0.5f * t, 0.65f + 0.20000004768371582f * t, 1.5f + 7.699999809265137f * t,
                 1.5800000429153442f - 0.1700000762939453f * t, 1.0f };
    }
    const float t = (c - 0.8f) / 0.2f;
    return { 0.5f - 0.5f * t, 0.85f + 0.1499999761581421f * t, 9.199999809265137f + 12.000000953674316f * t,
             1.409999966621399f, 1.0f };
}
} // namespace

VoltNode::VoltNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      sampleRate (fs),
      smoothing (std::exp (-1.0f / (fs * smoothingSeconds))),
      smoothed { -1.0f, -1.0f, -1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
      firstChain (std::make_unique<DistortionChain> (fs)),
      secondChain (std::make_unique<DistortionChain> (fs)),
      firstSilent (std::make_unique<DistortionChain> (fs)),
      secondSilent (std::make_unique<DistortionChain> (fs)),
      firstRing (static_cast<int> (ringSeconds * fs)),
      secondRing (static_cast<int> (ringSeconds * fs)),
      feedbackEnvelope (fs),
      firstLimiter (fs),
      secondLimiter (fs),
      inputEnvelope (fs),
      heldPeriod (static_cast<float> (firstRing.getSize() - 1))
{
    // The attack time constant of 20 microseconds is about one sample at 48 kHz, while the release
    // takes 2 s, so the level follows a peak nearly at once and sinks slowly.
    inputEnvelope.attack = std::exp (-1.0f / (fs * 0.000020000001f));
    inputEnvelope.release = std::exp (-1.0f / (fs * 2.0f));
    reset();
}

VoltNode::~VoltNode() = default;

std::shared_ptr<elem::GraphNode<float>> VoltNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<VoltNode> (id, static_cast<float> (fs), blockSize);
}

int VoltNode::setProperty (std::string const& key, elem::js::Value const& value)
{
    return elem::GraphNode<float>::setProperty (key, value);
}

void VoltNode::reset()
{
    firstChain->reset();
    secondChain->reset();
    firstSilent->reset();
    secondSilent->reset();
    // The chains start from rest again, so the twins have to run again. Each chain must be reset
    // together with its twin, or the two would no longer follow the same path.
    settling = true;
    // A reset in the middle of a block keeps that block from ending the settling.
    settledThisBlock = false;
    firstFeedback = secondFeedback = 0.0f;
    firstRing.clear();
    secondRing.clear();
    feedbackEnvelope.reset();
    firstLimiter.reset();
    secondLimiter.reset();
    inputEnvelope.reset();
}

void VoltNode::setCompressorVoicing (float c0, bool feedbackMode) noexcept
{
    float u0 = 1.0f, u1 = 1.0f;
    if (c0 < 0.1f)
    {
        const float t = c0 / 0.1f;
        u0 = 1.0f;
        u1 = 10.0f - 5.0f * t;
    }
    else if (c0 < 0.3f)
    {
        const float t = (c0 - 0.1f) / 0.20000000298023224f;
        u0 = 1.0f + 1.5699999332427979f * t;
        u1 = 5.0f - 4.0f * t;
    }
    else if (c0 < 0.6f)
    {
        const float t = (c0 - 0.3f) / 0.3f;
        u0 = 2.569999933242798f + t;
        u1 = 1.0f - 0.10000002384185791f * t;
    }
    else if (c0 < 0.8f)
    {
        const float t = (c0 - 0.6f) / 0.2f;
        u0 = 3.569999933242798f + 1.2999999523162842f * t;
        u1 = 0.9f - 0.19999998807907104f * t;
    }
    else
    {
        const float t = (c0 - 0.8f) / 0.2f;
        u0 = 4.869999885559082f;
        u1 = 0.7f - 0.19999998807907104f * t;
    }
    const float ms = 0.001f;
    const float lowAttack = 4.78f * u1 * ms, release = 28.2f * u1 * ms, midAttack = 2.24f * u1 * ms;
    const float expansion = 1.0f - 1.0f / u0;
    firstChain->setCompressorVoicing (lowAttack, release, midAttack, release, expansion);
    // The twin needs the same voicing as its chain, or its output would not match the offset to be
    // taken off.
    firstSilent->setCompressorVoicing (lowAttack, release, midAttack, release, expansion);
    if (feedbackMode)
    {
        secondChain->setCompressorVoicing (lowAttack, release, midAttack, release, expansion);
        secondSilent->setCompressorVoicing (lowAttack, release, midAttack, release, expansion);
    }
}

void VoltNode::processChains (DistortionChain* const* chains, DistortionChain* const* silents, const float* in, float* y,
                              int count, const DistortionChain::Coefficients& k) noexcept
{
    // Once settled, a single chain needs no twin and no gathering into arrays.
    if (! settling && count == 1)
    {
        y[0] = chains[0]->process (in[0], k);
        return;
    }
    DistortionChain* all[DistortionChain::maxTogether] {};
    float ins[DistortionChain::maxTogether] {};
    float outs[DistortionChain::maxTogether] {};
    int n = 0;
    for (int c = 0; c < count; ++c)
    {
        all[n] = chains[c];
        ins[n++] = in[c];
    }
    // The twins go in after the real chains, so the twin of chain c sits at count + c. With two
    // chains that makes four entries, which maxTogether has to hold.
    if (settling)
        for (int c = 0; c < count; ++c)
        {
            all[n] = silents[c];
            ins[n++] = 0.0f;
        }
    DistortionChain::processTogether (all, ins, outs, n, k);
    for (int c = 0; c < count; ++c)
    {
        y[c] = outs[c];
        if (settling)
        {
            const float offset = outs[count + c];
            // One offset other than 0 makes this false for the rest of the block.
            settledThisBlock = settledThisBlock && offset == 0.0f;
            y[c] = outs[c] - offset;
        }
    }
}

DistortionChain::Controls VoltNode::chainControls() const noexcept
{
    const float d = smoothed[drive], c = smoothed[character], g = smoothed[grit];
    const Preamp pre = preampSettings (d);
    const Power power = powerSettings (c);

    const float w = ((c - 1.0f) + 0.01080000028014183f) * 6.5f;
    const float x = 2.0f * (ValveMath::sinhSeries (w) + 142.31475830078125f) / 298.1810302734375f;
    // Up to 4 dB of extra makeup, from drive and grit together: d = 0.3 and g = 0.2 give 2 dB, and
    // a sum of 1 or more gives the full 4 dB.
    const float g1 = fastDbToGain (4.0f * std::min (1.0f, d + g));

    const float t = smoothed[tone];
    float lowDb = 0.0f, highDb = 0.0f;
    // Tone tilts the two shelves in opposite directions around 0.5, where both are at 0 dB. The
    // lower half spans 15 dB and the upper half 9 dB: t = 0.25 gives +7.5 dB low and -7.5 dB high,
    // t = 1 gives -9 dB and +9 dB.
    if (t <= 0.5f)
    {
        lowDb = 15.0f - 30.0f * t;
        highDb = 30.0f * t - 15.0f;
    }
    else
    {
        lowDb = 9.0f - 18.0f * t;
        highDb = 18.0f * t - 9.0f;
    }
    // Drive darkens the sound by up to 4 dB, whatever the tone.
    highDb -= 4.0f * d;

    DistortionChain::Controls k;
    k.preDrive = pre.drive;
    k.chargeShape = pre.chargeShape;
    k.biasShift = pre.biasShift;
    k.triodeMix = pre.mix;
    k.compressorMix = power.compressorMix;
    k.makeup = power.makeupBase * g1;
    k.driveDb = power.driveDb;
    k.lowShelfDb = lowDb;
    k.highShelfDb = highDb;
    k.bellDb = 30.0f * smoothed[mid] - 15.0f;
    k.powerDrive = x - 1.0f;
    k.load = power.load;
    k.tetrodeMix = power.tetrodeMix;
    k.grit = g * g;
    return k;
}

const DistortionChain::Coefficients& VoltNode::chainCoefficients() noexcept
{
    // The key must hold each smoothed control that chainControls() reads; one left out would
    // change without a rebuild. Bit patterns are compared, so the rebuilds stop once the glides no
    // longer change a bit.
    const uint32_t key[5] = { std::bit_cast<uint32_t> (smoothed[drive]), std::bit_cast<uint32_t> (smoothed[character]),
                              std::bit_cast<uint32_t> (smoothed[grit]), std::bit_cast<uint32_t> (smoothed[tone]),
                              std::bit_cast<uint32_t> (smoothed[mid]) };
    if (! coefficientsMade || ! std::equal (std::begin (key), std::end (key), std::begin (coefficientKey)))
    {
        // Every chain has the same sample rate, so one set serves them all.
        firstChain->prepare (chainControls(), coefficients);
        std::copy (std::begin (key), std::end (key), std::begin (coefficientKey));
        coefficientsMade = true;
    }
    return coefficients;
}

float VoltNode::feedbackDelay() noexcept
{
    // A frequency of 0 or below has no period; the last valid one is held.
    const float period = sampleRate / smoothed[frequency];
    // Division by 0 gives infinity here, and a tiny frequency can overflow to it, so both tests
    // are needed. At 48 kHz a frequency of 100 Hz gives 480 samples.
    if (smoothed[frequency] > 0.0f && std::isfinite (period))
        heldPeriod = period;
    return heldPeriod;
}

void VoltNode::process (elem::BlockContext<float> const& context)
{
    if (! hasInputsForFirstOutput (context, numInputs))
        return;
    const std::size_t n = context.numSamples;
    float* out = context.outputData[0];
    float const* const* in = context.inputData;

    // Both tables follow the Control enum. Inputs 0 and 6 are left out, as the signal and the mode
    // switch are not smoothed.
    static constexpr int inputOf[numControls] = { 1, 2, 3, 4, 5, 7, 8, 9, 10, 11 };
    static constexpr float scaleOf[numControls] = { 1, 1, 1, percent, percent, 1, 1, 1, 1, percent };
    // A value below 0 counts as unset and takes the first sample of its input instead of gliding
    // there.
    for (int k = 0; k < numControls; ++k)
        if (smoothed[k] < 0.0f)
            smoothed[k] = control (in[inputOf[k]][0]) * scaleOf[k];
    // The fill above takes the raw input, so the range is restored here before the first glide.
    for (int k : { drive, character, grit })
        smoothed[k] = limitTo (smoothed[k], 0.0f, 1.0f);

    const bool feedbackMode = in[6][0] > 0.5f;

    // Feedback envelope: one-sample attack, 0.1 .. 500 ms release from the first feedback sample.
    const float f7 = std::max (control (in[7][0]), 0.0f);
    // The max above is needed because a negative base with the power 2.5 gives NaN. A feedback of
    // 0.1 gives about 1.68 ms, and 1 gives 500 ms.
    const float releaseMs = std::pow (f7, 2.5f) * 499.8999938964844f + 0.1f;
    const float envRate = feedbackEnvelope.sampleRate;
    feedbackEnvelope.attack = std::exp (-1.0f / ((1000.0f / sampleRate) * 0.001f * envRate));
    feedbackEnvelope.release = std::exp (-1.0f / (releaseMs * 0.001f * envRate));

    // The compressor voicing moves once per block, from the raw character input. The smoothed
    // character, scaled by amount, reaches only the coefficients.
    setCompressorVoicing (control (in[2][0]), feedbackMode);

    const float s = smoothing;
    // The distance to the target shrinks by the factor s each sample, so about 37% of it is left
    // after 20 ms.
    auto glide = [s] (float& value, float target) { value = (value - target) * s + target; };
    settledThisBlock = true;

    for (std::size_t i = 0; i < n; ++i)
    {
        // Amount glides first because the targets below use its new value. At 0 it takes drive,
        // character and grit to 0 and tone and mid to their centre.
        glide (smoothed[amount], control (in[11][i]) * percent);
        const float a = smoothed[amount];
        // Drive, character and grit beyond 0 .. 1 would drive the gain tables past the float range.
        glide (smoothed[drive], limitTo (control (in[1][i]) * a, 0.0f, 1.0f));
        glide (smoothed[character], limitTo (control (in[2][i]) * a, 0.0f, 1.0f));
        glide (smoothed[grit], limitTo (control (in[3][i]) * a, 0.0f, 1.0f));
        // Amount scales the distance from the centre: a tone of 80% at a = 0.5 aims for 0.65.
        glide (smoothed[tone], 0.5f + a * (control (in[4][i]) * percent - 0.5f));
        glide (smoothed[mid], 0.5f + a * (control (in[5][i]) * percent - 0.5f));
        glide (smoothed[feedback], control (in[7][i]) * a);
        // Rotation beyond 0 .. 1 would make the feedback mix gain.
        glide (smoothed[rotation], limitTo (control (in[8][i]), 0.0f, 1.0f));
        glide (smoothed[frequency], control (in[9][i]));
        glide (smoothed[detune], control (in[10][i]));

        // Has to come after the glides, since it reads the smoothed values.
        const DistortionChain::Coefficients& k = chainCoefficients();

        // A sample that is not finite, or beyond the loop limit, would stay in the envelopes, the
        // chains and the feedback rings.
        const float dry = withinLoopLimit (in[0][i]);
        // A sample as high as the envelope becomes 0.5, whatever its loudness, so the distortion
        // depends little on the input level between the two limits.
        const float level = limitTo (2.0f * inputEnvelope.process (dry), minLevel, maxLevel);
        const float x = dry / level;

        if (! feedbackMode)
        {
            DistortionChain* const chains[1] = { firstChain.get() };
            DistortionChain* const silents[1] = { firstSilent.get() };
            float y = 0.0f;
            processChains (chains, silents, &x, &y, 1, k);
            out[i] = level * y;
            // Without the reset, a state that is not finite would spoil the samples that follow.
            if (! std::isfinite (out[i]))
            {
                reset();
                out[i] = 0.0f;
            }
            // The rings, limiters and feedback values are not touched in this mode and keep what
            // they held.
            continue;
        }

        // The feedback input reaches its full effect at 0.1.
        const float fbAmount = limitTo (10.0f * smoothed[feedback], 0.0f, 1.0f);
        const float v = feedbackEnvelope.process (x);
        const float sc = softClip ((1.0f + 63.0f * fbAmount) * v);
        const float period = feedbackDelay();
        const float drive2 = limitTo (2.0f * smoothed[drive], 0.0f, 0.8f);
        const float gritSquared = smoothed[grit] * smoothed[grit];
        // More drive or grit lowers the echo level: a drive of 0.1 and a grit of 0.5 give 1.7 -
        // 0.5 - 0.2 = 1.0.
        const float kLevel = limitTo (1.7f - 2.0f * gritSquared - drive2, 0.5f, 1.7f);
        // The echoes are divided by this level before their limiter and multiplied by it
        // afterwards, so limiting is relative to the input. The lower bound keeps the division
        // away from 0.
        const float echoLevel = limitTo (kLevel * v, 0.00019999999f, 3.0f);

        // Delays longer than a ring wrap around it.
        auto wrapped = [] (const DelayLine& ring, float d) {
            const auto size = static_cast<float> (ring.getSize());
            // Floor also brings a negative delay into range: with a size of 2400, 2500 becomes 100
            // and -100 becomes 2300.
            return d - size * std::floor (d / size);
        };

        // Both chains take in the feedback of the previous sample, so they run together.
        DistortionChain* const chains[2] = { secondChain.get(), firstChain.get() };
        // Index 0 is the second chain, so the twins, the inputs and the outputs must keep that
        // order.
        DistortionChain* const silents[2] = { secondSilent.get(), firstSilent.get() };
        const float ins[2] = { x + secondFeedback, x + firstFeedback };
        float ys[2];
        processChains (chains, silents, ins, ys, 2, k);
        const float y2 = ys[0], y1 = ys[1];

        // Detune shortens only this delay: 0.01 with a period of 480 gives 475.2 samples.
        const float e2 = secondRing.tick (y2, wrapped (secondRing, (1.0f - smoothed[detune]) * period));
        const float f2 = secondLimiter.process (e2 * fbAmount / echoLevel) * sc * echoLevel;

        const float e1 = firstRing.tick (y1, wrapped (firstRing, period));
        const float f1 = firstLimiter.process (e1 * fbAmount / echoLevel) * sc * echoLevel;

        const float ra = 0.5f + 0.5f * smoothed[rotation];
        const float rb = 0.5f * smoothed[rotation];
        // At rotation 0, c1 is 1 and c2 is 0, so each chain hears only its own echo. At 1 they
        // swap, and each hears only the other's, with the sign turned for the second chain.
        const float c1 = 4.0f * ra * (1.0f - ra);
        const float c2 = 4.0f * rb * (1.0f - rb);
        secondFeedback = c1 * f2 - c2 * f1;
        firstFeedback = c2 * f2 + c1 * f1;

        out[i] = level * (0.5f * y1 + 0.5f * y2);
        if (! std::isfinite (out[i]))
        {
            // A state that went out of range starts again from rest.
            reset();
            out[i] = 0.0f;
        }
    }

    // Decided at the end of a block, because an offset that merely passes through 0 at one sample
    // has not settled.
    if (settling && settledThisBlock)
        settling = false;
}
