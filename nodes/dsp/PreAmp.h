#pragma once

#include "nodes/dsp/Triode.h"

#include <memory>
#include <vector>

// The preamplifier: input gain from the drive, the shape controls mapped onto one triode, and the
// drive's make-up gain. Per-sample DSP for the audio thread.
class PreAmp
{
public:
    // Make-up of the drive positions 1 .. 10 (dB), read with wrap-around at drive - 1.
    static constexpr float makeupTableDb[10] = { 0.0f, -9.9f, -12.3f, -17.9f, -20.7f,
                                                 -21.2f, -21.4f, -21.4f, -21.3f, -21.1f };

    // What a sample derives from drive, chargeShape and biasShift.
    struct Coefficients
    {
        float inputGain = 1.0f;
        float makeup = 1.0f;
        Triode::Coefficients triode;
    };

    explicit PreAmp (float sampleRate);

    // Real-time. One sample. drive 1 .. 10 (input gain 1 .. about 2000), chargeShape and
    // biasShift move the triode's constants, mix is its wet amount.
    float process (float in, float drive, float chargeShape, float biasShift, float mix) noexcept;

    // Real-time. The coefficients of a drive, chargeShape and biasShift.
    Coefficients coefficientsFor (float drive, float chargeShape, float biasShift) const noexcept;

    // Real-time. process with the settings given by their coefficients; the same result.
    float process (float in, double mix, const Coefficients& c) noexcept
    {
        const auto y = static_cast<float> (triodes.front()->processTriode (static_cast<double> (c.inputGain * in), mix, c.triode));
        return y * c.makeup;
    }

    // Real-time. Zeroes the triode's states.
    void clearState() noexcept { triodes.front()->clearState(); }

    // The input gain of a drive: 1 at 1, 344.49 at 7.25, 2012.97 at 10.
    static float inputGain (float drive) noexcept;

private:
    std::vector<std::unique_ptr<Triode>> triodes;
};
