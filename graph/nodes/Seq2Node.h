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
// "seq2": outputs the "seq" element at the count of trigger increases (input 0) since the last
// reset (an increase of input 1) plus "offset", wrapping with "loop"; gated by the trigger or
// held with "hold". The list is read on every sample, so a new one changes only the values.
//
// Lists reach the audio thread as for "seq": pooled, queued, the newest wins.
template <typename FloatType>
class Seq2Node : public GraphNode<FloatType>
{
public:
    Seq2Node (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~Seq2Node() override = default;

    using GraphNode<FloatType>::setProperty;

    // The properties of "seq": see detail::SeqProperties.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        auto const result = properties.setProperty (key, val);
        return result == Ok ? GraphNode<FloatType>::setProperty (key, val) : result;
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        properties.takeList();
        auto const& activeList = properties.getList();

        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1 || activeList == nullptr)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const holding = properties.holding();
        auto const looping = properties.looping();
        auto const offset = properties.offset();
        auto const& list = *activeList;
        auto const length = list.size();
        auto const* trigger = ctx.inputData[0];
        auto const* reset = ctx.numInputChannels > 1 ? ctx.inputData[1] : nullptr;
        auto counter = steps;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const r = reset != nullptr ? reset[i] : FloatType (0);

            if (detail::isIncrease (previousTrigger, trigger[i]))
                ++counter;

            if (detail::isIncrease (previousReset, r))
                counter = 0;

            previousTrigger = trigger[i];
            previousReset = r;

            // Unsigned, so a huge offset wraps instead of overflowing; an empty list gives 0.
            auto const p = counter + offset;
            FloatType v = 0;

            if (length == 0)
                v = FloatType (0);
            else if (looping)
                v = list[p % length];
            else if (p < length)
                v = list[p];
            else if (holding)
                v = list[length - 1];

            out[i] = (holding ? FloatType (1) : trigger[i]) * v;
        }

        steps = counter;
    }

private:
    detail::SeqProperties<FloatType> properties;

    FloatType previousTrigger = 0;
    FloatType previousReset = 0;
    uint64_t steps = 0;
};
} // namespace elem
