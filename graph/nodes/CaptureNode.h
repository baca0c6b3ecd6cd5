#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph/GraphNode.h"
#include "graph/Value.h"
#include "graph/nodes/MultiChannelRingBuffer.h"

namespace elem
{
namespace detail
{
    // The ring size of the capture nodes: about one second, a power of two.
    inline std::size_t captureRingCapacity (double sampleRate)
    {
        auto const rate = sampleRate >= 2.0 && sampleRate < 1.0e9 ? static_cast<std::size_t> (sampleRate) : std::size_t { 2 };
        return std::bit_ceil (rate);
    }
} // namespace detail

// "capture": passes input 1 through and records it wherever the gate (input 0) is not 0; when the
// gate falls, the recording so far is reported as a "capture" event {"data": Float32Array,
// "source"} at the next timer tick.
template <typename FloatType>
class CaptureNode : public GraphNode<FloatType>
{
public:
    CaptureNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize),
          ring (1, detail::captureRingCapacity (sampleRate))
    {
    }

    ~CaptureNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;

        if (ctx.numInputChannels < 2)
        {
            std::fill_n (out, numSamples, FloatType (0));
            return;
        }

        auto const* gate = ctx.inputData[0];
        auto const* signal = ctx.inputData[1];

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            auto const g = gate[i];
            auto const d = g - previousGate;
            previousGate = g;
            auto const x = signal[i];

            if (d < 0)
            {
                flushChunk();
                complete.store (true);
            }
            else if (chunkFill == chunkSize)
                flushChunk();

            if (g != FloatType (0))
                chunk[chunkFill++] = x;

            out[i] = x;
        }
    }

    // Message thread.
    void processEvents (NodeEventCallback& eventHandler) override
    {
        if (auto const n = ring.numWaiting(); n > 0)
        {
            auto const recorded = recording.size();
            recording.resize (recorded + n);
            auto* tail = recording.data() + recorded;

            if (! ring.read (&tail, 1, n))
            {
                recording.resize (recorded); // nothing that was not recorded stays in the recording
                return;
            }
        }

        if (complete.exchange (false))
        {
            eventHandler ("capture", js::Object {
                                         { "data", js::Value (js::Float32Array (recording.begin(), recording.end())) },
                                         { "source", this->getPropertyWithDefault ("name", js::Value()) },
                                     });
            recording.clear();
        }
    }

private:
    static constexpr std::size_t chunkSize = 128;

    // Audio thread.
    void flushChunk()
    {
        FloatType const* data = chunk.data();
        ring.write (&data, 1, chunkFill, 0);
        chunkFill = 0;
    }

    FloatType previousGate = 0;
    MultiChannelRingBuffer<FloatType> ring;
    std::array<FloatType, chunkSize> chunk {};
    std::size_t chunkFill = 0;
    std::vector<float> recording;
    std::atomic<bool> complete { false };
};
} // namespace elem
