#pragma once

#include "graph/GraphNode.h"

#include <memory>

// "corvaMidSide": stereo width. Inputs: 0 left, 1 right, 2 width (-1 mono, 0 unchanged,
// +1 side only); outputs: left, right. The width glides with a 20 ms one-pole.
class MidSideNode : public elem::GraphNode<float>
{
public:
    MidSideNode (elem::NodeId id, float sampleRate, int blockSize);

    // The "corvaMidSide" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: the width restarts at 0 and the next block starts at its target.
    void reset() override;

private:
    float width = 0.0f;
    bool jump = true;
    float coefficient;
};
