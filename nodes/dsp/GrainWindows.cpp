/*
 * Shapes grain gains by warping the progress x and feeding it to one cubic step, except for the
 * triangle, which is computed directly. windowFor() picks a function from the table, which a
 * caller then calls with x.
 */
#include "nodes/dsp/GrainWindows.h"

#include <algorithm>
#include <cmath>

namespace grainWindows
{
namespace
{
constexpr float rectangularLevel = 0.51282054f;
constexpr float tukeyLevel = 0.66f;
constexpr float expodecLevel = 1.0822f;
constexpr float expincLevel = 1.797f;
} // namespace

float bump (float y) noexcept
{
    // u runs from -0.5 at the centre to 0.5 at the edge; y = 0.25 gives u = 0 and a gain of 0.5.
    const float u = std::fma (std::fabs (y), 2.0f, -0.5f);
    return static_cast<float> (std::fma (static_cast<double> ((0.75f - u * u) * u), -2.0, 0.5));
}

float rectangular (float x) noexcept
{
    // The edge is half a step stretched over 0.025: x = 0.0125 gives bump (-0.25), half the flat
    // level.
    if (x < 0.025f)
        return rectangularLevel * bump (20.0f * x - 0.5f);
    if (x < 0.975f)
        return rectangularLevel;
    return rectangularLevel * bump (20.0f * (x - 0.95f) - 0.5f);
}

float triangular (float x) noexcept { return 1.0f - std::fabs (2.0f * x - 1.0f); }

float hann (float x) noexcept { return bump (x - 0.5f); }

float tukey (float x) noexcept
{
    if (x < 0.25f)
        return tukeyLevel * bump (2.0f * x - 0.5f);
    if (x < 0.75f)
        return tukeyLevel;
    return tukeyLevel * bump (2.0f * (x - 0.5f) - 0.5f);
}

// The fourth root reaches 0.5 at x = 0.0625, which is where the peak lies.
float expodec (float x) noexcept { return expodecLevel * bump (std::sqrt (std::sqrt (x)) - 0.5f); }

float expinc (float x) noexcept
{
    // The fourth power reaches 0.5 only near x = 0.84, so the peak comes late.
    const float x2 = x * x;
    return expincLevel * bump (x2 * x2 - 0.5f);
}

WindowFunction windowFor (int index) noexcept
{
    return windowFuncs[static_cast<std::size_t> (std::clamp (index, 0, numWindows - 1))];
}
} // namespace grainWindows
