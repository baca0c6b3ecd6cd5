#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/GraphNode.h"
#include "graph/nodes/DefaultNodeTypes.h"

namespace vorn::test
{
using Channel = std::vector<float>;
using Channels = std::vector<Channel>;

// The 31 math and logic types.
inline std::vector<std::string> const& mathNodeTypes()
{
    static std::vector<std::string> const types {
        "in",
        "sin", "cos", "tan", "tanh", "asinh", "ln", "log", "log2", "ceil", "floor", "round", "sqrt", "exp", "abs",
        "le", "leq", "ge", "geq", "pow", "eq", "and", "or",
        "add", "sub", "mul", "div", "mod", "min", "max",
        "const",
    };
    return types;
}

// Makes built-in nodes by type name through the registered factories and renders blocks of them.
class NodeRig
{
public:
    using Node = elem::GraphNode<float>;
    using Factory = elem::DefaultNodeTypes<float>::Factory;

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 64;
    // Written into every output sample before a block, to see what a node left untouched.
    static constexpr float untouched = 777.0f;

    NodeRig()
    {
        elem::DefaultNodeTypes<float>::forEach ([this] (std::string typeName, Factory factory) {
            factories.emplace (std::move (typeName), std::move (factory));
        });
    }

    std::shared_ptr<Node> make (std::string const& type, int nodeId = 1) const
    {
        auto const it = factories.find (type);

        if (it == factories.end())
            throw std::out_of_range ("no node type " + type);

        return it->second (nodeId, sampleRate, blockSize);
    }

    // Renders one block from the given input channels (all as long as the first, or the
    // given length without inputs) into numOutputs output channels.
    static Channels renderInto (Node& node, Channels const& inputs, std::size_t numOutputs, std::size_t numSamples = 0)
    {
        if (! inputs.empty())
            numSamples = inputs.front().size();

        std::vector<float const*> inputPtrs;
        for (auto const& in : inputs)
            inputPtrs.push_back (in.data());

        Channels outputs (numOutputs, Channel (numSamples, untouched));
        std::vector<float*> outputPtrs;
        for (auto& out : outputs)
            outputPtrs.push_back (out.data());

        elem::BlockContext<float> ctx;
        ctx.inputData = inputPtrs.data();
        ctx.numInputChannels = inputPtrs.size();
        ctx.outputData = outputPtrs.data();
        ctx.numOutputChannels = outputPtrs.size();
        ctx.numSamples = numSamples;
        node.process (ctx);
        return outputs;
    }

    // The same into two output channels.
    static Channels renderChannels (Node& node, Channels const& inputs, std::size_t numSamples = 0)
    {
        return renderInto (node, inputs, 2, numSamples);
    }

    // Output channel 0 of one block.
    static Channel render (Node& node, Channels const& inputs, std::size_t numSamples = 0)
    {
        return renderChannels (node, inputs, numSamples)[0];
    }

private:
    std::unordered_map<std::string, Factory> factories;
};

// Equal as samples: the same value and sign (so -0 differs from +0), or both NaN.
inline bool sameSample (float a, float b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);

    return a == b && std::signbit (a) == std::signbit (b);
}
} // namespace vorn::test
