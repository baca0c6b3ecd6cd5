#pragma once

#include <cmath>
#include <cstdint>

// Position arithmetic on rings of samples, shared by the looper and the granular engine. Every
// function is real-time safe, and no position, finite or not, gives an index outside its ring.
namespace ringMath
{
// v - floor(v / length) * length. Rounding can make the result equal length.
inline float floorMod (float v, float length) noexcept { return v - std::floor (v / length) * length; }
inline double floorMod (double v, double length) noexcept { return v - std::floor (v / length) * length; }

// The signed distance from a to b on a ring of the given length: the shorter way round, with the
// sign of the direction taken.
inline float circularOffset (float a, float b, float length) noexcept
{
    const float d = b - a;
    const float m = std::fabs (d) - std::floor (std::fabs (d) / length) * length;
    if (m < length - m)
        return d;
    return a < b ? d - length : d + length;
}

// floor(position) as an integer that can be wrapped safely; a position that is not finite, or
// too far out for an integer, counts as 0.
inline int64_t floorToIndex (float position) noexcept
{
    constexpr float limit = 4.0e18f;
    if (! (std::fabs (position) < limit))
        return 0;
    return static_cast<int64_t> (std::floor (position));
}

// j wrapped into 0 .. length - 1 (length > 0).
inline int64_t wrapIndex (int64_t j, int64_t length) noexcept
{
    const int64_t r = j % length;
    return r < 0 ? r + length : r;
}

// Linear interpolation in a power-of-two ring at a fractional position; 0 at a position that is
// not finite or too far out for an integer.
inline float readMasked (const float* ring, int64_t mask, float position) noexcept
{
    constexpr float limit = 4.0e18f;
    if (! (std::fabs (position) < limit))
        return 0.0f;
    const float whole = std::floor (position);
    const auto j = static_cast<int64_t> (whole);
    const float a = ring[j & mask];
    const float b = ring[(j + 1) & mask];
    return a + (b - a) * (position - whole);
}

// The same in the first length samples of a ring of any length (1 <= length).
inline float readWrapped (const float* ring, int64_t length, float position) noexcept
{
    if (! std::isfinite (position))
        return 0.0f;
    const int64_t j = floorToIndex (position);
    const float a = ring[wrapIndex (j, length)];
    const float b = ring[wrapIndex (j + 1, length)];
    return a + (b - a) * (position - std::floor (position));
}
} // namespace ringMath
