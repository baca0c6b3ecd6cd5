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
    return std::clamp (static_cast<double> (fastDbToGain (gainDb * 0.5f)), 1.0e-8, 1.0e8);
}

double prewarped (const StateVariableFilter& f, double hz) noexcept
{
    return std::tan (std::min (f.maximum, hz) * 1.5707963705062866 / f.nyquist);
}

// One step of a tone filter with g and k rebuilt from its g0; output m0 x + m1 band + m2 low.
float toneStep (StateVariableFilter& f, double g, double k, double m0, double m1, double m2, float in) noexcept
{
    f.g = g;
    f.k = k;
    f.m0 = m0;
    f.m1 = m1;
    f.m2 = m2;
    f.a1 = 1.0 / ((k + g) * g + 1.0);
    f.a2 = f.a1 * g;
    f.a3 = f.a2 * g;
    const double x = static_cast<double> (in);
    const auto s = f.tick (x);
    return static_cast<float> (m0 * x + m1 * s.band + m2 * s.low);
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
    {
        const double A = shelfAmplitude (lowShelfDb);
        const double k = 6.666666401757145; // 1 / 0.15
        x = toneStep (lowShelf, lowShelf.g0 / std::sqrt (A), k, 1.0, k * (A - 1.0), A * A - 1.0, x);
    }
    {
        const double A = shelfAmplitude (highShelfDb);
        const double k = 2.4999999627470975; // 1 / 0.4
        x = toneStep (highShelf, highShelf.g0 * std::sqrt (A), k, A * A, k * (1.0 - A) * A, 1.0 - A * A, x);
    }
    {
        const double A = shelfAmplitude (bellDb);
        const double k = 1.0 / (0.4000000059604645 * A);
        x = toneStep (bell, bell.g0, k, 1.0, k * (A * A - 1.0), 0.0, x);
    }
    return x;
}

float DistortionChain::process (float in, const Controls& c) noexcept
{
    const float p = preAmp.process (in, c.preDrive, c.chargeShape, c.biasShift, c.triodeMix);
    const float b = bitInverter.process (p, c.grit, 3);
    const float comp = compressor.processCharge (b, c.compressorMix, c.makeup, c.driveDb);
    const float y = processToneStack (comp, c.lowShelfDb, c.highShelfDb, c.bellDb);

    // Power stage: drive 1 .. about 30000 (log2(30000) = 14.8727), load from the setting.
    const float q = c.powerDrive + 1.0f;
    const float drive = fastExp2 (q * 0.5f * 14.872674942016602f + 0.0f);
    const float load = fastExp2 (static_cast<float> (static_cast<double> (c.load) * -1.6609640474 - 1.7983161406));
    const double t = powerAmp.getTetrode().processTetrodePlate (static_cast<double> (drive * y),
                                                                static_cast<double> (load),
                                                                static_cast<double> (c.tetrodeMix));
    const float made = static_cast<float> (t) * PowerAmp::makeupGain (q * 4.5f);

    const double x = static_cast<double> (made);
    const auto s = outputHighPass.tick (x);
    return static_cast<float> (x - outputHighPass.k * s.band - s.low);
}
