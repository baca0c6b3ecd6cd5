/*
 * Hands each block to passFirstInput and keeps no state of its own, so blocks are independent and
 * there is nothing to clear or configure.
 */
#include "nodes/DoNothingNode.h"

#include "nodes/BlockIO.h"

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
    passFirstInput (context);
}
