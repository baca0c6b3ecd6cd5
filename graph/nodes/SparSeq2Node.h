#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RefCountedPool.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/Handover.h"
#include "graph/nodes/PropertyNumbers.h"
#include "graph/nodes/TruncatedProperty.h"

namespace elem
{
// "sparseq2": values at time positions; outputs the value of the last event at or before the
// time on input 0 (0 before the first), or with "interpolate" 1 a line towards the next event.
// The pair of events around the time is kept and looked up again only when the time leaves it,
// so the time may move freely in either direction.
//
// Sequences reach the audio thread pooled and queued; the newest wins.
template <typename FloatType>
class SparSeq2Node : public GraphNode<FloatType>
{
public:
    using TimeMap = std::map<double, float>;

    SparSeq2Node (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~SparSeq2Node() override = default;

    using GraphNode<FloatType>::setProperty;

    // "seq": an Array of Objects with number "value" and "time" (else 5; a malformed element
    // throws; a NaN time gives 6); "interpolate": a number, 6 beyond 32 bits. Nothing is handed
    // over or stored on an error.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "seq")
        {
            if (! val.isArray())
                return InvalidPropertyType;

            auto sequence = sequencePool.allocate();
            sequence->clear();

            for (auto const& element : val.getArray())
            {
                auto const& event = element.getObject();
                auto const value = event.at ("value").getNumber();
                auto const time = event.at ("time").getNumber();

                // NaN has no place in the order of times.
                if (std::isnan (time))
                {
                    sequence->clear();
                    return InvalidPropertyValue;
                }

                sequence->emplace (time, detail::toSample<float> (value));
            }

            sequences.push (std::move (sequence));
        }
        else if (key == "interpolate")
        {
            if (auto const result = detail::storeTruncated (val, interpolate); result != Ok)
                return result;
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto const interpolating = interpolate.load() == 1;

        // A new map forces a lookup; the kept pair pointed into the old one.
        if (sequences.take())
            pairValid = false;

        auto const& activeSequence = sequences.get();

        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1 || activeSequence == nullptr || activeSequence->empty())
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const& map = *activeSequence;

        if (! pairValid)
        {
            current = nextEvent = map.end();
            pairValid = true;
        }

        auto const* time = ctx.inputData[0];

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const t = static_cast<double> (time[i]);
            auto const hasCurrent = current != map.end();
            auto const hasNext = nextEvent != map.end();

            if ((hasCurrent && t <= current->first + tolerance) || (! hasCurrent && ! hasNext)
                || (hasNext && t >= nextEvent->first - tolerance) || std::isnan (t))
            {
                nextEvent = map.upper_bound (t);
                current = nextEvent == map.begin() ? map.end() : std::prev (nextEvent);
            }

            if (current == map.end())
                out[i] = FloatType (0);
            else if (nextEvent == map.end())
                out[i] = static_cast<FloatType> (current->second);
            else
            {
                auto const alpha = interpolating ? (t - current->first) / (nextEvent->first - current->first) : 0.0;
                auto const x0 = static_cast<FloatType> (current->second);
                auto const x1 = static_cast<FloatType> (nextEvent->second);
                out[i] = (x1 - x0) * static_cast<FloatType> (alpha) + x0;
            }
        }
    }

private:
    static constexpr double tolerance = 1e-9;

    RefCountedPool<TimeMap> sequencePool { 4 };
    Handover<std::shared_ptr<TimeMap>> sequences;
    TimeMap::const_iterator current;
    TimeMap::const_iterator nextEvent;
    bool pairValid = false;
    std::atomic<int32_t> interpolate { 0 };
};
} // namespace elem
