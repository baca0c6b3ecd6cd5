#pragma once

#include "nodes/dsp/Tetrode.h"

#include <memory>

// The power amplifier: the tetrode pair and its make-up table. The distortion chain computes the
// drive, runs the tetrode and applies the make-up.
class PowerAmp
{
public:
    // Make-up (dB) of the power drive positions 0 .. 9, read with wrap-around.
    static constexpr float makeupTableDb[10] = { 0.0f, -8.9f, -17.05f, -25.4f, -34.8f,
                                                 -39.8f, -40.6f, -40.8f, -40.8f, -40.8f };

    explicit PowerAmp (float sampleRate) : tetrode (std::make_unique<Tetrode> (sampleRate)) {}

    Tetrode& getTetrode() noexcept { return *tetrode; }

    // Real-time. The make-up factor at a table position.
    static float makeupGain (float position) noexcept;

private:
    std::unique_ptr<Tetrode> tetrode;
};
