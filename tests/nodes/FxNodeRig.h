#pragma once

#include "graph/GraphNode.h"
#include "graph/HostTransportInfo.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Drives one node block by block with owned input and output channels, the way the render loop
// does, and collects the events it reports.
namespace vorn::test
{
class FxNodeRig
{
public:
    FxNodeRig (std::size_t numInputs, std::size_t numOutputs, std::size_t maxBlock)
        : inputs (numInputs, std::vector<float> (maxBlock, 0.0f)),
          outputs (numOutputs, std::vector<float> (maxBlock, 0.0f))
    {
        for (auto& in : inputs)
            inputPtrs.push_back (in.data());
        for (auto& out : outputs)
            outputPtrs.push_back (out.data());
        host.bpm = 120.0;
        host.timeSigNumerator = 4;
        host.timeSigDenominator = 4;
    }

    std::vector<float>& in (std::size_t c) { return inputs[c]; }
    std::vector<float>& out (std::size_t c) { return outputs[c]; }
    std::size_t numInputs() const { return inputs.size(); }
    std::size_t numOutputs() const { return outputs.size(); }

    // Fills input c with a constant.
    void set (std::size_t c, float v) { std::fill (inputs[c].begin(), inputs[c].end(), v); }

    // Fills the outputs with a marker, so a test sees what process wrote.
    void markOutputs (float v = 12345.0f)
    {
        for (auto& out : outputs)
            std::fill (out.begin(), out.end(), v);
    }

    // One block of n samples (no allocation); without the host record when withHost is false.
    void run (elem::GraphNode<float>& node, std::size_t n, bool withHost = true)
    {
        elem::BlockContext<float> ctx;
        ctx.inputData = inputPtrs.data();
        ctx.numInputChannels = inputPtrs.size();
        ctx.outputData = outputPtrs.data();
        ctx.numOutputChannels = outputPtrs.size();
        ctx.numSamples = n;
        ctx.userData = withHost ? &host : nullptr;
        node.process (ctx);
    }

    HostTransportInfo host;

private:
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<float*> inputPtrs;
    std::vector<float*> outputPtrs;
};

struct CollectedEvent
{
    std::string type;
    elem::js::Value payload;
};

// Runs processEvents and returns what the node reported.
inline std::vector<CollectedEvent> drainEvents (elem::GraphNode<float>& node)
{
    std::vector<CollectedEvent> events;
    elem::NodeEventCallback callback = [&events] (std::string const& type, elem::js::Value payload) {
        events.push_back ({ type, std::move (payload) });
    };
    node.processEvents (callback);
    return events;
}

// Deterministic white noise in -1 .. 1 (xorshift32).
class Noise
{
public:
    explicit Noise (uint32_t seed = 12345678u) : state (seed) {}
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state) / 2147483648.0f - 1.0f;
    }
    void fill (std::vector<float>& v, std::size_t n, float gain = 1.0f)
    {
        for (std::size_t i = 0; i < n; ++i)
            v[i] = gain * next();
    }

private:
    uint32_t state;
};
} // namespace vorn::test
