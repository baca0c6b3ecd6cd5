#include "nodes/HostSyncNode.h"

#include "graph/HostTransportInfo.h"
#include "nodes/dsp/SyncUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float syncThreshold = 0.5f;

// Keeps the phase in 0 .. 1 and lets it recover from a non-finite step.
float wrapPhase (float p) noexcept
{
    p = p - std::floor (p);
    return std::isfinite (p) ? p : 0.0f;
}
} // namespace

HostSyncNode::HostSyncNode (elem::NodeId id, double sampleRateIn, int blockSize, int32_t initialPhase,
                            float sampleRateFloat, Range freeRateIn, Range divisionIn)
    : elem::GraphNode<float> (id, sampleRateIn, blockSize),
      phase (static_cast<float> (initialPhase)),
      sampleRate (sampleRateFloat),
      freeRate (freeRateIn),
      division (divisionIn)
{
}

HostSyncNode::~HostSyncNode() = default;

std::shared_ptr<elem::GraphNode<float>> HostSyncNode::create (elem::NodeId id, double sampleRate, int blockSize)
{
    const auto sr = static_cast<float> (sampleRate);
    return std::make_shared<HostSyncNode> (id, static_cast<double> (sr), blockSize, 0, sr, freeRateRange,
                                           divisionRange);
}

float HostSyncNode::freeRateHz (float rate) noexcept
{
    const float low = freeRateRange[0], high = freeRateRange[1], step = freeRateRange[2];
    return std::round ((rate * rate * (high - low) + low) / step) * step;
}

void HostSyncNode::process (elem::BlockContext<float> const& context)
{
    if (context.numOutputChannels == 0)
        return;
    float* out = context.outputData[0];
    const auto numSamples = context.numSamples;

    if (context.numInputChannels < 2 || numSamples == 0)
    {
        std::fill (out, out + numSamples, 0.0f);
        return;
    }

    const float* sync = context.inputData[0];
    const float* rate = context.inputData[1];
    const auto* host = static_cast<const HostTransportInfo*> (context.userData);

    if (sync[0] > syncThreshold)
    {
        const float beat = syncUtils::beatLength (host, sampleRate);
        auto lengthOf = [&] (float r) { return syncUtils::divisionLength (syncUtils::hostSyncIndex (r), beat); };

        if (host != nullptr && host->isPlaying)
        {
            const float x = static_cast<float> (host->ppqPosition) / (lengthOf (rate[0]) / beat);
            phase = wrapPhase (x);
        }

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            out[i] = phase;
            phase = wrapPhase (phase + 1.0f / lengthOf (rate[i]));
        }
    }
    else
    {
        const float secondsPerSample = 1.0f / sampleRate;
        for (std::size_t i = 0; i < numSamples; ++i)
        {
            out[i] = phase;
            phase = wrapPhase (phase + freeRateHz (rate[i]) * secondsPerSample);
        }
    }
}
