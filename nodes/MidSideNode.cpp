#include "nodes/MidSideNode.h"

#include "nodes/BlockIO.h"
#include "nodes/dsp/FastMath.h"

#include <cmath>

namespace
{
constexpr float smoothingSeconds = 0.02f;
}

MidSideNode::MidSideNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      coefficient (onePoleCoefficient (smoothingSeconds, fs))
{
}

std::shared_ptr<elem::GraphNode<float>> MidSideNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<MidSideNode> (id, static_cast<float> (fs), blockSize);
}

void MidSideNode::reset()
{
    jump = true;
    width = 0.0f;
}

void MidSideNode::process (elem::BlockContext<float> const& context)
{
    const std::size_t n = context.numSamples;
    if (! hasChannelLayout (context, 3, 2) || n == 0)
        return;

    const float* left = context.inputData[0];
    const float* right = context.inputData[1];
    const float* target = context.inputData[2];
    float* outL = context.outputData[0];
    float* outR = context.outputData[1];

    if (jump)
    {
        jump = false;
        width = target[0];
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        width = (width - target[i]) * coefficient + target[i];
        float mid = left[i] + right[i];
        float side = left[i] - right[i];
        if (! (width > 0.0f))
            side *= width + 1.0f;
        else
            mid *= 1.0f - width;
        outL[i] = (mid + side) * 0.5f;
        outR[i] = (mid - side) * 0.5f;
    }

    // A width that was not a number would otherwise stay NaN for good.
    if (! std::isfinite (width))
        jump = true;
}
