#pragma once

#include "nodes/dsp/DelayLine.h"

#include <cstdint>

// Modulated all-pass delay of the reverb network: a delay line read with linear interpolation
// before the new sample is written.
class AllPassDelay
{
public:
    // The ring holds the smallest power of two at or above capacity floats, zero-filled.
    explicit AllPassDelay (int capacity) : line (capacity) {}

    // Real-time. One step with input x, length t samples (1 .. ring size) and gain w.
    float process (float x, float t, float w) noexcept
    {
        const float d = line.readUnclamped (t);
        const float v = x - w * d;
        line.write (v);
        line.advance();
        return d + w * v;
    }

    // Real-time. Zero-fills the ring.
    void reset() noexcept { line.clear(); }

    int32_t getSize() const noexcept { return line.getSize(); }

private:
    DelayLine line;
};
