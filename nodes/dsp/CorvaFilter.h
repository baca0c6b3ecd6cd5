#pragma once

#include "nodes/dsp/DelayLine.h"
#include "nodes/dsp/FilterUtils.h"
#include "nodes/dsp/StateVariableFilter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// Mono multimode filter: the nine state-variable responses as a cascade of 1 .. 8 equal sections,
// a feed-forward and a feedback comb cascade, and a formant filter (two band-pass cascades at the
// formants of a vowel, mixed). Cutoff, Q and gain are smoothed with a 20 ms one-pole.
//
// Runs on the audio thread; only mode, stages and channel may be set from another thread (the
// filter reads each once per block), and reset runs on whichever thread owns the idle filter.
class CorvaFilter
{
public:
    static constexpr int numInputs = 6;

    CorvaFilter (float sampleRate, int blockSize);

    // Real-time. One block. Inputs: 0 audio, 1 cutoff (Hz), 2 Q (comb modes: amount 0.1 .. 14),
    // 3 cutoff offset (hundredths of an octave), 4 gain (dB), 5 remap switch (non-zero: input 1
    // is a 20 .. 20000 control mapped onto a fourth-root note curve). Another input count writes
    // silence.
    void process (float const* const* inputs, float* output, int numSamples, int numInputs) noexcept;

    // Real-time. Clears every section and comb ring; the smoothed controls and settings stay.
    void reset() noexcept;

    // Settings, atomic: the mode, the section count (limited to 1 .. 8 when read) and the direction
    // of the cutoff offset (0: a positive offset lowers the cutoff; other values raise it).
    void setMode (FilterUtils::Mode m) noexcept { mode.store (m, std::memory_order_relaxed); }
    void setStages (int32_t s) noexcept { stages.store (s, std::memory_order_relaxed); }
    void setChannel (int32_t c) noexcept { channel.store (c, std::memory_order_relaxed); }

    FilterUtils::Mode getMode() const noexcept { return static_cast<FilterUtils::Mode> (mode.load (std::memory_order_relaxed)); }
    int32_t getStages() const noexcept { return stages.load (std::memory_order_relaxed); }
    int32_t getChannel() const noexcept { return channel.load (std::memory_order_relaxed); }

    // Inspection.
    float getSmoothedCutoff() const noexcept { return smoothedCutoff; }
    float getSmoothedQ() const noexcept { return smoothedQ; }

private:
    float cutoffTarget (float const* const* inputs, int i, bool offsetLowers) const noexcept;
    // cutoffTarget, recomputed only when its inputs have moved.
    float cachedCutoffTarget (float const* const* inputs, int i, bool offsetLowers) noexcept;
    // Brings the section Qs and coefficients up to the smoothed controls of this sample, recomputing
    // only what a moved control changes.
    void updateSections (FilterUtils::Mode m, int N, bool gainMode) noexcept;

    std::atomic<int32_t> mode { FilterUtils::lowpass };
    std::atomic<int32_t> channel { 0 };
    std::atomic<int32_t> stages { 1 };
    float qs[FilterUtils::maxStages] {};
    float smoothedQ = -1.0f;
    float smoothedCutoff = -1.0f;
    float smoothedGain = -40.0f;
    float coefficient;
    float sampleRate;
    std::array<StateVariableFilter, FilterUtils::maxStages> sectionsA;
    std::array<StateVariableFilter, FilterUtils::maxStages> sectionsB;
    std::array<std::unique_ptr<DelayLine>, FilterUtils::maxStages> combs;

    // What the per-sample work was last made of (bit patterns of the inputs and smoothed controls).
    struct Made
    {
        bool valid = false;
        int32_t mode = -1, stages = 0;
        uint32_t cutoff = 0, q = 0, gain = 0;
    };
    Made sectionsMade;
    bool targetMade = false;
    uint32_t targetKey[3] {};
    bool targetOffsetLowers = false;
    float target = 0.0f;
};
