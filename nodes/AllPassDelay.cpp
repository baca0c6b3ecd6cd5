/*
 * Rounds the ring up to a power of two, so size - 1 is an all-ones index mask.
 */
#include "nodes/AllPassDelay.h"

#include <algorithm>

namespace
{
int32_t powerOfTwoAtOrAbove (int capacity)
{
    // Subtracting one first keeps exact powers: 8 becomes 7 and returns 8, while 9 becomes 8,
    // fills to 15 and returns 16.
    uint32_t v = static_cast<uint32_t> (std::max (capacity, 1)) - 1u;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int32_t> (v + 1u);
}
} // namespace

AllPassDelay::AllPassDelay (int capacity)
    : size (powerOfTwoAtOrAbove (capacity)),
      mask (size - 1)
{
    data = std::make_unique<float[]> (static_cast<size_t> (size)); // value-initialised: zeros
}

void AllPassDelay::reset() noexcept
{
    std::fill (data.get(), data.get() + size, 0.0f);
    readIndex = writeIndex;
}
