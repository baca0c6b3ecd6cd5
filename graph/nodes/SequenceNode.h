#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/GraphNode.h"
#include "graph/RefCountedPool.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/SingleWriterSingleReaderQueue.h"
#include "graph/Value.h"
#include "graph/nodes/PropertyNumbers.h"
#include "graph/nodes/SignalRules.h"

namespace elem
{
// "seq": steps through the "seq" list, one element per increase of the trigger (input 0): each
// trigger takes the element at the step index and then advances it, wrapping with "loop". The
// output is the taken value gated by the trigger, or held with "hold". An increase of input 1
// moves the index to "offset".
//
// A new list is built on the message thread from the node's pool and handed over through a queue;
// the newest wins at the start of the next block.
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

    // "seq": an Array of numbers (else 5; a non-number element throws and hands nothing over);
    // "offset": a number, 6 below 0 or beyond 64 bits; "loop", "hold": bools.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "seq")
        {
            if (! val.isArray())
                return InvalidPropertyType;

            auto const& elements = val.getArray();
            auto list = listPool.allocate();
            list->resize (elements.size());

            for (std::size_t i = 0; i < elements.size(); ++i)
                (*list)[i] = detail::toSample<FloatType> (elements[i].getNumber());

            // A full queue drops the list: it stays in the pool.
            listQueue.push (std::move (list));
        }
        else if (key == "offset")
        {
            if (! val.isNumber())
                return InvalidPropertyType;

            auto const offset = detail::truncateTo<uint64_t> (val.getNumber());

            if (! offset)
                return InvalidPropertyValue;

            offsetSteps.exchange (*offset);
        }
        else if (key == "loop" || key == "hold")
        {
            if (! val.isBool())
                return InvalidPropertyType;

            (key == "loop" ? loop : hold).exchange (val.getBool());
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        bool arrived = false;

        for (std::shared_ptr<std::vector<FloatType>> next; listQueue.pop (next);)
        {
            activeList = std::move (next);
            arrived = true;
        }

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

        auto const holding = hold.load();
        auto const looping = loop.load();
        auto const& list = *activeList;
        auto const length = list.size();
        auto const* trigger = ctx.inputData[0];
        auto const* reset = ctx.numInputChannels > 1 ? ctx.inputData[1] : nullptr;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const r = reset != nullptr ? reset[i] : FloatType (0);

            if (detail::isIncrease (previousReset, r))
                stepIndex = offsetSteps.load();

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
    RefCountedPool<std::vector<FloatType>> listPool { 4 };
    SingleWriterSingleReaderQueue<std::shared_ptr<std::vector<FloatType>>> listQueue { 32 };
    std::shared_ptr<std::vector<FloatType>> activeList;

    FloatType previousTrigger = 0;
    FloatType previousReset = 0;
    std::atomic<bool> hold { false };
    std::atomic<bool> loop { true };
    std::atomic<uint64_t> offsetSteps { 0 };
    FloatType value = 0;
    uint64_t stepIndex = 0;
    bool valueTaken = false;
};
} // namespace elem
