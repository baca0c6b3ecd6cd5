#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

namespace elem
{
// A fixed ring that hands elements (shared pointers) from one writer thread to one reader thread
// without locks. One slot always stays empty, so capacity - 1 elements can wait at one time.
// push, pop and size take no lock and allocate nothing; the slots are allocated at construction.
template <typename T>
class SingleWriterSingleReaderQueue
{
public:
    // The capacity is rounded up to a power of two (at least 2).
    explicit SingleWriterSingleReaderQueue (std::size_t capacityToUse = 32)
        : capacity (std::bit_ceil (capacityToUse < 2 ? std::size_t { 2 } : capacityToUse)),
          slots (capacity),
          indexMask (capacity - 1)
    {
    }

    SingleWriterSingleReaderQueue (SingleWriterSingleReaderQueue const&) = delete;
    SingleWriterSingleReaderQueue& operator= (SingleWriterSingleReaderQueue const&) = delete;

    // Writer thread: queues the element, or returns false when the ring is full and leaves the
    // element with the caller.
    bool push (T&& element)
    {
        // Only this side writes writeIndex, so its own load needs no ordering.
        auto const w = writeIndex.load (std::memory_order_relaxed);
        auto const r = readIndex.load();
        auto const freeSlots = r > w ? r - w : capacity - (w - r);

        if (freeSlots <= 1)
            return false;

        slots[w] = std::move (element);
        writeIndex.store ((w + 1) & indexMask);
        return true;
    }

    // Writer thread: queues a copy.
    bool push (T const& element)
    {
        T copy (element);
        return push (std::move (copy));
    }

    // Reader thread: moves the oldest element into out and empties its slot; false (out unchanged)
    // when nothing waits.
    bool pop (T& out)
    {
        auto const r = readIndex.load (std::memory_order_relaxed);
        auto const w = writeIndex.load();
        auto const waiting = w > r ? w - r : (capacity - (r - w)) & indexMask;

        if (waiting == 0)
            return false;

        out = std::move (slots[r]);
        slots[r] = T {};
        readIndex.store ((r + 1) & indexMask);
        return true;
    }

    // The number of waiting elements: a lower bound on the reader's thread, an upper one on the writer's.
    std::size_t size() const
    {
        auto const w = writeIndex.load();
        auto const r = readIndex.load();
        return (w - r) & indexMask;
    }

    std::size_t getCapacity() const noexcept { return capacity; }

private:
    std::size_t capacity;
    alignas (64) std::atomic<std::size_t> readIndex { 0 };
    alignas (64) std::atomic<std::size_t> writeIndex { 0 };
    alignas (64) std::vector<T> slots;
    std::size_t indexMask;
};
} // namespace elem
