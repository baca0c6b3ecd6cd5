/*
 * Reduces runs of samples to a minimum and a maximum per pixel. add() walks a fractional pixel
 * position along the ring and stores the running extremes when the position enters another pixel.
 */
#include "nodes/dsp/ScopePixels.h"

#include "nodes/dsp/RingMath.h"

#include <algorithm>

void ScopePixels::resize (std::size_t numPixels)
{
    maxima.assign (numPixels, 0.0f);
    minima.assign (numPixels, 0.0f);
}

void ScopePixels::add (const float* samples, std::size_t n, float first, float length) noexcept
{
    const std::size_t numPixels = minima.size();
    if (numPixels == 0)
        return;

    const auto P = static_cast<float> (numPixels);
    // Pixels per sample: 100 pixels for a length of 1000 give 0.1, so a first of 250 starts in
    // pixel 25 and ten samples share a pixel.
    const float scale = P / length;
    // Rounding can carry a position to P itself, which is pixel 0 again.
    const auto inRange = [P] (float p) { return p >= 0.0f && p < P ? p : 0.0f; };
    float pos = inRange (ringMath::floorMod (first, length) * scale);

    for (std::size_t k = 0; k < n; ++k)
    {
        const float s = samples[k];
        if (s < runningMin)
            runningMin = s;
        if (s > runningMax)
            runningMax = s;
        const auto px = static_cast<std::size_t> (pos);
        pos = inRange (ringMath::floorMod (pos + scale, P));
        if (static_cast<std::size_t> (pos) != px)
        {
            minima[px] = runningMin;
            maxima[px] = runningMax;
            // Restarting at 0 is what keeps 0 inside every stored range.
            runningMin = runningMax = 0.0f;
        }
    }
}

void ScopePixels::clear() noexcept
{
    // The running extremes stay, so a pixel begun before the clear still counts its earlier
    // samples.
    std::fill (minima.begin(), minima.end(), 0.0f);
    std::fill (maxima.begin(), maxima.end(), 0.0f);
}
