#pragma once

#include <array>

// The six grain windows of the granular node. Each maps a grain's progress x (0 <= x < 1) to a
// gain; five are built on one smooth cubic step. All real-time.
namespace grainWindows
{
using WindowFunction = float (*) (float);

// The cubic step of an offset y from a window's centre (-0.5 .. 0.5): 1 at 0, 0 at +-0.5;
// with s = 1 - 2|y| it is 3s^2 - 2s^3.
float bump (float y) noexcept;

float rectangular (float x) noexcept; // flat at 0.51282054 with 2.5 % edges
float triangular (float x) noexcept;
float hann (float x) noexcept;
float tukey (float x) noexcept;       // flat at 0.66 over the middle half
float expodec (float x) noexcept;     // early peak
float expinc (float x) noexcept;      // late peak

inline constexpr int numWindows = 6;
inline constexpr std::array<WindowFunction, numWindows> windowFuncs { rectangular, triangular, hann, tukey, expodec, expinc };

// The window of a (rounded) window input; indexes outside 0 .. 5 are limited to them.
WindowFunction windowFor (int index) noexcept;
} // namespace grainWindows
