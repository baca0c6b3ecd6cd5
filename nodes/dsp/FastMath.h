#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Small numeric helpers shared by the effect nodes. All are real-time safe.

// Fast base-2 exponent: exact at whole numbers, linear in the mantissa between them.
// Below the float range it gives 0 (a NaN too); above it, the largest finite float.
inline float fastExp2 (float v) noexcept
{
    const float t = (v + 127.0f) * 8388608.0f;
    if (! (t > 0.0f))
        return 0.0f;
    uint32_t bits = 0x7F7FFFFFu; // largest finite float
    if (t < 2139095040.0f)       // 255 * 2^23: the exponent of infinity
        bits = static_cast<uint32_t> (static_cast<int64_t> (t));
    float out;
    std::memcpy (&out, &bits, sizeof (out));
    return out;
}

// log2(10) / 20: turns decibels into a base-2 exponent.
inline constexpr double log2TenOverTwenty = 0.1660964047;

// Linear gain of a level in decibels through fastExp2 (0 dB gives exactly 1).
// Very low levels (or -inf) give 0, very high ones a finite maximum.
inline float fastDbToGain (float decibels) noexcept
{
    return fastExp2 (static_cast<float> (static_cast<double> (decibels) * log2TenOverTwenty));
}

// Rational approximation of tanh: odd, tends to +-1, slope 0.97124 at 0.
inline float softClip (float y) noexcept
{
    const float a = std::fabs (y);
    // Far beyond the knee the result is +-1 in float; the polynomial would overflow to inf / inf.
    if (a > 1.0e4f)
        return std::copysign (1.0f, y);
    const float y2 = y * y;
    float n = y2 * 0.01393323577940464f * y2 + 0.7571185231208801f;
    n = n * y2;
    n = n * a;
    n = n + (a + 0.7730626463890076f);
    n = n * y;
    return n / (std::fabs (n) + 0.7959564924240112f);
}

// One-pole coefficient exp(-1 / (time * sampleRate)) for a time in seconds, kept in [0, 1]:
// a time of 0, a negative time or a NaN gives 0 (follow at once), so a recursion
// s = (s - target) * c + target built on it can never grow.
inline float onePoleCoefficient (float timeSeconds, float sampleRate) noexcept
{
    const float c = std::exp (-1.0f / (timeSeconds * sampleRate));
    return (c >= 0.0f && c <= 1.0f) ? c : 0.0f;
}

// v limited to lo .. hi; NaN gives lo.
inline float limitTo (float v, float lo, float hi) noexcept
{
    if (! (v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// A value that is not finite (inf or NaN) becomes fallback; used to let recursive state recover.
inline float finiteOr (float v, float fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}
inline double finiteOr (double v, double fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}

// The largest sample a recursion of the effect nodes takes in (+80 dBFS). A sample beyond it, or
// one that is not finite, enters as silence: a huge finite sample would ring in a loop for seconds.
inline constexpr float loopInputLimit = 1.0e4f;
inline float withinLoopLimit (float x) noexcept
{
    return std::fabs (x) <= loopInputLimit ? x : 0.0f; // false for NaN too
}

// v limited to -limit .. limit; NaN gives 0. Bounds the level a feedback path sends round again.
inline float boundLevel (float v, float limit) noexcept
{
    if (std::isnan (v))
        return 0.0f;
    return v > limit ? limit : (v < -limit ? -limit : v);
}
