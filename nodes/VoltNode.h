#pragma once

#include "graph/GraphNode.h"
#include "nodes/dsp/DelayLine.h"
#include "nodes/dsp/DistortionChain.h"
#include "nodes/dsp/EnvFollower.h"
#include "nodes/dsp/SimpleLimiter.h"

#include <cstdint>
#include <memory>

// "corvaVolt": valve saturation of one channel, with an optional pitched feedback mode in which
// two distortion chains feed delayed, limited copies of their outputs into each other.
// Twelve inputs: 0 signal, 1 drive (0..1), 2 character (0..1), 3 grit (0..1), 4 tone (%), 5 mid (%),
// 6 feedback mode (first sample, > 0.5 on), 7 feedback (0..0.1), 8 rotation (0..1),
// 9 frequency (Hz, the feedback delay is one period), 10 detune, 11 amount (%). One output.
class VoltNode : public elem::GraphNode<float>
{
public:
    static constexpr std::size_t numInputs = 12;

    VoltNode (elem::NodeId id, float sampleRate, int blockSize);
    ~VoltNode() override;

    // The "corvaVolt" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Message thread: stores every key; nothing reads them.
    int setProperty (std::string const& key, elem::js::Value const& value) override;

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: clears both chains, the rings, the feedback values and the envelopes; the
    // smoothed controls keep their values.
    void reset() override;

private:
    enum Control
    {
        drive,
        character,
        grit,
        tone,
        mid,
        feedback,
        rotation,
        frequency,
        detune,
        amount,
        numControls
    };

    void setCompressorVoicing (float characterAtBlockStart, bool feedbackMode) noexcept;
    // One sample through each of count (1 or 2) chains, less what its twin gives for silence while
    // they settle; all the chains of the sample run together.
    void processChains (DistortionChain* const* chains, DistortionChain* const* silents, const float* in, float* y,
                        int count, const DistortionChain::Coefficients& k) noexcept;
    DistortionChain::Controls chainControls() const noexcept;
    // The chains' coefficients of the smoothed controls, rebuilt only when one of those has moved.
    const DistortionChain::Coefficients& chainCoefficients() noexcept;
    float feedbackDelay() noexcept;

    float sampleRate;
    float smoothing;
    float smoothed[numControls];
    std::unique_ptr<DistortionChain> firstChain, secondChain;
    // The valves are biased: from rest, a chain gives a decaying offset for silence until its
    // output high-pass has settled. Twins that only ever hear silence follow the same path after
    // construction and reset, and their output is taken off, so silence gives exactly 0 from the
    // first sample. They run until they give exactly 0 for a whole block.
    std::unique_ptr<DistortionChain> firstSilent, secondSilent;
    bool settling = true;
    bool settledThisBlock = true;
    DelayLine firstRing, secondRing;
    EnvFollower feedbackEnvelope;
    SimpleLimiter firstLimiter, secondLimiter;
    float secondFeedback = 0.0f;
    float firstFeedback = 0.0f;
    EnvFollower inputEnvelope;
    float heldPeriod; // the feedback period (samples) of the last positive frequency
    // The smoothed drive, character, grit, tone and mid (bit patterns) the coefficients were made of.
    uint32_t coefficientKey[5] {};
    bool coefficientsMade = false;
    DistortionChain::Coefficients coefficients;
};
