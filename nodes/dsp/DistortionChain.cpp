/*
 * Turns one sample's controls into coefficients and runs audio through the valve stages with them.
 * prepare only reads the chain, so one set of coefficients can serve several chains, while the
 * signal state stays in each chain's own stages. The g0 values that prepare reads are set by
 * reset, which the constructor runs last. process and processTogether each spell out the stage
 * order, so a change to one belongs in the other too.
 */
#include "nodes/dsp/DistortionChain.h"

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lowShelfHz = 300.0;
constexpr double highShelfHz = 5500.0;
constexpr double bellHz = 750.0;
constexpr float outputHighPassHz = 20.0f;
constexpr float butterworthQ = 0.70710677f;

// The fast shelf amplitude of a gain, kept where the shelf formulas stay finite (+-320 dB).
double shelfAmplitude (float gainDb) noexcept
{
    // Half the decibels, because the shelf and bell formulas reach their full gain at A squared:
    // +12 dB gives A of about 2 and a gain of about 4.
    return std::clamp (static_cast<double> (fastDbToGain (gainDb * 0.5f)), 1.0e-8, 1.0e8);
}

double prewarped (const StateVariableFilter& f, double hz) noexcept
{
    return std::tan (std::min (f.maximum, hz) * 1.5707963705062866 / f.nyquist);
}

// One step of a tone filter with its coefficients; output m0 x + m1 band + m2 low.
float toneStep (StateVariableFilter& f, const DistortionChain::ToneCoefficients& c, float in) noexcept
{
    // Loaded for each sample because the coefficients belong to the caller, not the filter. The
    // filter's own g and k are not updated here; the m factors already contain k.
    f.a1 = c.a1;
    f.a2 = c.a2;
    f.a3 = c.a3;
    const double x = static_cast<double> (in);
    const auto s = f.tick (x);
    return static_cast<float> (c.m0 * x + c.m1 * s.band + c.m2 * s.low);
}

// A tone filter's coefficients with g and k rebuilt from its g0.
DistortionChain::ToneCoefficients toneCoefficients (double g, double k, double m0, double m1, double m2) noexcept
{
    DistortionChain::ToneCoefficients c;
    c.a1 = 1.0 / ((k + g) * g + 1.0);
    c.a2 = c.a1 * g;
    c.a3 = c.a2 * g;
    c.m0 = m0;
    c.m1 = m1;
    c.m2 = m2;
    return c;
}
} // namespace

DistortionChain::DistortionChain (float fs)
    : sampleRate (fs), preAmp (fs), compressor (fs), lowShelf (fs), highShelf (fs), bell (fs), powerAmp (fs),
      bitInverter (fs), outputHighPass (fs)
{
    compressor.prepare();
    compressor.setCharge();
    outputHighPass.updateCoeffs (StateVariableFilter::highPass, outputHighPassHz, butterworthQ, 0.0);
    reset();
}

void DistortionChain::reset() noexcept
{
    preAmp.clearState();
    compressor.reset();
    lowShelf.reset();
    highShelf.reset();
    bell.reset();
    powerAmp.getTetrode().clearState();
    bitInverter.reset();
    outputHighPass.reset();
    lowShelf.g0 = prewarped (lowShelf, lowShelfHz);
    highShelf.g0 = prewarped (highShelf, highShelfHz);
    bell.g0 = prewarped (bell, bellHz);
}

float DistortionChain::processToneStack (float x, float lowShelfDb, float highShelfDb, float bellDb) noexcept
{
    Controls c;
    c.lowShelfDb = lowShelfDb;
    c.highShelfDb = highShelfDb;
    c.bellDb = bellDb;
    Coefficients k;
    prepare (c, k);
    x = toneStep (lowShelf, k.lowShelf, x);
    x = toneStep (highShelf, k.highShelf, x);
    return toneStep (bell, k.bell, x);
}

