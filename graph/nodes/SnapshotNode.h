/*
 * Samples one signal at the edges of another and reports the result from the message thread.
 * process pushes a value into a queue at each edge, and processEvents empties the queue and sends
 * only the last value popped. Several edges between two calls therefore give a single event, and
 * none give no event.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "graph/GraphNode.h"
#include "graph/SingleWriterSingleReaderQueue.h"
#include "graph/Value.h"

namespace elem
{
// "snapshot": passes input 1 through and, at every rising edge of input 0 (from within 2^-23 of 0
// to above it), reports the value of input 1 as a "snapshot" event {"data", "source"}.
template <typename FloatType>
class SnapshotNode : public GraphNode<FloatType>
{
public:
    SnapshotNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~SnapshotNode() override = default;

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

        auto const* trigger = ctx.inputData[0];
        auto const* signal = ctx.inputData[1];

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            auto const t = trigger[i];
            auto const x = signal[i];

            // The trigger must come back to about zero before it can fire again: 0, 1, 0.5, 1
            // fires once, and a jump from -1 to 1 does not fire. The last trigger sample is a
            // member, so an edge between two blocks counts too.
            if (std::abs (previousTrigger) <= edgeEpsilon && t > edgeEpsilon)
                readouts.push (static_cast<float> (x)); // dropped when 31 wait

            previousTrigger = t;
            out[i] = x;
        }
    }

    // Message thread.
    void processEvents (NodeEventCallback& eventHandler) override
    {
        float readout = 0;
        bool any = false;

        // Popping until the queue is empty also frees its slots for the audio thread.
        for (float next; readouts.pop (next);)
        {
            readout = next;
            any = true;
        }

        if (any)
            eventHandler ("snapshot", js::Object {
                                          { "data", js::Value (static_cast<double> (readout)) },
                                          { "source", this->getPropertyWithDefault ("name", js::Value()) },
                                      });
    }

private:
    static constexpr FloatType edgeEpsilon = FloatType (1.0 / 8388608.0); // 2^-23

    SingleWriterSingleReaderQueue<float> readouts { 32 };
    FloatType previousTrigger = 0;
};
} // namespace elem
