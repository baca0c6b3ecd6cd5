#pragma once

#include "graph/TapNode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace elem
{
// "tapOut": passes its first input through and keeps a copy of the block, which the render loop
// copies into the tap buffer of its "name" after the whole block (publishTapBuffer); the tapIn
// of that name outputs it in the next block.
template <typename FloatType>
class TapOutNode : public TapNode<FloatType>
{
public:
    TapOutNode (int32_t nodeId, double sampleRate, int blockSize)
        : TapNode<FloatType> (nodeId, sampleRate, blockSize),
          blockBuffer (this->getBlockSize(), FloatType (0))
    {
    }

    ~TapOutNode() override = default;

    // Audio thread. Without an input, or for a block longer than the kept one, it outputs silence
    // and keeps the previous block.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* output = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;

        if (ctx.numInputChannels == 0 || numSamples > blockBuffer.size())
        {
            std::fill_n (output, numSamples, FloatType (0));
            return;
        }

        std::copy_n (ctx.inputData[0], numSamples, blockBuffer.begin());
        std::copy_n (ctx.inputData[0], numSamples, output);
    }

    // Audio thread, after every root of the block has rendered: copies the kept block into the
    // tap buffer, never past its end.
    void publishTapBuffer (std::size_t numSamples)
    {
        auto const& tapBuffer = this->takeNewestTapBuffer();

        if (tapBuffer == nullptr || numSamples == 0)
            return;

        auto const samples = tapBuffer->getChannelData (0);
        auto const count = std::min ({ numSamples, samples.size(), blockBuffer.size() });
        std::copy_n (blockBuffer.begin(), count, samples.begin());
    }

private:
    std::vector<FloatType> blockBuffer;
};
} // namespace elem
