/*
 * Moves floats between one producer and one consumer through a power-of-two ring with two atomic
 * indexes. The producer alone stores writeIndex and the consumer alone stores readIndex; each
 * publishes its index only after its copying is done.
 */
#include "nodes/dsp/LFQ.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace
{
constexpr int maxCapacity = 1 << 30;
}

LFQ::LFQ (int capacity)
{
    // The limit keeps size at 2^30 or less, so the sum of an index and a count still fits in
    // int32_t.
    if (capacity > maxCapacity - 1)
        throw std::length_error ("LFQ capacity too large");
    // The extra 1 pays for the slot that stays empty: 511 gives 512, while 512 gives 1024. A
    // capacity of 0 or less gives size 1, a queue that holds nothing.
    size = static_cast<int32_t> (std::bit_ceil (static_cast<uint32_t> (std::max (capacity, 0)) + 1u));
    mask = size - 1;
    data = std::make_unique_for_overwrite<float[]> (static_cast<size_t> (size));
}

int32_t LFQ::numReady() const
{
    const int32_t w = writeIndex.load (std::memory_order_acquire);
    const int32_t r = readIndex.load (std::memory_order_acquire);
    // With size 8, read index 6 and write index 2, the wrapped case gives 2 - 6 + 8 = 4 samples
    // ready.
    return w >= r ? w - r : w - r + size;
}

int32_t LFQ::numFree() const
{
    return size - 1 - numReady();
}

bool LFQ::push (const float* src, int n)
{
    if (n < 1 || n > numFree())
        return false;
    const int32_t w = writeIndex.load (std::memory_order_relaxed);
    // The run is split at the end of the ring: size 8, w = 6 and n = 5 put 2 samples at 6 and 7
    // and 3 at 0 to 2, and the index becomes 11 & 7 = 3.
    const int32_t first = std::min (n, size - w);
    std::copy (src, src + first, data.get() + w);
    std::copy (src + first, src + n, data.get());
    // The release store pairs with the acquire load in numReady(), so a consumer that sees the new
    // index also sees the samples.
    writeIndex.store ((w + n) & mask, std::memory_order_release);
    return true;
}

bool LFQ::pushValue (float value, int n)
{
    if (n < 1 || n > numFree())
        return false;
    const int32_t w = writeIndex.load (std::memory_order_relaxed);
    const int32_t first = std::min (n, size - w);
    std::fill (data.get() + w, data.get() + w + first, value);
    std::fill (data.get(), data.get() + (n - first), value);
    writeIndex.store ((w + n) & mask, std::memory_order_release);
    return true;
}

namespace
{
// __restrict promises that dest does not overlap the ring. Unity gain skips the multiplication.
void popRun (float* __restrict dest, const float* __restrict src, int n, bool accumulate, float gain)
{
    if (accumulate)
    {
        if (gain == 1.0f)
            for (int k = 0; k < n; ++k)
                dest[k] += src[k];
        else
            for (int k = 0; k < n; ++k)
                dest[k] += src[k] * gain;
    }
    else
    {
        if (gain == 1.0f)
            std::copy (src, src + n, dest);
        else
            for (int k = 0; k < n; ++k)
                dest[k] = src[k] * gain;
    }
}
} // namespace

bool LFQ::pop (float* dest, int n, bool accumulate, float gain)
{
    if (n < 1 || n > numReady())
        return false;
    const int32_t r = readIndex.load (std::memory_order_relaxed);
    const int32_t first = std::min (n, size - r);
    popRun (dest, data.get() + r, first, accumulate, gain);
    popRun (dest + first, data.get(), n - first, accumulate, gain);
    // Storing the index last keeps the producer from overwriting slots that are still being read.
    readIndex.store ((r + n) & mask, std::memory_order_release);
    return true;
}

void LFQ::clear()
{
    // The read index catches up with the write index instead of both going to 0, because
    // writeIndex belongs to the producer.
    readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release);
}
