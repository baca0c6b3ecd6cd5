/*
 * Gives the pitch ratio of one step per call. The fixed patterns share one counter, and the random
 * setting draws from the generator without moving it.
 */
#include "nodes/dsp/Arp.h"

#include <algorithm>
#include <cmath>

Arp::Arp()
    : patterns { {
          { 0.0f },
          { -12.0f, 0.0f, 12.0f },
          { 0.0f, 7.0f, 12.0f },
          { 0.0f, 12.0f, 7.0f, 19.0f, 12.0f, 24.0f },
          { 0.0f, 2.0f, 4.0f, 7.0f, 9.0f },
          { 0.0f, 4.0f, 7.0f, 12.0f },
          { 0.0f, 3.0f, 7.0f, 12.0f },
          { 0.0f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f },
          { -1.0f, 0.0f, 1.0f },
          { 0.0f }, // the random setting
      } }
{
}

float Arp::nextRatio (int pattern) noexcept
{
    pattern = std::clamp (pattern, 0, numPatterns - 1);
    if (pattern == randomPattern)
        return std::exp2 (2.0f * random.next() - 1.0f);

    const auto& steps = patterns[static_cast<std::size_t> (pattern)];
    // A counter of 5 left by the six-step pattern reads step 1 of a four-step one.
    const auto step = static_cast<int32_t> (static_cast<std::size_t> (counter) % steps.size());
    counter = step + 1;
    // Seven semitones give about 1.498, and -12 gives 0.5.
    return std::exp2 (steps[static_cast<std::size_t> (step)] / 12.0f);
}

void Arp::reset() noexcept
{
    counter = 0;
    random.reseed();
}
