#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace elem
{
// A named multichannel float buffer shared between the processor and the nodes
// (impulse responses, sample files, feedback taps). Always owned through shared pointers.
class SharedResource
{
public:
    virtual ~SharedResource() = default;

    // The samples of one channel; an empty view when the channel does not exist.
    // The floats are contiguous, so the audio thread can take a channel as pointer and length.
    virtual std::span<float> getChannelData (std::size_t channel) = 0;

    virtual std::size_t numChannels() const = 0;

    // Samples per channel; 0 without channels.
    virtual std::size_t numSamples() const = 0;
};

using SharedResourcePtr = std::shared_ptr<SharedResource>;
} // namespace elem
