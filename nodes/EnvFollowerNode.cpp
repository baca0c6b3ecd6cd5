/*
 * Turns audio into a control signal that follows its level within a chosen frequency band. Each
 * sample runs through the high-pass, the low-pass, the gain and a rectifier, then into a one-pole
 * smoother with separate attack and release times. The envelope and the two filter states carry
 * over from block to block, and process checks them at the end of a block so that one bad value
 * cannot persist.
 */
#include "nodes/EnvFollowerNode.h"

#include "nodes/BlockIO.h"
#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// Butterworth Q in single precision.
constexpr double filterQ = static_cast<double> (0.70710677f);
constexpr float msToSeconds = 0.001f;

// A cutoff below 0 (or a NaN) would make the filter unstable; it is taken as 0.
double safeCutoff (float hz) noexcept
{
    // NaN fails this comparison too, so it takes the 0 branch without a test of its own.
    return hz > 0.0f ? static_cast<double> (hz) : 0.0;
}

bool isFinite (const StateVariableFilter& f) noexcept
{
    return std::isfinite (f.ic1eq) && std::isfinite (f.ic2eq);
}
} // namespace

EnvFollowerNode::EnvFollowerNode (elem::NodeId id, float sampleRateIn, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (sampleRateIn), blockSize),
      sampleRate (sampleRateIn),
      envelope (std::make_unique<EnvFollower> (sampleRateIn)),
      highPass (std::make_unique<StateVariableFilter> (sampleRateIn)),
      lowPass (std::make_unique<StateVariableFilter> (sampleRateIn))
{
}

EnvFollowerNode::~EnvFollowerNode() = default;

std::shared_ptr<elem::GraphNode<float>> EnvFollowerNode::create (elem::NodeId id, double sampleRate, int blockSize)
{
    return std::make_shared<EnvFollowerNode> (id, static_cast<float> (sampleRate), blockSize);
}

void EnvFollowerNode::process (elem::BlockContext<float> const& context)
{
    if (! hasInputsForFirstOutput (context, numInputs))
        return;
    float* out = context.outputData[0];
    const auto numSamples = context.numSamples;

    const float* audio = context.inputData[0];
    const float* attack = context.inputData[1];
    const float* release = context.inputData[2];
    const float* amount = context.inputData[3];
    const float* gainDb = context.inputData[4];

    highPass->updateCoeffs (StateVariableFilter::highPass, safeCutoff (context.inputData[5][0]), filterQ, 0.0);
    lowPass->updateCoeffs (StateVariableFilter::lowPass, safeCutoff (context.inputData[6][0]), filterQ, 0.0);

    // The loop works on a local copy; the stored envelope is written once, after the check for
    // finite values.
    float env = envelope->value;
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const double x = static_cast<double> (audio[i]);
        const auto hs = highPass->tick (x);
        const auto h = static_cast<float> (highPass->output (StateVariableFilter::highPass, x, hs));
        const auto ls = lowPass->tick (static_cast<double> (h));
        const auto l = static_cast<float> (ls.low);

        // The gain comes before detection, so it also decides between attack and release: +6 dB
        // lifts a filtered sample of 0.25 to about 0.5.
        const float level = std::fabs (fastDbToGain (gainDb[i]) * l);
        const float timeMs = level > env ? attack[i] : release[i];
        // Attack and release are signals that may change at any sample, so the coefficient cannot
        // be computed once per block.
        const float c = onePoleCoefficient (timeMs * msToSeconds, sampleRate);
        env = (env - level) * c + level;

        // Only the output is limited to 1, not the envelope: with an amount of 80, an envelope of
        // 0.5 gives 0.4 and one of 2.5 gives 0.8. After a loud passage the output therefore stays
        // at its maximum until the envelope has fallen below 1.
        out[i] = static_cast<float> (static_cast<double> (std::min (env, 1.0f) * amount[i]) * 0.01);
    }

    // Non-finite input or controls must not stick: start again from silence.
    envelope->value = std::isfinite (env) ? env : 0.0f;
    // The filters are recursive, so a NaN in their state would return with each later sample. They
    // are checked apart, so a filter that is still finite keeps its signal.
    if (! isFinite (*highPass))
        highPass->reset();
    if (! isFinite (*lowPass))
        lowPass->reset();
}

void EnvFollowerNode::reset()
{
    envelope->reset();
    highPass->reset();
    lowPass->reset();
}
