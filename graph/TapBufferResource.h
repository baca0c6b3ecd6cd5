#pragma once

#include "graph/SharedResource.h"

#include <cstddef>
#include <vector>

namespace elem
{
// The shared buffer of a tapOut/tapIn pair: one channel of one block, zeros when created.
// A type of its own, so that a tap never writes into a resource someone else published under
// the same name (an impulse response, a sample file).
class TapBufferResource final : public SharedResource
{
public:
    explicit TapBufferResource (std::size_t numSamples);

    std::span<float> getChannelData (std::size_t channel) override;
    std::size_t numChannels() const override;
    std::size_t numSamples() const override;

private:
    std::vector<float> samples;
};
} // namespace elem
