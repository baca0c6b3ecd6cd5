#pragma once

#include "graph/GraphNode.h"

#include <memory>

// "corvaFma": a x b + c with a single rounding. Inputs: 0 a, 1 b, 2 c; output 0.
class FmaNode : public elem::GraphNode<float>
{
public:
    FmaNode (elem::NodeId id, float sampleRate, int blockSize);

    // The "corvaFma" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;
};
