/*
 * Carries audio from the audio thread to the message thread in fixed-size chunks. process writes
 * each block into a ring buffer, and processEvents later takes at most one chunk per call out of
 * it and passes it to the callback. The checked properties stored by the base class set the
 * chunk's length and channel count; only processEvents reads them, so a change applies from the
 * next report and leaves the recording as it is.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/MultiChannelRingBuffer.h"

namespace elem
{
// "scope": passes input 0 through and records inputs 0 to 3; each timer tick with more than
// "size" samples waiting reports the oldest "size" samples of the first "channels" inputs as a
// "scope" event {"data": [Float32Array per channel], "source"}.
template <typename FloatType>
class ScopeNode : public GraphNode<FloatType>
{
public:
    static constexpr std::size_t maxChannels = 4;
    static constexpr double maxSize = 8192;

    ScopeNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
        setProperty ("channels", js::Value (1));
        setProperty ("size", js::Value (512));
    }

    ~ScopeNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread.
    int setProperty (std::string const& key, js::Value const& value) override
    {
        if (key == "channels" || key == "size")
        {
            if (! value.isNumber())
                return InvalidPropertyType;

            // Both ranges are written as positive tests, so NaN fails them and is refused.
            // Fractions pass and are truncated when read: 2.7 channels report 2.
            auto const x = value.getNumber();
            auto const inRange = key == "channels" ? x >= 0 && x <= double (maxChannels) : x >= 256 && x <= maxSize;

            if (! inRange)
                return InvalidPropertyValue;
        }
        else if (key == "name" && ! value.isString())
            return InvalidPropertyType;

        return GraphNode<FloatType>::setProperty (key, value);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels == 0)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        if (ctx.inputData[0] != out)
            std::copy_n (ctx.inputData[0], ctx.numSamples, out);

        // Inputs past the fourth are forwarded nowhere and not recorded, as the ring has four
        // channels.
        ring.write (ctx.inputData, std::min (ctx.numInputChannels, maxChannels), ctx.numSamples, 0);
    }

    // Message thread.
    void processEvents (NodeEventCallback& eventHandler) override
    {
        auto const size = static_cast<std::size_t> (this->getPropertyWithDefault ("size", 512.0));
        auto const channels = std::min (static_cast<std::size_t> (this->getPropertyWithDefault ("channels", 1.0)), maxChannels);

        // Strictly more than one chunk must wait: at size 512, 512 samples report nothing and 513
        // report 512, leaving one for a later tick.
        if (ring.numWaiting() <= size)
            return;

        js::Array data (channels, js::Value (js::Float32Array (size, 0.0f)));

        // The ring writes straight into the event's own arrays, so these pointers must be taken
        // before data is moved into the event.
        for (std::size_t c = 0; c < channels; ++c)
            destinations[c] = data[c].getFloat32Array().data();

        // A failed read sends no event, so zero-filled arrays are never reported.
        if (! ring.read (destinations.data(), channels, size))
            return;

        eventHandler ("scope", js::Object {
                                   { "data", js::Value (std::move (data)) },
                                   { "source", this->getPropertyWithDefault ("name", js::Value()) },
                               });
    }

private:
    // Room for more than the largest "size", so every allowed size can be reported.
    static constexpr std::size_t ringCapacity = 16384;

    std::array<FloatType*, 8> destinations {};
    MultiChannelRingBuffer<FloatType> ring { maxChannels, ringCapacity };
};
} // namespace elem
