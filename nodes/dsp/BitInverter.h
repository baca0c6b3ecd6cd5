#pragma once

#include "nodes/dsp/EnvFollower.h"
#include "nodes/dsp/StateVariableFilter.h"

// The grit stage: splits the magnitude of a sample into five threshold bits and, where the
// selected bit is clear, pushes the sample outward through a -6 dB high shelf at 3 kHz, scaled
// by the input level. Per-sample DSP for the audio thread.
class BitInverter
{
public:
    static constexpr int numBits = 5;

    explicit BitInverter (float sampleRate);

    // Real-time. One sample; amount 0 .. 1; bitIndex 0 .. 4 selects the bit (held to that range).
    float process (float in, float amount, int bitIndex) noexcept;

    // Real-time. Zeroes the envelope and the shelf's states.
    void reset() noexcept
    {
        envelope.reset();
        shelf.reset();
    }

    // Inspection: the bits of the last sample, each 0 or 1.
    const float* getBits() const noexcept { return bits; }

private:
    EnvFollower envelope;
    StateVariableFilter shelf;
    float bits[numBits] {};
    float levelReference = 0.010594844818115234f; // the fast gain of -40 dB
};
