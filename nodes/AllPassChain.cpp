/*
 * Turns a cutoff into the coefficients all stages share; a new k takes effect only at the next
 * setFrequency.
 */
#include "nodes/AllPassChain.h"

#include <algorithm>
#include <bit>
#include <cmath>

AllPassChain::AllPassChain (float sampleRateIn) noexcept
    : sampleRate (sampleRateIn),
      nyquist (0.5f * sampleRateIn),
      maximum (0.999 * static_cast<double> (nyquist))
{
}

void AllPassChain::setFrequency (double hz) noexcept
{
    const auto hzBits = std::bit_cast<uint64_t> (hz), kBits = std::bit_cast<uint64_t> (k);
    if (made && hzBits == madeHz && kBits == madeK)
        return;
    made = true;
    madeHz = hzBits;
    madeK = kBits;
    // Half of Nyquist gives g = tan(pi/4) = 1; the cap keeps the angle below pi/2, where tan
    // diverges.
    g = std::tan (std::min (maximum, hz) * 1.5707963705062866 / static_cast<double> (nyquist));
    a1 = 1.0 / ((k + g) * g + 1.0);
    a2 = a1 * g;
    a3 = a2 * g;
}

void AllPassChain::reset() noexcept
{
    ic1.fill (0.0);
    ic2.fill (0.0);
}
