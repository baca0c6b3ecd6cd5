#include "nodes/ChorusNode.h"

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float fixedSmoothingSeconds = 0.2f;
constexpr float percent = 0.01f;

// Round half away from zero, as the block-rate switches do; NaN counts as on.
inline bool switchIsOn (float x) noexcept
{
    if (std::isnan (x))
        return true;
    return std::trunc (x + std::copysign (0.49999997f, x)) != 0.0f;
}
} // namespace

ChorusNode::ChorusNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      controlCoefficient (std::exp (-1.0f / (fixedSmoothingSeconds * fs))),
      fixedCoefficient (std::exp (-1.0f / (fixedSmoothingSeconds * fs))),
      sampleRate (fs),
      network (std::make_unique<ReverbNetwork> (fs))
{
    smoothed[dispersionResonance] = 1.0f;
    reset();
}

ChorusNode::~ChorusNode() = default;

std::shared_ptr<elem::GraphNode<float>> ChorusNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<ChorusNode> (id, static_cast<float> (fs), blockSize);
}

void ChorusNode::reset()
{
    network->reset();
}

void ChorusNode::process (elem::BlockContext<float> const& context)
{
    const std::size_t n = context.numSamples;
    if (context.numInputChannels != numInputs)
    {
        for (std::size_t c = 0; c < context.numOutputChannels; ++c)
            std::fill_n (context.outputData[c], n, 0.0f);
        return;
    }
    if (n == 0)
        return;

    float const* const* in = context.inputData;

    // Rows in the order of the smoothed controls.
    const float nyquist = 0.5f * sampleRate;
    static constexpr int inputOf[numControls] = { 2, 5, 7, 8, 3, 4, 12, 10, 11 };
    static constexpr float scaleOf[numControls] = { 1.0f, percent, percent, percent, percent, percent, percent, 1.0f, percent };
    static constexpr bool fixedOf[numControls] = { true, false, false, false, false, false, true, false, true };
    const float hiOf[numControls] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, nyquist, 1.0f };

    // Controls are limited to their ranges (NaN to the low end), so no setting can make the
    // network's recursions grow.
    for (int k = 0; k < numControls; ++k)
        if (smoothed[k] < 0.0f)
            smoothed[k] = limitTo (in[inputOf[k]][0] * scaleOf[k], 0.0f, hiOf[k]);

    const bool dispersionOn = switchIsOn (in[9][0]);
    controlCoefficient = onePoleCoefficient (in[6][0] / 1000.0f, sampleRate);

    if (dispersionOn)
    {
        const float x = limitTo (static_cast<float> (static_cast<double> (in[5][0]) * 0.01), 0.0f, 1.0f);
        const float x2 = x * x;
        network->setDuckRelease ((1250.0f * x2 * x2 * x2 + 1250.0f) * 0.001f);
    }

    float coefficientOf[numControls];
    for (int k = 0; k < numControls; ++k)
        coefficientOf[k] = fixedOf[k] ? fixedCoefficient : controlCoefficient;

    float* outL = context.outputData[0];
    float* outR = context.numOutputChannels > 1 ? context.outputData[1] : nullptr;

    for (std::size_t i = 0; i < n; ++i)
    {
        for (int k = 0; k < numControls; ++k)
        {
            const float target = limitTo (in[inputOf[k]][i] * scaleOf[k], 0.0f, hiOf[k]);
            smoothed[k] = (smoothed[k] - target) * coefficientOf[k] + target;
        }

        const float len = smoothed[length];
        const float fb = smoothed[feedback];
        const float res = smoothed[dispersionResonance];
        const std::array<float, 2> dry { in[0][i], in[1][i] };

        // A sample that is not finite would stay in the feedback paths for good, and a huge one in
        // them and the level followers for seconds: the network gets silence instead.
        const std::array<float, 2> safe { withinLoopLimit (dry[0]), withinLoopLimit (dry[1]) };
        std::array<float, 2> wet = network->process (
            safe, len * len * len, smoothed[spread], smoothed[allpassAmount], 0.78f * fb + 0.1f,
            smoothed[modulation], smoothed[depth], 0.9f * fb, len, smoothed[spread], dispersionOn,
            smoothed[dispersionFrequency], 63.292892f * res * res * res + 0.70710677f);

        // A state that went out of range starts again from rest.
        if (! std::isfinite (wet[0] + wet[1]))
        {
            network->reset();
            wet = { 0.0f, 0.0f };
        }

        const float m = smoothed[mix];
        outL[i] = (wet[0] - dry[0]) * m + dry[0];
        if (outR != nullptr)
            outR[i] = (wet[1] - dry[1]) * m + dry[1];
    }
}
