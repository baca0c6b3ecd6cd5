#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vorn::test
{
// A sine of amplitude 0.5 at the frequency in Hz.
inline std::vector<float> sine (double frequency, std::size_t length, double sampleRate)
{
    std::vector<float> s (length);
    for (std::size_t i = 0; i < length; ++i)
        s[i] = 0.5f * static_cast<float> (std::sin (2.0 * std::numbers::pi * frequency * double (i) / sampleRate));
    return s;
}

// The frequency in Hz from the interpolated upward zero crossings of [from, to); 0 with fewer
// than two.
inline double measuredFrequency (std::vector<float> const& s, std::size_t from, std::size_t to, double sampleRate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
        {
            auto const at = double (i - 1) + double (s[i - 1]) / double (s[i - 1] - s[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}
} // namespace vorn::test
