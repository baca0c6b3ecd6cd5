#pragma once

#include "graph/SharedResource.h"

#include <concepts>
#include <vector>

namespace elem
{
// The shared buffer: channels of equal length, each a contiguous vector of floats.
class AudioBufferResource final : public SharedResource
{
public:
    // numChannels channels of numSamples zeros.
    template <std::integral C, std::integral S>
    AudioBufferResource (C numChannels, S numSamples)
        : AudioBufferResource (Zeros {}, static_cast<std::size_t> (numChannels), static_cast<std::size_t> (numSamples))
    {
    }

    // One channel holding a copy of the samples.
    AudioBufferResource (float const* data, std::size_t numSamples);

    // Takes the channels as they are; they must have equal length.
    explicit AudioBufferResource (std::vector<std::vector<float>> channels);

    std::span<float> getChannelData (std::size_t channel) override;
    std::size_t numChannels() const override;
    std::size_t numSamples() const override;

private:
    struct Zeros
    {
    };

    AudioBufferResource (Zeros, std::size_t numChannels, std::size_t numSamples);

    std::vector<std::vector<float>> channels;
};
} // namespace elem
