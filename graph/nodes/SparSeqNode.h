#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "graph/GraphNode.h"
#include "graph/RefCountedPool.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/SingleWriterSingleReaderQueue.h"
#include "graph/Value.h"
#include "graph/nodes/PropertyNumbers.h"
#include "graph/nodes/SignalRules.h"
#include "graph/nodes/TruncatedProperty.h"

namespace elem
{
// "sparseq": values at integer tick positions. Each increase of the trigger (input 0) is a tick
// that advances the tick count by one (an increase of input 1 sets it to 0); the position is the
// tick count plus "offset", wrapped into the loop [start, end) when one is set, and the output is
// the value of the last event at or before the position, or with "interpolate" 1 a line towards
// the next event, spread over "tickInterval" seconds after each tick.
//
// Sequences and loop points are built on the message thread and handed over through one queue;
// with "follow", new loop points wait until the position reaches the end of the active loop.
//
// Positions are signed 32-bit and wrap around (two's complement) instead of overflowing.
template <typename FloatType>
class SparSeqNode : public GraphNode<FloatType>
{
public:
    using TickMap = std::map<int, float>;

    struct EmptyEvent
    {
    };

    struct NewSequenceEvent
    {
        std::shared_ptr<TickMap> sequence;
    };

    struct NewLoopPointsEvent
    {
        int32_t start;
        int32_t end;
    };

    using Event = std::variant<EmptyEvent, NewSequenceEvent, NewLoopPointsEvent>;

    SparSeqNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~SparSeqNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "seq": an Array of Objects with number "value" and "tickTime" (else 5; a malformed element
    // throws; a tick beyond 32 bits gives 6); "offset": a number, 6 below 0 or beyond 64 bits;
    // "loop": null, false or [start, end]; "follow": a bool; "interpolate": a number, 6 beyond
    // 32 bits; "tickInterval": seconds, 6 below 0. Nothing is handed over or stored on an error.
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
                auto const tick = detail::truncateTo<int32_t> (event.at ("tickTime").getNumber());

                if (! tick)
                {
                    sequence->clear();
                    return InvalidPropertyValue;
                }

                // The first of several events at one tick stays.
                sequence->emplace (*tick, detail::toSample<float> (value));
            }

            eventQueue.push (Event { NewSequenceEvent { std::move (sequence) } });
        }
        else if (key == "offset")
        {
            if (auto const result = detail::storeTruncated (val, offsetTicks); result != Ok)
                return result;
        }
        else if (key == "loop")
        {
            NewLoopPointsEvent points { -1, -1 };

            if (val.isArray())
            {
                auto const& bounds = val.getArray();
                auto const start = detail::truncateTo<int32_t> (bounds.at (0).getNumber());
                auto const end = detail::truncateTo<int32_t> (bounds.at (1).getNumber());

                if (! start || ! end)
                    return InvalidPropertyValue;

                points = { *start, *end };
            }
            else if (! val.isNull() && ! (val.isBool() && ! val.getBool()))
                return InvalidPropertyType;

            eventQueue.push (Event { points });
        }
        else if (key == "follow")
        {
            if (! val.isBool())
                return InvalidPropertyType;

            follow.exchange (val.getBool());
        }
        else if (key == "interpolate")
        {
            if (auto const result = detail::storeTruncated (val, interpolate); result != Ok)
                return result;
        }
        else if (key == "tickInterval")
        {
            if (! val.isNumber())
                return InvalidPropertyType;

            if (val.getNumber() < 0.0)
                return InvalidPropertyValue;

            tickIntervalSamples.exchange (val.getNumber() * this->getSampleRate());
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        offset = static_cast<int32_t> (static_cast<uint32_t> (offsetTicks.load()));
        auto const following = follow.load();
        auto const interpolating = interpolate.load() == 1;
        auto const interval = tickIntervalSamples.load();

        position = add (tickCount, offset);
        wrapIntoLoop();

        bool eventTaken = false;

        for (Event next; eventQueue.pop (next);)
        {
            eventTaken = true;

            if (auto* sequence = std::get_if<NewSequenceEvent> (&next))
                activeSequence = std::move (sequence->sequence);
            else if (auto* points = std::get_if<NewLoopPointsEvent> (&next))
            {
                pendingLoop = *points;
                loopPending = true;
            }
        }

        if (eventTaken && activeSequence != nullptr)
            current = lookup (position);

        if (loopPending && ! (loopIsSet() && following))
        {
            activeLoop = pendingLoop;
            loopPending = false;
            position = add (tickCount, offset);

            if (wraps (activeLoop, position))
                setPosition (activeLoop.start + remainder (position, activeLoop.end, activeLoop.end - activeLoop.start));
        }

        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1 || activeSequence == nullptr)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* trigger = ctx.inputData[0];
        auto const* reset = ctx.numInputChannels > 1 ? ctx.inputData[1] : nullptr;
        auto since = samplesSinceTick;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            ++since;

