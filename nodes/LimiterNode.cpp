#include "nodes/LimiterNode.h"

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float largest = std::numeric_limits<float>::max();

// exp(k) for a one-pole coefficient, kept in [0, 1]: a negative time (k > 0) or NaN follows at once.
float coefficientOf (float k) noexcept
{
    const float c = std::exp (k);
    return (c >= 0.0f && c <= 1.0f) ? c : 0.0f;
}

// Samples are kept finite between the stages (NaN reads as 0), so no stage multiplies 0 by infinity.
float finiteSample (float x) noexcept
{
    if (std::isnan (x))
        return 0.0f;
    return std::clamp (x, -largest, largest);
}
} // namespace

LimiterNode::LimiterNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize), sampleRate (fs)
{
    const float attackMs[numStages] = { 0.05f, 0.5f, 0.05f };
    const float releaseMs[numStages] = { 0.05f, 0.5f, 0.05f };
    for (int s = 0; s < numStages; ++s)
    {
        stages[static_cast<std::size_t> (s)].attackMs.store (attackMs[s]);
        stages[static_cast<std::size_t> (s)].releaseMs.store (releaseMs[s]);
        stages[static_cast<std::size_t> (s)].ratio.store (1.0f);
    }
}

LimiterNode::~LimiterNode() = default;

std::shared_ptr<elem::GraphNode<float>> LimiterNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<LimiterNode> (id, static_cast<float> (fs), blockSize);
}

int LimiterNode::setProperty (std::string const& key, elem::js::Value const& value)
{
    static const char* const keys[numStages][3] = {
        { "atk1", "rel1", "ratio1" }, { "atk2", "rel2", "ratio2" }, { "atk3", "rel3", "ratio3" }
    };
    for (int s = 0; s < numStages; ++s)
    {
        Stage& stage = stages[static_cast<std::size_t> (s)];
        std::atomic<float>* settings[3] = { &stage.attackMs, &stage.releaseMs, &stage.ratio };
        for (int k = 0; k < 3; ++k)
        {
            if (key != keys[s][k])
                continue;
            if (! value.isNumber())
                return 5;
            settings[k]->exchange (static_cast<float> (value.getNumber()));
        }
    }
    return elem::GraphNode<float>::setProperty (key, value);
}

void LimiterNode::process (elem::BlockContext<float> const& context)
{
    if (context.numOutputChannels == 0)
        return;
    const std::size_t n = context.numSamples;
    float* out = context.outputData[0];
    if (context.numInputChannels == 0)
    {
        std::fill_n (out, n, 0.0f);
        return;
    }
    const float* in = context.inputData[0];

    // Settings are read once per block.
    float attack[numStages], release[numStages], exponent[numStages];
    for (int s = 0; s < numStages; ++s)
    {
        const Stage& stage = stages[static_cast<std::size_t> (s)];
        const auto seconds = [] (float ms) { return static_cast<float> (static_cast<double> (ms) * 0.001); };
        attack[s] = coefficientOf (-1.0f / (seconds (stage.attackMs.load()) * sampleRate));
        release[s] = coefficientOf (-1.0f / (seconds (stage.releaseMs.load()) * sampleRate));
        // A ratio of 0 or below (or NaN) leaves the stage's level unchanged.
        const float ratio = stage.ratio.load();
        exponent[s] = ratio > 0.0f ? -(1.0f - 1.0f / ratio) : 0.0f;
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        float x = finiteSample (in[i]);
        for (int s = 0; s < numStages; ++s)
        {
            float& envelope = envelopes[static_cast<std::size_t> (s)];
            const float a = std::fabs (x);
            envelope = (envelope - a) * (a > envelope ? attack[s] : release[s]) + a;
            // At or below full scale the gain is exactly 1.
            if (envelope > 1.0f && exponent[s] != 0.0f)
                x = finiteSample (x * std::min (std::pow (envelope, exponent[s]), largest));
        }
        out[i] = softClip (x);
    }
}
