#pragma once

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

// Numeric helpers of the valve stages: the short sinh series, the two knee curves and the
// wrapped make-up tables. All real-time safe.
namespace ValveMath
{
// w + w^3/6 + w^5/120; the powers in single precision, the sum in double.
inline float sinhSeries (float w) noexcept
{
    const float w2 = w * w;
    const float w3 = w * w2;
    const float w5 = w2 * w3;
    return static_cast<float> (static_cast<double> (w3) / 6.0 + static_cast<double> (w) + static_cast<double> (w5) / 120.0);
}

// Triode knee: v above the knee (v + c >= K); below it the curve bends down to its floor -c,
// reached at v + c - K = -K / 0.294117659.
inline double triodeKnee (double v, double c, double K) noexcept
{
    const double y = v + c - K;
    if (y >= 0.0)
        return v;
    const double t = std::max (-1.0, y * 0.294117659 / K);
    const double t1 = 1.0 + t;
    const double t2 = t1 * t1;
    return K * ((t2 * t2 - 1.0) + 1.0) - c;
}

// Tetrode knee: as the triode knee with the polynomial 1 + 2.5t + 3t^2 + 2t^3 + 0.5t^4 below it.
inline double tetrodeKnee (double v, double c, double K) noexcept
{
    const double y = v + c - K;
    if (y >= 0.0)
        return v;
    const double t = std::max (-1.0, y * 0.294117659 / K);
    return K * ((((0.5 * t + 2.0) * t + 3.0) * t + 2.5) * t + 1.0) - c;
}

// The fast gain of a ten-entry decibel table read at a position with wrap-around (-1 reads entry
// 9, 10 entry 0), linearly interpolated. A position that is not finite reads entry 0.
inline float makeupGain (const float (&tableDb)[10], float position) noexcept
{
    if (! std::isfinite (position))
        position = 0.0f;
    position = std::clamp (position, -1.0e6f, 1.0e6f);
    const float i = std::floor (position);
    const float j = i + 1.0f;
    const int i0 = static_cast<int> (i - 10.0f * std::floor (i / 10.0f));
    const int i1 = static_cast<int> (j - 10.0f * std::floor (j / 10.0f));
    const float f = position - i;
    const float a = tableDb[std::clamp (i0, 0, 9)];
    const float b = tableDb[std::clamp (i1, 0, 9)];
    return fastDbToGain (a + (b - a) * f);
}
} // namespace ValveMath
