#include "nodes/MixerNode.h"

#include "nodes/BlockIO.h"
#include "nodes/dsp/FastMath.h"

#include <cmath>

namespace
{
constexpr float smoothingSeconds = 0.02f;
constexpr float fourRootTwo = 5.656854f;
} // namespace

MixerNode::MixerNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      coefficient (onePoleCoefficient (smoothingSeconds, fs))
{
}

std::shared_ptr<elem::GraphNode<float>> MixerNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<MixerNode> (id, static_cast<float> (fs), blockSize);
}

void MixerNode::reset()
{
    jump = true;
}

void MixerNode::process (elem::BlockContext<float> const& context)
{
    const std::size_t n = context.numSamples;
    if (! hasChannelLayout (context, 4, 2) || n == 0)
        return;

    const float* left = context.inputData[0];
    const float* right = context.inputData[1];
    const float* pan = context.inputData[2];
    const float* gain = context.inputData[3];
    float* outL = context.outputData[0];
    float* outR = context.outputData[1];

    const auto targets = [&] (std::size_t i, float& l, float& r) {
        const float q = 0.25f * pan[i];
        const float a = q + 0.75f;
        const float b = q + 0.25f;
        const float g = fastDbToGain (gain[i]);
        l = g * (a - a * a) * fourRootTwo;
        r = g * (b - b * b) * fourRootTwo;
    };

    if (jump)
    {
        targets (0, leftGain, rightGain);
        jump = false;
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        float lt, rt;
        targets (i, lt, rt);
        leftGain = (leftGain - lt) * coefficient + lt;
        rightGain = (rightGain - rt) * coefficient + rt;
        outL[i] = left[i] * leftGain;
        outR[i] = right[i] * rightGain;
    }

    // A pan that was not a number would otherwise hold the gains at NaN for good.
    if (! std::isfinite (leftGain) || ! std::isfinite (rightGain))
        jump = true;
}
