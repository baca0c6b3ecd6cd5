/*
 * Blends a dry and a wet signal and applies a gain, taking mix and gain targets from the first
 * sample of their inputs and easing towards them sample by sample. The eased values live on
 * between blocks, and reset() marks them unset so that the next block begins on its targets.
 */
#include "nodes/OutputNode.h"

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float smoothingSeconds = 0.02f;
}

OutputNode::OutputNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      coefficient (onePoleCoefficient (smoothingSeconds, fs))
{
}

std::shared_ptr<elem::GraphNode<float>> OutputNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<OutputNode> (id, static_cast<float> (fs), blockSize);
}

void OutputNode::reset()
{
    gain = unset;
    mix = unset;
}

void OutputNode::process (elem::BlockContext<float> const& context)
{
    const std::size_t n = context.numSamples;
    if (context.numOutputChannels == 0)
        return;
    float* out = context.outputData[0];

    if (context.numInputChannels != 4)
    {
        std::fill_n (out, n, 0.0f);
        return;
    }
    if (n == 0)
        return;

    const float* dry = context.inputData[0];
    const float* wet = context.inputData[1];
    const float mixTarget = context.inputData[2][0] / 200.0f;
    const float gainTarget = fastDbToGain (context.inputData[3][0]);

    // A negative value means unset, so the first block starts without a glide.
    if (gain < 0.0f || mix < 0.0f)
    {
        gain = gainTarget;
        mix = mixTarget;
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        gain = (gain - gainTarget) * coefficient + gainTarget;
        mix = (mix - mixTarget) * coefficient + mixTarget;
        const float a = mix + 0.5f;
        // Parabolic crossfade: 0 % gives dry 1 and wet 0, 50 % (mix 0.25) gives 0.75 of each, 100
        // % (mix 0.5) gives wet 1.
        out[i] = gain * 4.0f * ((mix - mix * mix) * wet[i] + (a - a * a) * dry[i]);
    }

    // A mix that was not a number would otherwise stay NaN for good.
    if (! std::isfinite (gain) || ! std::isfinite (mix))
        reset();
}
