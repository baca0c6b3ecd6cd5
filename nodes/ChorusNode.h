#pragma once

#include "graph/GraphNode.h"
#include "nodes/ReverbNetwork.h"

#include <cstdint>
#include <memory>

// "corvaChorus": stereo modulation and diffusion. Thirteen inputs (left, right and eleven control
// signals), two outputs: the dry input blended with the output of a ReverbNetwork.
// Inputs: 0 left, 1 right, 2 all-pass amount (0..1), 3 spread (%), 4 feedback (%), 5 length (%),
// 6 control smoothing time (ms), 7 modulation (%), 8 depth (%), 9 dispersion switch,
// 10 dispersion frequency (Hz), 11 dispersion resonance (%), 12 mix (%).
class ChorusNode : public elem::GraphNode<float>
{
public:
    static constexpr std::size_t numInputs = 13;

    ChorusNode (elem::NodeId id, float sampleRate, int blockSize);
    ~ChorusNode() override;

    // The "corvaChorus" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: clears the network; the smoothed controls keep their values.
    void reset() override;

private:
    enum Control
    {
        allpassAmount,
        length,
        modulation,
        depth,
        spread,
        feedback,
        mix,
        dispersionFrequency,
        dispersionResonance,
        numControls
    };

    float controlCoefficient;
    float smoothed[numControls] {};
    float fixedCoefficient;
    float sampleRate;
    std::unique_ptr<ReverbNetwork> network;
};
