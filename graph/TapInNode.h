#pragma once

#include "graph/GraphNode.h"
#include "graph/TapNodeDetail.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace elem
{
// "tapIn": outputs, during each block, what the tapOut of the same "name" received in the block
// before; its own inputs are ignored. Silence without a name.
template <typename FloatType>
class TapInNode : public GraphNode<FloatType>
{
public:
    TapInNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize),
          bufferQueue (detail::tapBufferQueueSize)
    {
    }

    ~TapInNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread: "name" (a string, else InvalidPropertyType) selects the tap buffer; a name
    // held by a resource that is not a tap buffer gives InvalidPropertyValue.
    int setProperty (std::string const& key, js::Value const& value, SharedResourceMap& resources) override
    {
        if (key == "name")
        {
            if (! value.isString())
                return InvalidPropertyType;

            if (auto const result = detail::queueTapBuffer (value.getString(), resources, this->getBlockSize(), bufferQueue);
                result != Ok)
                return result;
        }

        return GraphNode<FloatType>::setProperty (key, value);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        detail::takeNewestTapBuffer (bufferQueue, tapBuffer);

        auto* output = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;
        std::size_t copied = 0;

        if (tapBuffer != nullptr)
        {
            auto const samples = tapBuffer->getChannelData (0);
            copied = std::min (numSamples, samples.size());
            std::copy_n (samples.data(), copied, output);
        }

        std::fill (output + copied, output + numSamples, FloatType (0));
    }

private:
    detail::TapBufferQueue bufferQueue;
    SharedResourcePtr tapBuffer;
};
} // namespace elem
