/*
 * Changes filter settings without a click by running two filters side by side and blending from
 * one to the other. The message thread calls request, which stores the packed settings and then
 * announces them through the state word; the audio thread calls process, which reads that word
 * once per piece, applies new settings to the incoming filter and mixes. When the blend is close
 * enough to 1, the audio thread swaps the roles with a compare-exchange, which fails if another
 * request has come in.
 */
#include "nodes/FilterCrossfader.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr float fadeSmoothingSeconds = 0.02f;
constexpr float fadeDoneWithin = 0.0001f;
} // namespace

FilterCrossfader::FilterCrossfader (float fs, int blockSize)
    : scratch (static_cast<std::size_t> (std::max (blockSize, 1)), 0.0f),
      coefficient (std::exp (-1.0f / (fadeSmoothingSeconds * fs)))
{
    filters[0] = std::make_unique<CorvaFilter> (fs, blockSize);
    filters[1] = std::make_unique<CorvaFilter> (fs, blockSize);
    requested.store (pack (FilterUtils::lowpass, 1, 0));
}

// Mode takes bits 0 to 15, stages bits 16 to 31 and channel bits 32 to 63, so one atomic store
// publishes all three together. Casting through the unsigned type of the same width stops a
// negative channel such as -1 from spreading its sign over other fields.
uint64_t FilterCrossfader::pack (FilterUtils::Mode mode, int32_t stages, int32_t channel) noexcept
{
    return (static_cast<uint64_t> (static_cast<uint32_t> (channel)) << 32)
         | (static_cast<uint64_t> (static_cast<uint16_t> (stages)) << 16)
         | static_cast<uint64_t> (static_cast<uint16_t> (mode));
}

void FilterCrossfader::applySettings (CorvaFilter& filter, uint64_t packed) noexcept
{
    filter.setMode (static_cast<FilterUtils::Mode> (static_cast<int16_t> (packed & 0xFFFFu)));
    filter.setStages (static_cast<int16_t> ((packed >> 16) & 0xFFFFu));
    filter.setChannel (static_cast<int32_t> (static_cast<uint32_t> (packed >> 32)));
}

void FilterCrossfader::request (FilterUtils::Mode mode, int32_t stages, int32_t channel)
{
    const uint64_t settings = pack (mode, stages, channel);
    uint32_t s = state.load (std::memory_order_acquire);
    for (;;)
    {
        // Stored before the state word changes: the release there, paired with the acquire in
        // processPiece, guarantees that whoever sees the new count also sees these settings.
        requested.store (settings, std::memory_order_relaxed);
        if ((s & fadingBit) == 0)
        {
            // No fade: the audio thread does not touch the idle filter, nor the state word.
            filters[currentIndex (s) ^ 1u]->reset();
            // From state 0 this gives 6: filter 0 current, fading, one request. A second request
            // during the fade makes it 10.
            state.store ((s | fadingBit) + requestUnit, std::memory_order_release);
            return;
        }
        // A fade runs; count the request unless the audio thread ended the fade meanwhile, in
        // which case start a new one.
        if (state.compare_exchange_weak (s, s + requestUnit, std::memory_order_release, std::memory_order_acquire))
            return;
    }
}

void FilterCrossfader::reset() noexcept
{
    // Without a fade the idle filter is left alone, because request may be clearing it on the
    // message thread.
    const uint32_t s = state.load (std::memory_order_acquire);
    filters[currentIndex (s)]->reset();
    if ((s & fadingBit) != 0)
        filters[currentIndex (s) ^ 1u]->reset();
}

void FilterCrossfader::process (float const* const* inputs, float* output, int numSamples, int numInputs) noexcept
{
    if (numInputs != CorvaFilter::numInputs)
    {
        std::fill_n (output, std::max (numSamples, 0), 0.0f);
        return;
    }
    // The scratch buffer has at least one element, so the loop always advances, and it never grows
    // on the audio thread.
    const int piece = static_cast<int> (scratch.size());
    for (int start = 0; start < numSamples; start += piece)
    {
        std::array<float const*, CorvaFilter::numInputs> at {};
        for (int c = 0; c < CorvaFilter::numInputs; ++c)
            at[static_cast<std::size_t> (c)] = inputs[c] + start;
        processPiece (at.data(), output + start, std::min (piece, numSamples - start), numInputs);
    }
}

void FilterCrossfader::processPiece (float const* const* inputs, float* output, int n, int numInputs) noexcept
{
    uint32_t s = state.load (std::memory_order_acquire);
    CorvaFilter& current = *filters[currentIndex (s)];

    if ((s & fadingBit) == 0)
    {
        current.process (inputs, output, n, numInputs);
        return;
    }

    CorvaFilter& next = *filters[currentIndex (s) ^ 1u];
    const uint32_t requests = s / requestUnit;
    // Compared for inequality only, so the count may wrap around.
    if (requests != appliedRequests)
    {
        applySettings (next, requested.load (std::memory_order_relaxed));
        appliedRequests = requests;
    }

    // next first: the output buffer may be one of the inputs.
    next.process (inputs, scratch.data(), n, numInputs);
    current.process (inputs, output, n, numInputs);
    float f = fade;
    for (int i = 0; i < n; ++i)
    {
        // A one-pole step towards 1: with a coefficient of 0.999, f goes from 0 to 0.001 and then
        // to 0.001999.
        f = (f - 1.0f) * coefficient + 1.0f;
        output[i] = (scratch[static_cast<std::size_t> (i)] - output[i]) * f + output[i];
    }
    fade = f;

    if (1.0f - fade < fadeDoneWithin)
    {
        // Hand over unless a request arrived during this block; that one is applied to the filter
        // being faded in at the next block, which then ends the fade.
        const uint32_t handedOver = ((s & ~(currentBit | fadingBit)) | (currentIndex (s) ^ 1u));
        // State 10 becomes 9: filter 1 current, no fade, count still 2. On failure fade stays near
        // 1 instead of starting over.
        if (state.compare_exchange_strong (s, handedOver, std::memory_order_acq_rel, std::memory_order_relaxed))
            fade = 0.0f;
    }
}
