#pragma once

#include "nodes/dsp/CorvaFilter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Two multimode filters, one heard (current) and one idle (next). A settings change never touches
// the filter being heard: the message thread clears the idle one, and the audio thread gives it the
// new settings and fades it in over a 20 ms one-pole (about 184 ms until it takes over).
//
// Hand-over: one atomic word holds which filter is current, whether a fade runs and a count of the
// settings requested. The message thread writes the idle filter only while no fade runs; during a
// fade it only publishes settings, which the audio thread copies into the filter being faded in. A
// fade ends only if no request came during its last block, so a change is never lost or written
// into the filter that has just taken over.
class FilterCrossfader
{
public:
    FilterCrossfader (float sampleRate, int blockSize);

    // Message thread: fade into these settings (into a cleared filter unless a fade runs).
    void request (FilterUtils::Mode mode, int32_t stages, int32_t channel);

    // Real-time. One block of the filter inputs (see CorvaFilter) into output; blocks longer than
    // the construction block size are processed in pieces.
    void process (float const* const* inputs, float* output, int numSamples, int numInputs) noexcept;

    // Real-time. Clears the filters the audio thread owns (the heard one, and the one being faded
    // in); a running fade continues.
    void reset() noexcept;

    // Inspection (the audio thread's view).
    bool isFading() const noexcept { return (state.load (std::memory_order_acquire) & fadingBit) != 0; }
    const CorvaFilter& getCurrent() const noexcept { return *filters[currentIndex (state.load (std::memory_order_acquire))]; }

private:
    static constexpr uint32_t currentBit = 1u;
    static constexpr uint32_t fadingBit = 2u;
    static constexpr uint32_t requestUnit = 4u;

    static uint32_t currentIndex (uint32_t s) noexcept { return s & currentBit; }
    static uint64_t pack (FilterUtils::Mode mode, int32_t stages, int32_t channel) noexcept;
    static void applySettings (CorvaFilter& filter, uint64_t packed) noexcept;

    void processPiece (float const* const* inputs, float* output, int numSamples, int numInputs) noexcept;

    std::unique_ptr<CorvaFilter> filters[2];
    std::atomic<uint32_t> state { 0 };
    std::atomic<uint64_t> requested { 0 };
    uint32_t appliedRequests = 0; // audio thread: the request count copied into the fading filter
    std::vector<float> scratch;
    float fade = 0.0f;
    float coefficient;
};
