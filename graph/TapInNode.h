#pragma once

#include "graph/TapNode.h"

#include <algorithm>
#include <cstdint>

namespace elem
{
// "tapIn": outputs, during each block, what the tapOut of the same "name" received in the block
// before; its own inputs are ignored. Silence without a name.
template <typename FloatType>
class TapInNode : public TapNode<FloatType>
{
public:
    TapInNode (int32_t nodeId, double sampleRate, int blockSize) : TapNode<FloatType> (nodeId, sampleRate, blockSize) {}

    ~TapInNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto const& tapBuffer = this->takeNewestTapBuffer();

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
};
} // namespace elem
