#pragma once

#include "graph/BufferAllocator.h"
#include "graph/GraphNode.h"
#include "graph/HostContext.h"
#include "graph/RootNode.h"
#include "graph/TapOutNode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// One prepared call of a node's process: the node and its block context, bound to fixed buffers
// at commit; only the sample count and the host's inputs and user data can change between blocks,
// and the sequence rewrites them only when they do (RootRenderSequence::bindHost). One cache line:
// the node, then the context that the call reads.
template <typename FloatType>
struct alignas (64) RenderStep
{
    GraphNode<FloatType>* node = nullptr;
    BlockContext<FloatType> context;
};

static_assert (sizeof (RenderStep<float>) == 64, "a render step fills one cache line");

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
        auto const outputs = makeOutputs (allocator, node->getId(), outlets);

        node->setProperty ("_internal:numChildren", js::Value (static_cast<double> (inlets.size())));

        auto const firstInput = inputPointers.size();

        for (auto const& inlet : inlets)
        {
            auto const it = bufferMap.find ({ inlet.source, static_cast<std::size_t> (inlet.channel) });

            if (it == bufferMap.end())
                throw std::out_of_range ("Node " + std::to_string (node->getId()) + " reads output "
                                         + std::to_string (inlet.channel) + " of node " + std::to_string (inlet.source)
                                         + ", which has no buffer");

            inputPointers.push_back (it->second);
        }

        appendStep (*node, { firstInput, inlets.size() }, outputs, false);
    }

    // Message thread: appends the step of a node without children; it reads the host's inputs.
    void push (BufferAllocator<FloatType>& allocator, std::shared_ptr<GraphNode<FloatType>>& node,
               std::vector<OutletConnection> const& outlets)
    {
        appendNode (node);
        auto const outputs = makeOutputs (allocator, node->getId(), outlets);
        appendStep (*node, { inputPointers.size(), 0 }, outputs, true);
    }

    // Message thread: points every step at its buffers; called once the sequence is in its place
    // in the graph sequence and every step is pushed, so the pointer arrays no longer move. The
    // pointers of all steps go into one array, each step's outputs then its inputs, in render order.
    void finish()
    {
        bufferPointers.clear();
        bufferPointers.reserve (outputPointers.size() + inputPointers.size());

        for (std::size_t i = 0; i < steps.size(); ++i)
        {
            auto const& span = stepBuffers[i];
            auto const outputsAt = bufferPointers.size();
            bufferPointers.insert (bufferPointers.end(), outputPointers.begin() + static_cast<std::ptrdiff_t> (span.outputs.first),
                                   outputPointers.begin() + static_cast<std::ptrdiff_t> (span.outputs.first + span.outputs.count));
            auto const inputsAt = bufferPointers.size();

            for (std::size_t k = 0; k < span.inputs.count; ++k)
                bufferPointers.push_back (const_cast<FloatType*> (inputPointers[span.inputs.first + k]));

            stepBuffers[i] = { { inputsAt, span.inputs.count }, { outputsAt, span.outputs.count } };
        }

        for (std::size_t i = 0; i < steps.size(); ++i)
        {
            auto& context = steps[i].context;
            auto const& span = stepBuffers[i];

            if (! readsHostInputs (i))
            {
                context.inputData = bufferPointers.data() + span.inputs.first;
                context.numInputChannels = span.inputs.count;
            }

            context.outputData = bufferPointers.data() + span.outputs.first;
            context.numOutputChannels = span.outputs.count;
        }
    }

    // Audio thread: the host's part of every step's context: the sample count and user data, and
    // the host inputs of the nodes without children.
    void bindHost (HostContext<FloatType> const& host) noexcept
    {
        for (auto& step : steps)
        {
            step.context.numSamples = host.numSamples;
            step.context.userData = host.userData;
        }

        for (auto const i : hostInputSteps)
        {
            steps[i].context.inputData = host.inputData;
            steps[i].context.numInputChannels = host.numInputChannels;
        }
    }

    // Audio thread: calls one step; its context is bound to the block's host (bindHost).
    void runStep (std::size_t i) noexcept
    {
        steps[i].node->process (steps[i].context);
    }

    // Audio thread: calls every step; the contexts are bound to the block's host (bindHost).
    void runSteps() noexcept
    {
        // Locals, so that the opaque calls do not make the loop read the vector again.
        for (auto *step = steps.data(), *end = step + steps.size(); step != end; ++step)
            step->node->process (step->context);
    }

    std::shared_ptr<RootNode<FloatType>> root;
    std::vector<std::shared_ptr<GraphNode<FloatType>>> nodes;
    std::vector<std::shared_ptr<TapOutNode<FloatType>>> tapOuts;
    BufferMap<FloatType>& bufferMap;
    // In render order; node i of nodes is the node of step i.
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

    // A run of entries in one of the pointer arrays.
    struct Span
    {
        std::size_t first = 0, count = 0;
    };

    struct StepBuffers
    {
        Span inputs, outputs;
    };

    void appendStep (GraphNode<FloatType>& node, Span inputs, Span outputs, bool readsHostInputs)
    {
        RenderStep<FloatType> step;
        step.node = &node;
        step.context.active = isActive();

        if (readsHostInputs)
            hostInputSteps.push_back (steps.size());

        steps.push_back (step);
        stepBuffers.push_back ({ inputs, outputs });
    }

    bool readsHostInputs (std::size_t step) const noexcept
    {
        return std::binary_search (hostInputSteps.begin(), hostInputSteps.end(), step);
    }

    void appendNode (std::shared_ptr<GraphNode<FloatType>> const& node)
    {
        nodes.push_back (node);

        if (auto tapOut = std::dynamic_pointer_cast<TapOutNode<FloatType>> (node))
            tapOuts.push_back (std::move (tapOut));
    }

    // One buffer per output channel that a parent reads, at least one, appended to the output
    // pointers. The runtime refuses connections beyond its channel limit, so the count stays bounded.
    Span makeOutputs (BufferAllocator<FloatType>& allocator, int32_t nodeId, std::vector<OutletConnection> const& outlets)
    {
        std::size_t numOutputs = 1;

        for (auto const& outlet : outlets)
            numOutputs = std::max (numOutputs, static_cast<std::size_t> (outlet.channel) + 1);

        Span const span { outputPointers.size(), numOutputs };

        for (std::size_t ch = 0; ch < numOutputs; ++ch)
        {
            auto* buffer = allocator.next();
            outputPointers.push_back (bufferMap.try_emplace ({ nodeId, ch }, buffer).first->second);
        }

        return span;
    }

    // The buffer pointers of the steps as they are pushed; finish() lays them out in bufferPointers.
    std::vector<FloatType const*> inputPointers;
    std::vector<FloatType*> outputPointers;
    std::vector<StepBuffers> stepBuffers;
    // Every step's output pointers then its input pointers, in render order (the steps' contexts
    // point here; the audio thread only reads it).
    std::vector<FloatType*> bufferPointers;
    // Ascending indices of the steps whose nodes have no children and read the host's inputs.
    std::vector<std::size_t> hostInputSteps;
};
} // namespace elem
