/*
 * Turns a split frequency into the coefficients both stages share; until setFrequency runs they
 * are zero and the whole input leaves as rest.
 */
#include "nodes/dsp/CrossoverFilter.h"

#include <algorithm>
#include <cmath>

CrossoverFilter::CrossoverFilter (float fs)
    : sampleRate (fs), nyquist (0.5 * static_cast<double> (fs)), maximum (0.999 * nyquist)
{
}

void CrossoverFilter::setFrequency (double hz) noexcept
{
    g = std::tan (std::min (maximum, hz) * 1.5707963705062866 / nyquist);
    g0 = g;
    a1 = 1.0 / ((g + k) * g + 1.0);
    a2 = a1 * g;
    a3 = a2 * g;
}
