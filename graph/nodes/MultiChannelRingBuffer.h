#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace elem
{
// A lock-free ring of several float channels from one writer (the audio thread) to one reader
// (the message thread). At most capacity - 1 samples per channel wait; a write that does not fit
// overruns, and the oldest samples are lost.
//
// The positions are running sample counts, each stored by its own side only: the reader finds an
// overrun from the write count, and a read that the writer overtook during its copy is refused, so
// a reader only ever returns samples that were written and not overwritten. Slots are relaxed
// atomics, which cost a plain load or store.
template <typename FloatType>
class MultiChannelRingBuffer
{
public:
    // Message thread: numChannels channels of capacity zeros; the capacity is rounded up to a
    // power of two (at least 2).
    MultiChannelRingBuffer (std::size_t numChannels, std::size_t capacityToUse)
        : capacity (std::bit_ceil (std::max<std::size_t> (capacityToUse, 2))),
          indexMask (capacity - 1)
    {
        channels.reserve (numChannels);

        for (std::size_t c = 0; c < numChannels; ++c)
            channels.emplace_back (capacity);
    }

    MultiChannelRingBuffer (MultiChannelRingBuffer const&) = delete;
    MultiChannelRingBuffer& operator= (MultiChannelRingBuffer const&) = delete;

    // Audio thread: appends samples [offset, offset + numSamples) of each source channel the ring
    // has. Of a write longer than capacity - 1 only the newest capacity - 1 samples are kept.
    void write (FloatType const* const* data, std::size_t numChannels, std::size_t numSamples, std::size_t offset)
    {
        if (numSamples > maxWaiting())
        {
            offset += numSamples - maxWaiting();
            numSamples = maxWaiting();
        }

        auto const w = writeCount.load (std::memory_order_relaxed);
        auto const end = w + numSamples;

        // Announce the slots about to change before changing them (see read).
        claimedCount.store (end, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        auto const m = std::min (numChannels, channels.size());

        for (std::size_t c = 0; c < m; ++c)
        {
            auto const* source = data[c] + offset;
            auto& slots = channels[c];

            for (std::size_t i = 0; i < numSamples; ++i)
                slots[(w + i) & indexMask].store (source[i], std::memory_order_relaxed);
        }

        writeCount.store (end, std::memory_order_release);
    }

    // Message thread: the number of samples per channel that wait.
    std::size_t numWaiting() const
    {
        auto const w = writeCount.load (std::memory_order_acquire);
        return static_cast<std::size_t> (w - oldestWaiting (w));
    }

    // Message thread: moves the oldest numSamples waiting samples of each destination channel the
    // ring has into the destinations. False, with nothing moved, when fewer wait, or when the
    // writer overwrote some of them during the copy (those are lost; a later read goes on after them).
    bool read (FloatType* const* destinations, std::size_t numChannels, std::size_t numSamples)
    {
        auto const w = writeCount.load (std::memory_order_acquire);
        auto const r = oldestWaiting (w);

        if (numSamples > w - r)
            return false;

        auto const m = std::min (numChannels, channels.size());

        for (std::size_t c = 0; c < m; ++c)
        {
            auto const& slots = channels[c];

            for (std::size_t i = 0; i < numSamples; ++i)
                destinations[c][i] = slots[(r + i) & indexMask].load (std::memory_order_relaxed);
        }

        // Slots the writer claimed before our loads may hold newer samples: refuse the read when
        // it reached back into any of them.
        std::atomic_thread_fence (std::memory_order_acquire);
        auto const claimed = claimedCount.load (std::memory_order_relaxed);

        if (claimed > capacity && r < claimed - capacity)
        {
            readCount.store (claimed - capacity + 1, std::memory_order_relaxed);
            return false;
        }

        readCount.store (r + numSamples, std::memory_order_relaxed);
        return true;
    }

    std::size_t getCapacity() const noexcept { return capacity; }
    std::size_t getNumChannels() const noexcept { return channels.size(); }

private:
    std::size_t maxWaiting() const noexcept { return capacity - 1; }

    // The count of the oldest sample still held, given the write count.
    uint64_t oldestWaiting (uint64_t w) const
    {
        auto const r = readCount.load (std::memory_order_relaxed);
        return w - r > maxWaiting() ? w - maxWaiting() : r;
    }

    std::size_t capacity;
    std::size_t indexMask;
    std::vector<std::vector<std::atomic<FloatType>>> channels;
    alignas (64) std::atomic<uint64_t> writeCount { 0 };
    std::atomic<uint64_t> claimedCount { 0 };
    alignas (64) std::atomic<uint64_t> readCount { 0 };
};
} // namespace elem
