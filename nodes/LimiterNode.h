#pragma once

#include "graph/GraphNode.h"

#include <array>
#include <atomic>
#include <memory>

// "corvaLimiter": three compressor stages in series above a threshold of 1.0 (full scale), each
// with its own attack, release and ratio, then a rational soft clipper. Input 0 is the signal
// (further inputs are ignored); one output. Properties "atk1", "rel1", "ratio1" .. "ratio3"
// (times in ms).
class LimiterNode : public elem::GraphNode<float>
{
public:
    static constexpr int numStages = 3;

    LimiterNode (elem::NodeId id, float sampleRate, int blockSize);
    ~LimiterNode() override;

    // The "corvaLimiter" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Message thread. The nine stage settings take a number (else 5); every key is stored.
    int setProperty (std::string const& key, elem::js::Value const& value) override;

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

private:
    struct Stage
    {
        std::atomic<float> attackMs;
        std::atomic<float> releaseMs;
        std::atomic<float> ratio;
    };

    std::array<Stage, numStages> stages;
    std::array<float, numStages> envelopes {};
    float sampleRate;
};
