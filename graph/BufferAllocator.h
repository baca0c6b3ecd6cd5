#pragma once

#include <cstddef>
#include <vector>

namespace elem
{
// Hands out the output buffers of a render sequence: blockSize samples each, carved from zeroed
// blocks of 32 buffers. Blocks are only appended and never move, so every pointer handed out stays
// valid for the allocator's lifetime; reset() hands out the same addresses again in the same order.
// Message thread only (the audio thread just uses the memory).
template <typename FloatType>
class BufferAllocator
{
public:
    static constexpr std::size_t buffersPerBlock = 32;

    explicit BufferAllocator (std::size_t samplesPerBuffer)
        : blockSize (samplesPerBuffer)
    {
        blocks.emplace_back (buffersPerBlock * blockSize, FloatType (0));
    }

    // The next buffer of blockSize samples; appends a zeroed block when every block is handed out.
    FloatType* next()
    {
        if (blockIndex >= blocks.size())
            blocks.emplace_back (buffersPerBlock * blockSize, FloatType (0));

        auto* buffer = blocks[blockIndex].data() + offset;
        offset += blockSize;

        if (offset >= blocks[blockIndex].size())
        {
            ++blockIndex;
            offset = 0;
        }

        return buffer;
    }

    // Starts handing out from the first buffer again; keeps (and does not clear) all memory.
    void reset()
    {
        blockIndex = 0;
        offset = 0;
    }

    std::size_t getBlockSize() const noexcept { return blockSize; }
    std::size_t getNumBlocks() const noexcept { return blocks.size(); }

private:
    std::vector<std::vector<FloatType>> blocks;
    std::size_t blockSize;
    std::size_t blockIndex = 0;
    std::size_t offset = 0;
};
} // namespace elem
