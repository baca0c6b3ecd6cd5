/*
 * Sizes a power-of-two ring, so that a bitwise and with mask wraps an index, and moves blocks in
 * or out as at most two contiguous runs, split at the ring's end.
 */
#include "nodes/dsp/DelayLine.h"

#include "nodes/dsp/LFQ.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

DelayLine::DelayLine (int capacity)
{
    // Above 2^30, bit_ceil would give 2^31, which int32_t cannot hold.
    if (capacity > (1 << 30))
        throw std::length_error ("DelayLine capacity too large");
    size = static_cast<int32_t> (std::bit_ceil (static_cast<uint32_t> (std::max (capacity, 1))));
    mask = size - 1;
    data = std::make_unique<float[]> (static_cast<size_t> (size));
}

void DelayLine::copyNewest (float* dest, int n) const noexcept
{
    n = std::clamp (n, 0, size);
    const int32_t start = (writeIndex - n) & mask;
    // With size 8, writeIndex 2 and n 5, start is 5: three samples come from 5 .. 7, then two from
    // 0 .. 1.
    const int32_t first = std::min (n, size - start);
    std::copy (data.get() + start, data.get() + start + first, dest);
    std::copy (data.get(), data.get() + (n - first), dest + first);
}

void DelayLine::pushSamplesFromLFQ (LFQ* queue) noexcept
{
    if (queue == nullptr)
        return;
    // Never take more than the line holds, so a too-small line cannot be overrun.
    const int32_t available = std::min (queue->numReady(), size);
    if (available <= 0)
        return;
    const int32_t first = std::min (size - writeIndex, available);
    queue->pop (data.get() + writeIndex, first);
    if (available > first)
        queue->pop (data.get(), available - first);
    writeIndex = (writeIndex + available) & mask;
}

void DelayLine::clear() noexcept
{
    std::fill (data.get(), data.get() + size, 0.0f);
    readIndex = 0;
    writeIndex = 0;
}
