/*
 * Runs each incoming sample through the high-pass, then the low-pass, and stores the result in a
 * power-of-two ring. write() leaves position on the next slot to fill and read() counts back from
 * there, so a delay of 1 gives the newest sample.
 */
#include "nodes/dsp/GrainDelay.h"

#include "nodes/dsp/FastMath.h"
#include "nodes/dsp/RingMath.h"

#include <algorithm>
#include <bit>

namespace
{
constexpr int ringSeconds = 8;
constexpr std::size_t ringAlignment = 128;
constexpr double butterworthQ = 0.70710677f;

// Rounding up to a power of two lets a mask do the wrapping: at 48000 Hz, 384000 samples become
// 524288. A rate below 1 counts as 1.
std::size_t ringSizeFor (float sampleRate)
{
    return std::bit_ceil (static_cast<std::size_t> (ringSeconds) * static_cast<std::size_t> (std::max (1, static_cast<int> (sampleRate))));
}
} // namespace

// mask is computed from ring, so ring has to stay declared before it.
GrainDelay::GrainDelay (float sampleRate)
    : ring (ringSizeFor (sampleRate), ringAlignment),
      mask (static_cast<int32_t> (ring.getSize() - 1)),
      highPass (sampleRate),
      lowPass (sampleRate)
{
}

void GrainDelay::setCutoffs (float highPassHz, float lowPassHz) noexcept
{
    // A negative cutoff would make the filters grow; NaN is taken as the highest cutoff.
    const auto cutoff = [] (float hz) { return static_cast<double> (hz < 0.0f ? 0.0f : hz); };
    lowPass.updateCoeffs (StateVariableFilter::lowPass, cutoff (lowPassHz), butterworthQ, 0.0);
    highPass.updateCoeffs (StateVariableFilter::highPass, cutoff (highPassHz), butterworthQ, 0.0);
}

float GrainDelay::read (float delaySamples) const noexcept
{
    const float t = limitTo (delaySamples, 0.0f, static_cast<float> (mask));
    return ringMath::readMasked (ring.getMain(), mask, static_cast<float> (position) - t);
}

void GrainDelay::write (float sample) noexcept
{
    const auto s = highPass.tick (static_cast<double> (sample));
    // The high-pass output is what remains of the input once the damped band and the low output
    // are taken away.
    const auto high = static_cast<float> (static_cast<double> (sample) - highPass.k * s.band - s.low);
    const auto low = static_cast<float> (lowPass.tick (static_cast<double> (high)).low);
    ring.getMain()[position] = finiteOr (low, 0.0f);
    if (! std::isfinite (low))
    {
        // A filter state that went out of range starts again from rest.
        highPass.reset();
        lowPass.reset();
    }
    position = (position + 1) & mask;
}

void GrainDelay::reset() noexcept
{
    // read() and write() fetch getMain() on every call, so neither keeps a pointer to the array
    // swapped out here.
    ring.instantClear();
    highPass.reset();
    lowPass.reset();
    position = 0;
}
