#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/GraphNode.h"
#include "graph/RefCountedPool.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/Handover.h"

namespace elem
{
// "delay": a delay line of "size" samples (the block size at creation) read at the fractional
// delay of input 0 with linear interpolation, the read value fed back with the gain of input 1
// (clamped to [-1, 1]) into input 2. A delay at or below epsilon passes input 2 through; a size
// of 0 passes it through always.
//
// A new size is a fresh zeroed buffer from the node's pool, handed to the audio thread through a
// queue; the newest queued buffer wins at the start of the next block.
template <typename FloatType>
class VariableDelayNode : public GraphNode<FloatType>
{
public:
    // The longest line "size" may ask for.
    static constexpr double maxSizeSeconds = 600.0;

    VariableDelayNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
        setProperty ("size", js::Value (blockSize));
    }

    ~VariableDelayNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "size" (samples) must be a number (else 5). A negative size throws std::length_error; one
    // that is not finite or longer than maxSizeSeconds gives 6. Nothing is queued or stored then.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "size")
        {
            if (! val.isNumber())
                return InvalidPropertyType;

            auto const size = std::trunc (val.getNumber());

            if (! std::isfinite (size))
                return InvalidPropertyValue;

            if (size < 0.0)
                throw std::length_error ("delay size below zero");

            if (size > maxSizeSeconds * this->getSampleRate())
                return InvalidPropertyValue;

            auto buffer = bufferPool.allocate();
            buffer->assign (static_cast<std::size_t> (size), FloatType (0));

            // A full queue drops the buffer: it stays in the pool.
            buffers.push (std::move (buffer));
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

        if (ctx.numInputChannels < 3)
        {
            std::fill_n (out, numSamples, FloatType (0));
            return;
        }

        auto const* delay = ctx.inputData[0];
        auto const* feedback = ctx.inputData[1];
        auto const* signal = ctx.inputData[2];
        auto const length = activeBuffer != nullptr ? static_cast<int64_t> (activeBuffer->size()) : int64_t { 0 };

        if (length == 0)
        {
            if (signal != out)
                std::copy_n (signal, numSamples, out);
            return;
        }

        auto* buf = activeBuffer->data();
        auto const maxDelay = static_cast<FloatType> (length);
        auto w = static_cast<int64_t> (writeIndex);

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            auto const d = std::clamp (delay[i], FloatType (0), maxDelay);
            FloatType y, written;

            if (d > std::numeric_limits<FloatType>::epsilon())
            {
                auto const r = static_cast<FloatType> (w + length) - d;
                auto const j = static_cast<int64_t> (r);
                auto const a = buf[j % length];
                auto const b = buf[(j + 1) % length];
                y = a + (b - a) * (r - std::floor (r));
                written = std::clamp (feedback[i], FloatType (-1), FloatType (1)) * y + signal[i];
            }
            else
            {
                y = signal[i];
                written = signal[i];
            }

            buf[w] = written;
            out[i] = y;

            if (++w == length)
                w = 0;
        }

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
    int32_t writeIndex = 0;
};
} // namespace elem
