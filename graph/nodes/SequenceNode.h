#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/SeqProperties.h"
#include "graph/nodes/SignalRules.h"

namespace elem
{
// "seq": steps through the "seq" list, one element per increase of the trigger (input 0): each
// trigger takes the element at the step index and then advances it, wrapping with "loop". The
// output is the taken value gated by the trigger, or held with "hold". An increase of input 1
// moves the index to "offset".
template <typename FloatType>
class SequenceNode : public GraphNode<FloatType>
{
public:
    SequenceNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~SequenceNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "seq", "offset", "loop" and "hold": see detail::SeqProperties.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        auto const result = properties.setProperty (key, val);
        return result == Ok ? GraphNode<FloatType>::setProperty (key, val) : result;
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto const arrived = properties.takeList();
        auto const& activeList = properties.getList();

        if (arrived && ! activeList->empty())
        {
            stepIndex %= activeList->size();

            if (valueTaken)
                value = (*activeList)[stepIndex];
        }

        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1 || activeList == nullptr)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const holding = properties.holding();
        auto const looping = properties.looping();
        auto const& list = *activeList;
        auto const length = list.size();
        auto const* trigger = ctx.inputData[0];
        auto const* reset = ctx.numInputChannels > 1 ? ctx.inputData[1] : nullptr;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const r = reset != nullptr ? reset[i] : FloatType (0);

            if (detail::isIncrease (previousReset, r))
                stepIndex = properties.offset();

            previousReset = r;

            if (detail::isIncrease (previousTrigger, trigger[i]) && length > 0)
            {
                value = list[std::min<uint64_t> (stepIndex, length - 1)];
                valueTaken = true;

                if (++stepIndex >= length && looping)
                    stepIndex = 0;
            }

            previousTrigger = trigger[i];

            if (stepIndex < length)
                out[i] = (holding ? FloatType (1) : trigger[i]) * value;
            else
                out[i] = holding ? value : FloatType (0);
        }
    }

private:
    detail::SeqProperties<FloatType> properties;

    FloatType previousTrigger = 0;
    FloatType previousReset = 0;
    FloatType value = 0;
    uint64_t stepIndex = 0;
    bool valueTaken = false;
};
} // namespace elem
