/*
 * Keeps one vector per channel and lends out spans onto that storage, so writes through a span
 * change the buffer.
 */
#include "graph/AudioBufferResource.h"

namespace elem
{
// The tag stops the public integer template from delegating to itself.
AudioBufferResource::AudioBufferResource (Zeros, std::size_t numChannels, std::size_t numSamples)
    : channels (numChannels, std::vector<float> (numSamples, 0.0f))
{
}

AudioBufferResource::AudioBufferResource (float const* data, std::size_t numSamples)
    : channels (1, std::vector<float> (data, data + numSamples))
{
}

AudioBufferResource::AudioBufferResource (std::vector<std::vector<float>> channelsToUse)
    : channels (std::move (channelsToUse))
{
}

std::span<float> AudioBufferResource::getChannelData (std::size_t channel)
{
    // With 2 channels, index 2 gives an empty span.
    if (channel >= channels.size())
        return {};

    return channels[channel];
}

std::size_t AudioBufferResource::numChannels() const
{
    return channels.size();
}

std::size_t AudioBufferResource::numSamples() const
{
    // The first channel's length speaks for the others only while all are equal.
    return channels.empty() ? 0 : channels.front().size();
}
} // namespace elem
