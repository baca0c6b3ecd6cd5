#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/GraphNode.h"
#include "graph/RefCountedPool.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/Handover.h"
#include "graph/nodes/PropertyNumbers.h"

namespace elem
{
// "sdelay": input 0 delayed by a whole number of samples, "size" (one block at creation). The
// line is a power-of-two ring of at least block size + size samples, handed to the audio thread
// through a queue like "delay"; a new line starts from silence.
template <typename FloatType>
class SampleDelayNode : public GraphNode<FloatType>
{
public:
    // The longest ring: block size + size beyond this gives 6.
    static constexpr int64_t maxLengthSamples = int64_t { 1 } << 30;

    SampleDelayNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize),
          nodeBlockSize (blockSize)
    {
        setProperty ("size", js::Value (blockSize));
    }

    ~SampleDelayNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "size" (samples) must be a number (else 5); a size that does not truncate to a 32-bit
    // integer, or a ring longer than maxLengthSamples, gives 6 and changes nothing.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "size")
        {
            if (! val.isNumber())
                return InvalidPropertyType;

            auto const size = detail::truncateTo<int32_t> (val.getNumber());

            if (! size)
                return InvalidPropertyValue;

            auto const total = static_cast<int64_t> (nodeBlockSize) + *size;

            if (total > maxLengthSamples)
                return InvalidPropertyValue;

            // No room at all gives an empty ring (silence); a negative total a ring of one.
            auto const length = total == 0 ? std::size_t { 0 } : std::bit_ceil (static_cast<std::size_t> (std::max<int64_t> (total, 1)));

            auto buffer = bufferPool.allocate();
            buffer->assign (length, FloatType (0));
            buffers.push (std::move (buffer));
            delaySamples.exchange (*size);
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        if (buffers.take())
            writeIndex = 0;

        auto const& activeBuffer = buffers.get();

        auto* out = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;

        if (ctx.numInputChannels < 1 || activeBuffer == nullptr || activeBuffer->empty())
        {
            std::fill_n (out, numSamples, FloatType (0));
            return;
        }

        auto* buf = activeBuffer->data();
        auto const length = activeBuffer->size();
        auto const mask = length - 1;
        auto const delay = delaySamples.load();
        auto const* in = ctx.inputData[0];
        auto const start = static_cast<std::size_t> (writeIndex);
        auto w = start;

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            buf[w] = in[i];
            w = (w + 1) & mask;
        }

        // Unsigned wrap-around is the modulo of the power-of-two ring, also for a negative delay.
        auto const readStart = start + length - static_cast<std::size_t> (static_cast<int64_t> (delay));

        for (std::size_t i = 0; i < numSamples; ++i)
            out[i] = buf[(readStart + i) & mask];

        writeIndex = static_cast<int32_t> (w);
    }

    // Audio thread: the line falls silent; its length stays.
    void reset() override
    {
        if (auto const& buffer = buffers.get(); buffer != nullptr)
            std::fill (buffer->begin(), buffer->end(), FloatType (0));
        writeIndex = 0;
    }

private:
    RefCountedPool<std::vector<FloatType>> bufferPool { 4 };
    Handover<std::shared_ptr<std::vector<FloatType>>> buffers;
    std::atomic<int32_t> delaySamples { 0 };
    int32_t writeIndex = 0;
    int32_t nodeBlockSize;
};
} // namespace elem
