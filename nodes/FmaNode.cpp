#include "nodes/FmaNode.h"

#include <algorithm>
#include <cmath>

FmaNode::FmaNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize)
{
}

std::shared_ptr<elem::GraphNode<float>> FmaNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<FmaNode> (id, static_cast<float> (fs), blockSize);
}

void FmaNode::process (elem::BlockContext<float> const& context)
{
    const std::size_t n = context.numSamples;
    if (context.numOutputChannels == 0)
        return;
    float* out = context.outputData[0];

    if (context.numInputChannels != 3)
    {
        std::fill_n (out, n, 0.0f);
        return;
    }

    const float* a = context.inputData[0];
    const float* b = context.inputData[1];
    const float* c = context.inputData[2];
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fma (a[i], b[i], c[i]);
}
