#pragma once

#include "nodes/dsp/InstantClearableBuffer.h"
#include "nodes/dsp/StateVariableFilter.h"

#include <cstddef>
#include <cstdint>

// The granular node's feedback path: its output runs through a high-pass and a low-pass
// state-variable filter into an 8-second ring, from which the node reads it back, delayed, into
// its record buffer. Audio thread only, apart from construction and destruction.
class GrainDelay
{
public:
    explicit GrainDelay (float sampleRate);

    // Real-time. New cutoffs (Hz) for the two filters, Q 1/sqrt(2); a cutoff below 0 is 0, one
    // above 0.999 x Nyquist (or NaN) is 0.999 x Nyquist.
    void setCutoffs (float highPassHz, float lowPassHz) noexcept;

    // Real-time. The ring delaySamples behind the write position, interpolated; delays are
    // limited to the ring.
    float read (float delaySamples) const noexcept;

    // Real-time. Filters one output sample into the ring at the write position, then advances
    // it. A sample that is not finite is stored as 0, so it cannot circulate.
    void write (float sample) noexcept;

    // Real-time. Clears the ring at once and the filter states, and rewinds the write position.
    void reset() noexcept;

    std::size_t getSize() const noexcept { return ring.getSize(); }
    int32_t getPosition() const noexcept { return position; }

private:
    InstantClearableBuffer ring;
    const int32_t mask;
    int32_t position = 0;
    StateVariableFilter highPass;
    StateVariableFilter lowPass;
};
