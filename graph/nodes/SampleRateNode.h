#pragma once

#include <algorithm>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// "sr": the node's sample rate on every sample; no input is read.
template <typename FloatType>
class SampleRateNode : public GraphNode<FloatType>
{
public:
    SampleRateNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~SampleRateNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        std::fill_n (ctx.outputData[0], ctx.numSamples, static_cast<FloatType> (this->getSampleRate()));
    }
};
} // namespace elem
