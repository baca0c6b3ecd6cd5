/*
 * Sets the envelope follower's attack coefficient to exp(-1), about 0.368, since fs cancels out.
 */
#include "nodes/dsp/SimpleLimiter.h"

#include <cmath>

SimpleLimiter::SimpleLimiter (float fs) : envelope (fs)
{
    envelope.attack = std::exp (-1.0f / ((1000.0f / fs) * 0.001f * fs));
    envelope.setReleaseTime (0.3f);
}
