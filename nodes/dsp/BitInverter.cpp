/*
 * Splits the size of a sample into bits by repeated subtraction and adds a shelved push to the
 * sample where the chosen bit is 0. The envelope sets the strength of that push, so process()
 * updates it first.
 */
#include "nodes/dsp/BitInverter.h"

#include <algorithm>
#include <cmath>

BitInverter::BitInverter (float fs) : envelope (fs), shelf (fs)
{
    envelope.attack = std::exp (-1.0f / (fs * (1000.0f / fs) * 0.001f));
    envelope.setReleaseTime (0.03f);

    // High shelf at 3 kHz, Q 0.70710677, -6 dB (A = 0.7508544921875).
    shelf.g0 = std::tan (std::min (shelf.maximum, 3000.0) * 1.5707963705062866 / shelf.nyquist);
    shelf.g = shelf.g0 * 0.8665186046401427;
    shelf.k = 1.4142135865763297;
    shelf.a1 = 1.0 / ((shelf.k + shelf.g) * shelf.g + 1.0);
    shelf.a2 = shelf.a1 * shelf.g;
    shelf.a3 = shelf.a2 * shelf.g;
    shelf.m0 = 0.5637824684381485;
    shelf.m1 = 0.2645597976546627;
    shelf.m2 = 0.4362175315618515;
}

float BitInverter::process (float in, float amount, int bitIndex) noexcept
{
    envelope.process (in);

    const float sign = in > 0.0f ? 1.0f : -1.0f;
    float r = sign * in;
    float thr = 0.5f - 0.09999999403953552f * amount;
    // Each threshold that fits is taken off before the next, half as large, is tried. At amount 0,
    // 0.8 gives the bits 1, 1, 0, 0, 1.
    for (float& bit : bits)
    {
        bit = r >= thr ? 1.0f : 0.0f;
        if (thr <= r)
            r -= thr;
        thr *= 0.5f;
    }

    const float level = std::clamp (envelope.value / levelReference, 0.0f, 1.0f);
    // The push is 0 when the bit is set, and at most 0.25.
    const float w = sign * (1.0f - bits[std::clamp (bitIndex, 0, numBits - 1)]) * 0.25f * amount * level;

    const double x = static_cast<double> (w);
    const auto s = shelf.tick (x);
    const auto shelved = static_cast<float> (shelf.m0 * x + shelf.m1 * s.band + shelf.m2 * s.low);
    return (shelved + in) * (1.0f - 0.13999998569488525f * amount);
}
