#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

#include "state/StateObject.h"

struct PFFFT_Setup;

// The impulse-response analyser: a spectral summary (centre, bandwidth, flatness) and a coarse
// waveform outline for the impulse-response library. Built once per initialisation for the
// sample rate; message thread only, and calls must not overlap (they share the scratch buffers).
class MIR
{
public:
    /** Prepares a real FFT of the smallest accepted size of at least max(32, 2 * size). */
    MIR (double sampleRate, int size);
    ~MIR();

    MIR (const MIR&) = delete;
    MIR& operator= (const MIR&) = delete;

    /** {"freqCenter", "freqBandwidth", "flatness"} of channel 0 (its first N samples). A value that
        comes out non-finite (a silent buffer) is null. */
    StateObject getMirData (juce::AudioBuffer<float>& buffer);

    /** {"min": [...], "max": [...]}: numPoints values each, the envelope over all channels; every
        min is at most 0 and every max at least 0. */
    StateObject getPeakData (const juce::AudioBuffer<float>& buffer, int numPoints);

    int getFFTSize() const noexcept { return fftSize; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    struct AlignedFree
    {
        void operator() (float* p) const noexcept;
    };
    struct SetupFree
    {
        void operator() (PFFFT_Setup* s) const noexcept;
    };
    using AlignedArray = std::unique_ptr<float, AlignedFree>;

    double sampleRate;
    int fftSize;
    AlignedArray timeBuffer;
    AlignedArray spectrum; // ordered layout: DC and Nyquist in entry 0, then bins 1..N/2-1
    AlignedArray work;
    std::unique_ptr<PFFFT_Setup, SetupFree> setup;
};
