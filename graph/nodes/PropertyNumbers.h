#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

// Number properties turned into sample values, or truncated toward zero into an integer type.
// A value that is not finite or whose truncation does not fit the integer type gives nothing, so
// the caller can refuse it instead of converting out of range.
namespace elem::detail
{
// Half the distance between the largest finite sample value and the one below it.
template <typename FloatType>
double halfUlpAboveMax()
{
    using Limits = std::numeric_limits<FloatType>;
    return 0.5 * (static_cast<double> (Limits::max()) - static_cast<double> (std::nextafter (Limits::max(), FloatType (0))));
}

template <typename Int>
std::optional<Int> truncateTo (double value)
{
    static_assert (std::numeric_limits<Int>::is_integer);

    auto const t = std::trunc (value);

    if (! std::isfinite (t))
        return std::nullopt;

    // Both bounds are exact powers of two (or zero) in double; max + 1 is the first value beyond.
    auto const lowest = static_cast<double> (std::numeric_limits<Int>::min());
    auto const beyond = 2.0 * static_cast<double> (std::numeric_limits<Int>::max() / 2 + 1);

    if (t < lowest || t >= beyond)
        return std::nullopt;

    return static_cast<Int> (t);
}

// The nearest sample value of a number; beyond the sample type's range an infinity of its sign.
template <typename FloatType>
FloatType toSample (double value)
{
    using Limits = std::numeric_limits<FloatType>;

    if (std::isnan (value))
        return Limits::quiet_NaN();

    if (value > static_cast<double> (Limits::max()))
        return value - static_cast<double> (Limits::max()) < halfUlpAboveMax<FloatType>() ? Limits::max() : Limits::infinity();

    if (value < -static_cast<double> (Limits::max()))
        return -value - static_cast<double> (Limits::max()) < halfUlpAboveMax<FloatType>() ? -Limits::max() : -Limits::infinity();

    return static_cast<FloatType> (value);
}

// The low 32 bits of the value truncated to a 64-bit integer, or nothing beyond that range.
inline std::optional<uint32_t> truncateToLow32 (double value)
{
    if (auto const wide = truncateTo<int64_t> (value))
        return static_cast<uint32_t> (static_cast<uint64_t> (*wide));

    return std::nullopt;
}
} // namespace elem::detail
