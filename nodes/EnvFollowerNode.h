#pragma once

#include "graph/GraphNode.h"
#include "nodes/dsp/EnvFollower.h"
#include "nodes/dsp/StateVariableFilter.h"

#include <memory>

// "corvaEnvFollower": the envelope of a band-limited audio signal, 0 .. amount / 100.
// Inputs: 0 audio, 1 attack (ms), 2 release (ms), 3 amount (%), 4 gain (dB), 5 high-pass cutoff
// (Hz, first sample of the block), 6 low-pass cutoff (Hz, first sample). Anything but exactly
// seven inputs gives silence.
class EnvFollowerNode : public elem::GraphNode<float>
{
public:
    static constexpr std::size_t numInputs = 7;

    EnvFollowerNode (elem::NodeId id, float sampleRate, int blockSize);
    ~EnvFollowerNode() override;

    // The "corvaEnvFollower" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: clears the envelope and both filters.
    void reset() override;

private:
    float sampleRate;
    std::unique_ptr<EnvFollower> envelope;
    std::unique_ptr<StateVariableFilter> highPass;
    std::unique_ptr<StateVariableFilter> lowPass;
};
