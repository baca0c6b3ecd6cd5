#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

// Single-producer single-consumer ring of 128 records (127 usable). A full ring refuses a push
// rather than overwrite an unread record. Indices are published with release and read with
// acquire, after and before the slot is touched.
template <typename T>
class ObjectFIFO
{
public:
    static constexpr int32_t size = 128;
    static constexpr int32_t mask = size - 1;

    int32_t numReady() const noexcept
    {
        return (writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire)) & mask;
    }
    int32_t numFree() const noexcept { return size - 1 - numReady(); }
    bool isEmpty() const noexcept { return numReady() == 0; }

    // Producer. Copies the record in; false when the ring is full.
    bool push (const T& record)
    {
        const int32_t w = writeIndex.load (std::memory_order_relaxed);
        if (((w - readIndex.load (std::memory_order_acquire)) & mask) == mask)
            return false;
        slots[static_cast<size_t> (w)] = record;
        writeIndex.store ((w + 1) & mask, std::memory_order_release);
        return true;
    }

    // Consumer. Moves the oldest record out (the slot keeps no reference to it); false when empty.
    bool pop (T& record)
    {
        const int32_t r = readIndex.load (std::memory_order_relaxed);
        if (r == writeIndex.load (std::memory_order_acquire))
            return false;
        record = std::exchange (slots[static_cast<size_t> (r)], T {});
        readIndex.store ((r + 1) & mask, std::memory_order_release);
        return true;
    }

private:
    std::array<T, size> slots {};
    std::atomic<int32_t> readIndex { 0 };
    std::atomic<int32_t> writeIndex { 0 };
};
