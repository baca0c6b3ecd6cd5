#pragma once

#include "graph/GraphNode.h"

#include <memory>

// "corvaMixer": constant-power pan and gain of a stereo pair. Inputs: 0 left, 1 right,
// 2 pan (-1 .. +1), 3 gain (dB); outputs: left, right. Gains glide with a 20 ms one-pole.
class MixerNode : public elem::GraphNode<float>
{
public:
    MixerNode (elem::NodeId id, float sampleRate, int blockSize);

    // The "corvaMixer" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: the next block starts at its targets.
    void reset() override;

private:
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    bool jump = true;
    float coefficient;
};
