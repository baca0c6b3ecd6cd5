#pragma once

#include "graph/BufferAllocator.h"
#include "graph/GraphNode.h"
#include "graph/HostContext.h"
#include "graph/RootNode.h"
#include "graph/TapOutNode.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace elem
{
// An input of a node: the child it reads and the child's output channel.
struct InletConnection
{
    int32_t source = 0;
    int64_t channel = 0;
};

// An edge that reads a node: the parent and the node's output channel it reads.
struct OutletConnection
{
    int32_t destination = 0;
    int64_t channel = 0;
};

// Output buffers of a render sequence, by (node id, output channel).
using BufferMapKey = std::pair<int32_t, std::size_t>;

struct BufferMapKeyHash
{
    std::size_t operator() (BufferMapKey const& key) const noexcept
    {
        auto const s = static_cast<uint64_t> (static_cast<int64_t> (key.first));
        return static_cast<std::size_t> (s ^ (static_cast<uint64_t> (key.second) + 0x9e3779b9ull + (s << 6) + (s >> 2)));
    }
};

template <typename FloatType>
using BufferMap = std::unordered_map<BufferMapKey, FloatType*, BufferMapKeyHash>;

// One prepared call of a node's process with its fixed buffers. Audio thread.
template <typename FloatType>
using RenderStep = std::function<void (HostContext<FloatType>&)>;

// The steps of one root: every node of its chain that no earlier root renders, children first and
// the root last, each bound to its buffers. Built on the message thread, rendered on the audio thread.
template <typename FloatType>
struct RootRenderSequence
{
    RootRenderSequence (std::shared_ptr<RootNode<FloatType>> rootNode, BufferMap<FloatType>& map)
        : root (std::move (rootNode)), bufferMap (map)
    {
    }

    // Message thread: appends the step of a node with children, reading the given child outputs.
    // Throws std::out_of_range when an inlet names an output that has no buffer yet.
    void push (BufferAllocator<FloatType>& allocator, std::shared_ptr<GraphNode<FloatType>>& node,
               std::vector<InletConnection> const& inlets, std::vector<OutletConnection> const& outlets)
    {
        appendNode (node);
        auto outputs = makeOutputs (allocator, node->getId(), outlets);

        node->setProperty ("_internal:numChildren", js::Value (static_cast<double> (inlets.size())));

        std::vector<FloatType const*> inputs;
        inputs.reserve (inlets.size());

        for (auto const& inlet : inlets)
        {
            auto const it = bufferMap.find ({ inlet.source, static_cast<std::size_t> (inlet.channel) });

            if (it == bufferMap.end())
                throw std::out_of_range ("Node " + std::to_string (node->getId()) + " reads output "
                                         + std::to_string (inlet.channel) + " of node " + std::to_string (inlet.source)
                                         + ", which has no buffer");

            inputs.push_back (it->second);
        }

        steps.push_back ([active = isActive(), outputs = std::move (outputs), inputs = std::move (inputs), node] (
                             HostContext<FloatType>& host) mutable {
            render (*node, host, inputs.data(), inputs.size(), outputs, active);
        });
    }

    // Message thread: appends the step of a node without children; it reads the host's inputs.
    void push (BufferAllocator<FloatType>& allocator, std::shared_ptr<GraphNode<FloatType>>& node,
               std::vector<OutletConnection> const& outlets)
    {
        appendNode (node);
        auto outputs = makeOutputs (allocator, node->getId(), outlets);
        steps.push_back ([active = isActive(), outputs = std::move (outputs), node] (HostContext<FloatType>& host) mutable {
            render (*node, host, host.inputData, host.numInputChannels, outputs, active);
        });
    }

    std::shared_ptr<RootNode<FloatType>> root;
    std::vector<std::shared_ptr<GraphNode<FloatType>>> nodes;
    std::vector<std::shared_ptr<TapOutNode<FloatType>>> tapOuts;
    BufferMap<FloatType>& bufferMap;
    std::vector<RenderStep<FloatType>> steps;
    bool wasLive = true;

    // A step whose node a later root (by index in the graph sequence) reads, directly or through
    // other nodes. It runs whenever one of those roots is heard, even while this root is not.
    struct SharedStep
    {
        std::size_t step = 0;
        std::vector<std::size_t> users;
        bool running = true; // audio thread: ran in the last block, so it is reset once it stops
    };

    // Ascending by step; set by the commit once every root sequence is built.
    std::vector<SharedStep> sharedSteps;

    // The buffer of the root's output 0, found once the whole sequence is built (null when the
    // map has none).
    FloatType const* rootOutput = nullptr;

    // Audio thread: whether the root is heard in the block being rendered, and on which host channel.
    bool heard = false;
    uint32_t heardChannel = 0;

private:
    // Whether the root was fading in (or fully on) when the sequence was built.
    bool isActive() const { return root->getTargetGain() > 0.5f; }

    // Audio thread: one call of the node's process over its bound buffers.
    static void render (GraphNode<FloatType>& node, HostContext<FloatType> const& host, FloatType const* const* inputs,
                        std::size_t numInputs, std::vector<FloatType*>& outputs, bool active)
    {
        BlockContext<FloatType> context;
        context.inputData = inputs;
        context.numInputChannels = numInputs;
        context.outputData = outputs.data();
        context.numOutputChannels = outputs.size();
        context.numSamples = host.numSamples;
        context.userData = host.userData;
        context.active = active;
        node.process (context);
    }

    void appendNode (std::shared_ptr<GraphNode<FloatType>> const& node)
    {
        nodes.push_back (node);

        if (auto tapOut = std::dynamic_pointer_cast<TapOutNode<FloatType>> (node))
            tapOuts.push_back (std::move (tapOut));
    }

    // One buffer per output channel that a parent reads, at least one. The runtime refuses
    // connections beyond its channel limit, so the count stays bounded.
    std::vector<FloatType*> makeOutputs (BufferAllocator<FloatType>& allocator, int32_t nodeId,
                                         std::vector<OutletConnection> const& outlets)
    {
        std::size_t numOutputs = 1;

        for (auto const& outlet : outlets)
            numOutputs = std::max (numOutputs, static_cast<std::size_t> (outlet.channel) + 1);

        std::vector<FloatType*> outputs;
        outputs.reserve (numOutputs);

        for (std::size_t ch = 0; ch < numOutputs; ++ch)
        {
            auto* buffer = allocator.next();
            outputs.push_back (bufferMap.try_emplace ({ nodeId, ch }, buffer).first->second);
        }

        return outputs;
    }
};
} // namespace elem
