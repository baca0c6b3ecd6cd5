#include "nodes/DoNothingNode.h"

#include <algorithm>

DoNothingNode::DoNothingNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize)
{
}

std::shared_ptr<elem::GraphNode<float>> DoNothingNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<DoNothingNode> (id, static_cast<float> (fs), blockSize);
}

void DoNothingNode::process (elem::BlockContext<float> const& context)
{
    if (context.numOutputChannels == 0)
        return;
    float* out = context.outputData[0];
    const std::size_t n = context.numSamples;

    if (context.numInputChannels == 0)
        std::fill_n (out, n, 0.0f);
    else if (out != context.inputData[0])
        std::copy_n (context.inputData[0], n, out);
}
