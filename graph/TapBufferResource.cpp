/*
 * Backs the single channel with a vector that no method resizes, so its spans stay valid while the
 * object lives.
 */
#include "graph/TapBufferResource.h"

namespace elem
{
TapBufferResource::TapBufferResource (std::size_t numSamplesToUse)
    : samples (numSamplesToUse, 0.0f)
{
}

std::span<float> TapBufferResource::getChannelData (std::size_t channel)
{
    if (channel != 0)
        return {};

    return samples;
}

std::size_t TapBufferResource::numChannels() const
{
    return 1;
}

std::size_t TapBufferResource::numSamples() const
{
    return samples.size();
}
} // namespace elem
