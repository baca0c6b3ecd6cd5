#pragma once

#include "graph/GraphNode.h"

#include <memory>

// "corvaDoNothing": a pass-through of input 0 to output 0 (silence without inputs).
class DoNothingNode : public elem::GraphNode<float>
{
public:
    DoNothingNode (elem::NodeId id, float sampleRate, int blockSize);

    // The "corvaDoNothing" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;
};
