#pragma once

#include <cstddef>
#include <vector>

// The waveform display of a loop: per pixel the lowest and the highest sample that maps into it
// (always including 0). Samples arrive in runs that follow a position on a ring of samples; a
// pixel is written when the position leaves it, so an unfinished pixel carries over to the next
// run. Message thread only.
class ScopePixels
{
public:
    // numPixels zeroed pixels; the running extremes are kept.
    void resize (std::size_t numPixels);
    std::size_t size() const noexcept { return minima.size(); }

    // Adds n samples, the first of which sits at sample position first of a ring of length
    // samples (length >= 1).
    void add (const float* samples, std::size_t n, float first, float length) noexcept;

    // Sets every pixel to 0.
    void clear() noexcept;

    const std::vector<float>& getMinima() const noexcept { return minima; }
    const std::vector<float>& getMaxima() const noexcept { return maxima; }

private:
    std::vector<float> minima;
    std::vector<float> maxima;
    float runningMin = 0.0f;
    float runningMax = 0.0f;
};
