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
#include "graph/nodes/ResourceHandover.h"
#include "graph/nodes/SamplePlayerProperties.h"
#include "graph/nodes/VariablePitchLerpReader.h"

namespace elem
{
// "sample": plays channel 0 of the buffer named by "path" with two crossfading voices. Every rise
// of input 0 starts a voice at the start offset; input 1 is the rate in buffer samples per output
// sample. "mode": "trigger" plays to the end of the region, "gate" fades out at a fall, "loop"
// wraps at the end of the region [startOffset, length - stopOffset).
template <typename FloatType, typename ReaderType = VariablePitchLerpReader<FloatType>>
class SampleNode : public GraphNode<FloatType>
{
public:
    SampleNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~SampleNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread.
    int setProperty (std::string const& key, js::Value const& value, SharedResourceMap& resources) override
    {
        if (key == "path")
        {
            if (auto const result = buffer.setPath (value, resources); result != Ok)
                return result;
        }
        else if (auto const result = player.setProperty (key, value); result != Ok)
            return result;

        return GraphNode<FloatType>::setProperty (key, value);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        takeNewBuffers();

        auto* out = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;

        if (ctx.numInputChannels == 0 || buffer.get() == nullptr)
        {
            std::fill_n (out, numSamples, FloatType (0));
            return;
        }

        auto const blockMode = player.getMode();
        auto const start = player.getStartOffset();
        auto const stop = player.getStopOffset();
        auto const loop = blockMode == loopMode;
        auto const* trigger = ctx.inputData[0];
        auto const* rates = ctx.numInputChannels >= 2 ? ctx.inputData[1] : nullptr;

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            auto const t = trigger[i];
            auto const d = t - previousTrigger;
            previousTrigger = t;
            auto const rate = rates != nullptr ? rates[i] : FloatType (1);

            if (d > 0)
            {
                voices[voiceCounter & 1].setTargetGain (FloatType (0));
                ++voiceCounter;
                auto& voice = voices[voiceCounter & 1];
                voice.setTargetGain (FloatType (1));
                voice.setPosition (static_cast<double> (static_cast<float> (start)));
            }
            else if (d < 0 && blockMode != triggerMode)
                voices[voiceCounter & 1].setTargetGain (FloatType (0));

            out[i] = voices[0].tick (start, stop, rate, loop) + voices[1].tick (start, stop, rate, loop);
        }
    }

    // Audio thread: both voices decay from where they are.
    void reset() override
    {
        for (auto& voice : voices)
            voice.setTargetGain (FloatType (0));
    }

private:
    static constexpr int32_t triggerMode = detail::SamplePlayerProperties::triggerMode;
    static constexpr int32_t loopMode = detail::SamplePlayerProperties::loopMode;

    // Audio thread: each new buffer silences both voices.
    void takeNewBuffers()
    {
        if (! buffer.take())
            return;

        auto const rate = static_cast<FloatType> (this->getSampleRate());

        for (auto& voice : voices)
            voice = ReaderType (buffer.get(), rate);
    }

    ResourceHandover buffer;
    FloatType previousTrigger = 0;
    std::array<ReaderType, 2> voices;
    uint64_t voiceCounter = 0;
    detail::SamplePlayerProperties player;
};
} // namespace elem
