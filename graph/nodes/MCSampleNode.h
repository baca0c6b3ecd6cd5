/*
 * Turns trigger edges on the first input into voices that read a shared buffer and add themselves
 * into the outputs. On the message thread, setProperty passes a new path to the handover and
 * stores the rate atomically; on the audio thread, process first takes a waiting buffer, then
 * walks the trigger and renders up to each edge before changing a voice. The low bit of the voice
 * counter picks the newest voice, so the other one can fade out while it plays.
 */
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/SharedResourceMap.h"
#include "graph/Value.h"
#include "graph/nodes/MCVariablePitchReader.h"
#include "graph/nodes/ResourceHandover.h"
#include "graph/nodes/SamplePlayerProperties.h"

namespace elem
{
// "mc.sample": plays every channel of the buffer named by "path" into the output channel of the
// same index, at "playbackRate", with two voices crossfading over 4 ms. A rise of input 0 starts a
// voice; mode, offsets and loop are fixed for a voice when it starts. Renders whole segments
// between trigger changes.
template <typename FloatType>
class MCSampleNode : public GraphNode<FloatType>
{
public:
    MCSampleNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~MCSampleNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread.
    int setProperty (std::string const& key, js::Value const& value, SharedResourceMap& resources) override
    {
        if (key == "path")
        {
            if (auto const result = buffer.setPath (value, resources); result != Ok)
                return result;
        }
        else if (key == "playbackRate")
        {
            if (! value.isNumber())
                return InvalidPropertyType;

            playbackRate.store (value.getNumber());
        }
        else if (auto const result = player.setProperty (key, value); result != Ok)
            return result;

        // Reached only when the value was accepted, since a rejected one returns above and never
        // gets to the base class.
        return GraphNode<FloatType>::setProperty (key, value);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        takeNewBuffers();

        auto const numSamples = ctx.numSamples;

        // The voices add into the outputs, so these must start at zero; output channels beyond
        // those of the buffer stay silent.
        for (std::size_t c = 0; c < ctx.numOutputChannels; ++c)
            std::fill_n (ctx.outputData[c], numSamples, FloatType (0));

        // previousTrigger is not updated on this path: a trigger that already stands at 1 when the
        // first buffer arrives gives d = 1 - 0 and starts a voice.
        if (ctx.numInputChannels == 0 || buffer.get() == nullptr)
            return;

        auto const blockMode = player.getMode();
        auto const start = static_cast<double> (player.getStartOffset());
        auto const stop = static_cast<double> (player.getStopOffset());
        // Read once per block and passed to both voices, so a new rate also changes a voice that
        // is already sounding, unlike the offsets.
        auto const rate = playbackRate.load();
        auto const* trigger = ctx.inputData[0];
        std::size_t segmentStart = 0;

        auto render = [&] (std::size_t from, std::size_t to) {
            for (auto& voice : voices)
                voice.sumInto (ctx.outputData, ctx.numOutputChannels, from, to - from, rate);
        };

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            auto const t = trigger[i];
            auto const d = t - previousTrigger;
            previousTrigger = t;

            if (d > 0)
            {
                // The samples before the edge must be rendered with the old voice state. With a
                // single rise at sample 10 of 64, the segments are [0, 10) and [10, 64).
                render (segmentStart, i);
                // With the counter at 0, voice 0 fades out, the counter becomes 1 and voice 1
                // starts; the next rise swaps them back.
                voices[voiceCounter & 1].setTarget (FloatType (0));
                ++voiceCounter;
                voices[voiceCounter & 1].start (start, stop, blockMode == loopMode);
                segmentStart = i;
            }
            else if (d < 0 && blockMode != triggerMode)
            {
                // A fall leaves the counter alone, so the newest voice is the one released.
                render (segmentStart, i);
                voices[voiceCounter & 1].setTarget (FloatType (0));
                segmentStart = i;
            }
        }

        render (segmentStart, numSamples);
    }

    // Audio thread: both voices ramp down from where they are.
    void reset() override
    {
        for (auto& voice : voices)
            voice.setTarget (FloatType (0));
    }

private:
    static constexpr int32_t triggerMode = detail::SamplePlayerProperties::triggerMode;
    static constexpr int32_t loopMode = detail::SamplePlayerProperties::loopMode;

    // Audio thread: each new buffer silences both voices.
    void takeNewBuffers()
    {
        if (! buffer.take())
            return;

        // The fresh voices have zero gain, and previousTrigger is kept, so a trigger that is
        // merely held does not restart them.
        for (auto& voice : voices)
            voice = MCVariablePitchReader<FloatType> (buffer.get(), this->getSampleRate());
    }

    ResourceHandover buffer;
    FloatType previousTrigger = 0;
    uint64_t voiceCounter = 0;
    detail::SamplePlayerProperties player;
    std::atomic<double> playbackRate { 1.0 };
    std::array<MCVariablePitchReader<FloatType>, 2> voices;
};
} // namespace elem
