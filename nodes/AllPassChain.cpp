#include "nodes/AllPassChain.h"

#include <algorithm>
#include <cmath>

AllPassChain::AllPassChain (float sampleRateIn) noexcept
    : sampleRate (sampleRateIn),
      nyquist (0.5f * sampleRateIn),
      maximum (0.999 * static_cast<double> (nyquist))
{
}

void AllPassChain::setFrequency (double hz) noexcept
{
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
