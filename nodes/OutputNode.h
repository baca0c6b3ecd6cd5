#pragma once

#include "graph/GraphNode.h"

#include <memory>

// "corvaOutput": the dry/wet blend and output gain. Inputs: 0 dry, 1 wet, 2 mix (%), 3 gain (dB);
// output 0. Mix and gain are taken once per block and glide with a 20 ms one-pole.
class OutputNode : public elem::GraphNode<float>
{
public:
    OutputNode (elem::NodeId id, float sampleRate, int blockSize);

    // The "corvaOutput" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: the next block starts at its targets.
    void reset() override;

private:
    static constexpr float unset = -1.0f;

    float gain = unset;
    float mix = unset;
    float coefficient;
};
