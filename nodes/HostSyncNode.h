#pragma once

#include "graph/GraphNode.h"

#include <array>
#include <cstdint>
#include <memory>

// "corvaHostSync": a phase ramp 0 .. 1 that runs free or locked to the host's tempo and position.
// Inputs: 0 sync switch (on above 0.5, first sample of the block), 1 rate (0 .. 1).
// Output 0: the phase before each sample's increment. Fewer than two inputs give silence.
class HostSyncNode : public elem::GraphNode<float>
{
public:
    // low, high, step, default of a control range.
    using Range = std::array<float, 4>;
    // Free rate in Hz on a square law of the rate input.
    static constexpr Range freeRateRange { 0.1f, 10.0f, 0.01f, 0.5f };
    // Division index (rate 0 gives the highest, 64 beats).
    static constexpr Range divisionRange { 0.0f, 22.0f, 1.0f, 1.0f };

    HostSyncNode (elem::NodeId id, double sampleRate, int blockSize, int32_t initialPhase, float sampleRateFloat,
                  Range freeRate, Range division);
    ~HostSyncNode() override;

    // The "corvaHostSync" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Audio thread. The phase is kept across blocks and across reset.
    void process (elem::BlockContext<float> const& context) override;

    // Free rate in Hz of a rate value: the square law rounded to the step.
    static float freeRateHz (float rate) noexcept;

private:
    float phase;
    float sampleRate;
    Range freeRate;
    Range division;
};
