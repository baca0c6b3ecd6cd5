/*
 * Copies the first input to the output on the audio thread and sends one pair of extremes per
 * non-empty block through a queue to the message thread. There, processEvents turns the latest
 * pair into an event. The queue is the only state the two threads share here, with process as its
 * writer and processEvents as its reader.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "graph/GraphNode.h"
#include "graph/SingleWriterSingleReaderQueue.h"
#include "graph/Value.h"

namespace elem
{
// "meter": passes input 0 through and reports the minimum and maximum of the newest block as a
// "meter" event {"max", "min", "source"}.
template <typename FloatType>
class MeterNode : public GraphNode<FloatType>
{
public:
    MeterNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~MeterNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;

        if (ctx.numInputChannels == 0)
        {
            std::fill_n (out, numSamples, FloatType (0));
            return;
        }

        auto const* in = ctx.inputData[0];

        // The copy is skipped when input and output are the same memory.
        if (in != out)
            std::copy_n (in, numSamples, out);

        // An empty range has no element to dereference below, so no pair is sent for it.
        if (numSamples == 0)
            return;

        auto const [lo, hi] = std::minmax_element (in, in + numSamples);
        readouts.push (std::pair<float, float> (static_cast<float> (*lo), static_cast<float> (*hi))); // dropped when 31 wait
    }

    // Message thread.
    void processEvents (NodeEventCallback& eventHandler) override
    {
        std::pair<float, float> readout;
        bool any = false;

        // Drains the queue and keeps the last pair: if (-0.2, 0.5) and then (-0.1, 0.3) wait, the
        // event has max 0.3 and the 0.5 is not reported.
        for (std::pair<float, float> next; readouts.pop (next);)
        {
            readout = next;
            any = true;
        }

        if (! any)
            return;

        eventHandler ("meter", js::Object {
                                   { "max", js::Value (static_cast<double> (readout.second)) },
                                   { "min", js::Value (static_cast<double> (readout.first)) },
                                   { "source", this->getPropertyWithDefault ("name", js::Value()) },
                               });
    }

private:
    SingleWriterSingleReaderQueue<std::pair<float, float>> readouts { 32 };
};
} // namespace elem
