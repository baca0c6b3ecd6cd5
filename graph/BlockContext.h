#pragma once

#include <cstddef>

namespace elem
{
// What a node's process() renders one block with; lives only for the call.
template <typename FloatType>
struct BlockContext
{
    // One pointer per input: the node's children in connection order, or the host's inputs
    // for a node without children.
    FloatType const* const* inputData = nullptr;
    std::size_t numInputChannels = 0;

    // One pointer per output channel of the node.
    FloatType** outputData = nullptr;
    std::size_t numOutputChannels = 0;

    std::size_t numSamples = 0;

    // The processor's HostTransportInfo for this block.
    void* userData = nullptr;

    // Whether the node's root was fading in when the render sequence was built; no node reads it.
    bool active = false;
};
} // namespace elem