            auto const r = reset != nullptr ? reset[i] : FloatType (0);
            auto const triggered = detail::isIncrease (previousTrigger, trigger[i]);
            bool tick = false;

            if (detail::isIncrease (previousReset, r))
            {
                tickCount = 0;
                tick = triggered;
            }
            else if (triggered)
            {
                tickCount = add (tickCount, 1);
                tick = true;
            }

            previousTrigger = trigger[i];
            previousReset = r;

            if (tick)
            {
                position = add (tickCount, offset);
                wrapIntoLoop();
                current = lookup (position);
                since = 0;
            }

            out[i] = output (interpolating, interval, since);
        }

        samplesSinceTick = since;
    }

private:
    using LoopPoints = NewLoopPointsEvent;

    // Two's-complement sum and difference of 32-bit positions.
    static int32_t add (int32_t a, int32_t b) { return static_cast<int32_t> (static_cast<int64_t> (a) + b); }
    static int32_t sub (int32_t a, int32_t b) { return static_cast<int32_t> (static_cast<int64_t> (a) - b); }

    // (position - end) rem length, truncated toward zero; the operands are widened so no step
    // overflows.
    static int32_t remainder (int32_t pos, int32_t end, int64_t length)
    {
        return static_cast<int32_t> ((static_cast<int64_t> (pos) - end) % length);
    }

    static bool wraps (LoopPoints loop, int32_t pos)
    {
        return loop.start >= 0 && loop.end >= 0 && loop.end - loop.start > 0 && pos >= loop.end;
    }

    bool loopIsSet() const { return ! (activeLoop.start == -1 && activeLoop.end == -1); }

    void setPosition (int32_t newPosition)
    {
        position = newPosition;
        tickCount = sub (position, offset);
    }

    // The loop wrap at the end of the active loop, or the take-over of pending loop points there.
    void wrapIntoLoop()
    {
        if (! wraps (activeLoop, position))
            return;

        if (! loopPending)
        {
            setPosition (add (activeLoop.start, remainder (position, activeLoop.end, activeLoop.end - activeLoop.start)));
            return;
        }

        auto const oldEnd = activeLoop.end;
        activeLoop = pendingLoop;
        loopPending = false;

        auto const length = static_cast<int64_t> (activeLoop.end) - activeLoop.start;

        if (loopIsSet() && length != 0)
            setPosition (add (activeLoop.start, remainder (position, oldEnd, length)));
    }

    // The event with the greatest tick at or before the position; before every event, the first
    // one when it sits at tick 0.
    TickMap::const_iterator lookup (int32_t pos) const
    {
        auto const& map = *activeSequence;
        auto it = map.upper_bound (pos);

        if (it != map.begin())
            return std::prev (it);

        return ! map.empty() && map.begin()->first == 0 ? map.begin() : map.end();
    }

    FloatType output (bool interpolating, double interval, uint64_t since) const
    {
        auto const& map = *activeSequence;

        if (current == map.end())
            return FloatType (0);

        auto const next = std::next (current);

        if (! interpolating || next == map.end())
            return static_cast<FloatType> (current->second);

        auto const span = static_cast<double> (next->first) - static_cast<double> (current->first);
        auto frac = std::max (static_cast<double> (position) - static_cast<double> (current->first), 0.0) / span;

        if (interval > 0.0)
            frac += (std::min (static_cast<double> (since), interval) / interval) / span;

        auto const x0 = current->second;
        auto const step = next->second - x0;
        return detail::toSample<FloatType> (static_cast<double> (step) * frac + static_cast<double> (x0));
    }

    RefCountedPool<TickMap> sequencePool { 4 };
    SingleWriterSingleReaderQueue<Event> eventQueue { 32 };
    std::shared_ptr<TickMap> activeSequence;
    TickMap::const_iterator current;

    FloatType previousTrigger = 0;
    FloatType previousReset = 0;
    LoopPoints activeLoop { -1, -1 };
    LoopPoints pendingLoop { -1, -1 };
    bool loopPending = false;
    std::atomic<uint64_t> offsetTicks { 0 };
    std::atomic<bool> follow { false };
    int32_t tickCount = -1;
    uint64_t samplesSinceTick = 0;
    std::atomic<int32_t> interpolate { 0 };
    std::atomic<double> tickIntervalSamples { 0.0 };

    // The block's offset and the position of the last tick or block start.
    int32_t offset = 0;
    int32_t position = -1;
};
} // namespace elem
