#pragma once

#include <cstdint>
#include <memory>

#include "graph/GraphNode.h"

namespace elem::detail
{
// The factory of a built-in node type: makes a NodeType (node and reference count in one
// allocation) with the runtime's id, sample rate and block size. Message thread.
template <typename NodeType, typename FloatType = float>
struct GenericNodeFactory
{
    std::shared_ptr<GraphNode<FloatType>> operator() (int32_t nodeId, double sampleRate, int32_t blockSize) const
    {
        return std::make_shared<NodeType> (nodeId, sampleRate, blockSize);
    }
};
} // namespace elem::detail
