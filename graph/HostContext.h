#pragma once

#include <cstddef>

namespace elem
{
// What the audio callback hands the render loop once per block: the host's channels.
template <typename FloatType>
struct HostContext
{
    FloatType const* const* inputData = nullptr;
    std::size_t numInputChannels = 0;

    FloatType** outputData = nullptr;
    std::size_t numOutputChannels = 0;

    std::size_t numSamples = 0;

    // The processor's HostTransportInfo for this block.
    void* userData = nullptr;
};
} // namespace elem