void DistortionChain::prepare (const Controls& c, Coefficients& out) const noexcept
{
    out.preAmp = preAmp.coefficientsFor (c.preDrive, c.chargeShape, c.biasShift);
    out.triodeMix = static_cast<double> (c.triodeMix);
    out.grit = c.grit;
    out.compressorMix = c.compressorMix;
    out.compressor = ThreeBandCompressor::gainsFor (c.makeup, c.driveDb);

    {
        const double A = shelfAmplitude (c.lowShelfDb);
        const double k = 6.666666401757145; // 1 / 0.15
        // At DC the band output is 0 and low equals x, so the gain is 1 + (A * A - 1) = A * A; far
        // above the corner only m0 = 1 remains.
        out.lowShelf = toneCoefficients (lowShelf.g0 / std::sqrt (A), k, 1.0, k * (A - 1.0), A * A - 1.0);
    }
    {
        const double A = shelfAmplitude (c.highShelfDb);
        const double k = 2.4999999627470975; // 1 / 0.4
        // The mirror of the low shelf: m0 gives A * A at the top, and at DC m0 + m2 = 1.
        out.highShelf = toneCoefficients (highShelf.g0 * std::sqrt (A), k, A * A, k * (1.0 - A) * A, 1.0 - A * A);
    }
    {
        const double A = shelfAmplitude (c.bellDb);
        // At the centre the band output is x / k, so the gain is 1 + (A * A - 1) = A * A. Dividing
        // k by A makes a cut the exact inverse of the boost with the same A.
        const double k = 1.0 / (0.4000000059604645 * A);
        out.bell = toneCoefficients (bell.g0, k, 1.0, k * (A * A - 1.0), 0.0);
    }

    // Power stage: drive 1 .. about 30000 (log2(30000) = 14.8727), load from the setting.
    const float q = c.powerDrive + 1.0f;
    // q runs from 0 to 2 for a powerDrive of -1 .. 1, so the drive is 1 at -1, about 184 at 0 and
    // about 30000 at 1.
    out.powerDrive = fastExp2 (q * 0.5f * 14.872674942016602f + 0.0f);
    // A higher setting gives a smaller value: 0 gives about 0.30 and 1 about 0.096.
    out.load = static_cast<double> (fastExp2 (static_cast<float> (static_cast<double> (c.load) * -1.6609640474 - 1.7983161406)));
    out.tetrodeMix = static_cast<double> (c.tetrodeMix);
    out.powerMakeup = PowerAmp::makeupGain (q * 4.5f);
}

float DistortionChain::process (float in, const Controls& c) noexcept
{
    Coefficients k;
    prepare (c, k);
    return process (in, k);
}

void DistortionChain::processTogether (DistortionChain* const* chains, const float* in, float* out, int count,
                                       const Coefficients& c) noexcept
{
    float v[maxTogether];
    // Keeps v within bounds; chains beyond maxTogether are not run and their outputs are not
    // written.
    count = std::min (count, maxTogether);
    for (int i = 0; i < count; ++i)
        v[i] = chains[i]->preAmp.process (in[i], c.triodeMix, c.preAmp);
    for (int i = 0; i < count; ++i)
        v[i] = chains[i]->bitInverter.process (v[i], c.grit, 3);
    for (int i = 0; i < count; ++i)
        v[i] = chains[i]->compressor.processCharge (v[i], c.compressorMix, c.compressor);
    for (int i = 0; i < count; ++i)
        v[i] = toneStep (chains[i]->lowShelf, c.lowShelf, v[i]);
    for (int i = 0; i < count; ++i)
        v[i] = toneStep (chains[i]->highShelf, c.highShelf, v[i]);
    for (int i = 0; i < count; ++i)
        v[i] = toneStep (chains[i]->bell, c.bell, v[i]);
    // out is first written here, after the last read of in, so both may be the same array.
    for (int i = 0; i < count; ++i)
        out[i] = chains[i]->powerStage (v[i], c);
}

float DistortionChain::powerStage (float y, const Coefficients& c) noexcept
{
    const double t = powerAmp.getTetrode().processTetrodePlate (static_cast<double> (c.powerDrive * y), c.load, c.tetrodeMix);
    const float made = static_cast<float> (t) * c.powerMakeup;

    const double x = static_cast<double> (made);
    const auto s = outputHighPass.tick (x);
    // High-pass by subtraction: what is left of x once the low part and the band part scaled by k
    // are removed.
    return static_cast<float> (x - outputHighPass.k * s.band - s.low);
}

float DistortionChain::process (float in, const Coefficients& c) noexcept
{
    const float p = preAmp.process (in, c.triodeMix, c.preAmp);
    const float b = bitInverter.process (p, c.grit, 3);
    const float comp = compressor.processCharge (b, c.compressorMix, c.compressor);
    float y = toneStep (lowShelf, c.lowShelf, comp);
    y = toneStep (highShelf, c.highShelf, y);
    y = toneStep (bell, c.bell, y);
    return powerStage (y, c);
}
