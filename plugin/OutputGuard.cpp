/*
 * Scans each block once for its peak and for non-finite samples, then silences it, clips it or
 * leaves it untouched. Relaxed atomic counters carry the outcome to the message thread, which
 * drains them through take.
 */
#include "plugin/OutputGuard.h"

#include <algorithm>
#include <cmath>

void OutputGuard::apply (float* const* channels, int numChannels, int numSamples) noexcept
{
    bool finite = true;
    float peak = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        const float* samples = channels[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::abs (samples[i]);
            finite = finite && std::isfinite (magnitude);
            // A NaN fails the comparison inside std::max and leaves peak unchanged, so the
            // separate finite flag is needed to notice it.
            peak = std::max (peak, magnitude);
        }
    }

    if (! finite)
    {
        for (int c = 0; c < numChannels; ++c)
            std::fill_n (channels[c], numSamples, 0.0f);
        silencedBlocks.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    if (peak > ceilingGain)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                channels[c][i] = std::clamp (channels[c][i], -ceilingGain, ceilingGain);
        clippedBlocks.fetch_add (1, std::memory_order_relaxed);
    }
}

OutputGuard::Report OutputGuard::take() noexcept
{
    Report report;
    report.silencedBlocks = silencedBlocks.exchange (0, std::memory_order_relaxed);
    report.clippedBlocks = clippedBlocks.exchange (0, std::memory_order_relaxed);
    // Counts of 0, 3, 2, 0, 1 in successive calls give false, true, false, false, true.
    report.silencingBegan = report.silencedBlocks > 0 && previous.silencedBlocks == 0;
    report.clippingBegan = report.clippedBlocks > 0 && previous.clippedBlocks == 0;
    previous = report;
    return report;
}
