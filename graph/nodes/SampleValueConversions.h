#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

// Conversions of property numbers that the sample players and sequencers share.
namespace elem::detail
{
// A sample offset: the number truncated toward zero, when that fits a 32-bit signed integer and
// is not negative; nothing otherwise (NaN, infinities, negative or too large).
inline std::optional<uint64_t> toSampleOffset (double value) noexcept
{
    if (! (value > -1.0 && value < 2147483648.0))
        return std::nullopt;

    return static_cast<uint64_t> (static_cast<int32_t> (value));
}

// The nearest float, an infinity beyond the float range (a plain conversion would be undefined there).
inline float toNearestFloat (double value) noexcept
{
    constexpr double floatMax = std::numeric_limits<float>::max();
    // half an ulp above the largest float: from here on the nearest value is infinity
    constexpr double overflowAt = floatMax + 0.5 * (floatMax - static_cast<double> (std::nextafter (std::numeric_limits<float>::max(), 0.0f)));

    if (std::isnan (value))
        return std::numeric_limits<float>::quiet_NaN();

    if (std::abs (value) >= overflowAt)
        return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();

    return static_cast<float> (value);
}
} // namespace elem::detail
