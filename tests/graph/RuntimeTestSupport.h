#pragma once

// Helpers for the runtime tests: batches from JSON text, a small probe node type, a host
// buffer set to render into and a fixture with a runtime that knows the probe.

#include "graph/Json.h"
#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::test
{
using Runtime = elem::Runtime<float>;

// The sample rate and block size of the runtime tests.
inline constexpr double sampleRate = 48000.0;
inline constexpr int blockSize = 64;

inline int applyBatch (Runtime& runtime, std::string const& batchJson)
{
    return runtime.applyInstructions (elem::js::parseJSON (batchJson).getArray());
}

// "probe": every output channel is "value" plus the sum of all inputs. Records what the render
// loop hands it. Setting "throw" throws from setProperty.
class ProbeNode : public elem::GraphNode<float>
{
public:
    ProbeNode (int32_t id, double sampleRate, int blockSize) : elem::GraphNode<float> (id, sampleRate, blockSize) {}

    int setProperty (std::string const& key, elem::js::Value const& value) override
    {
        if (key == "throw")
            throw std::runtime_error ("probe refuses");

        if (key == "value")
        {
            if (! value.isNumber())
                return elem::InvalidPropertyType;

            constant.store (static_cast<float> (value.getNumber()));
        }

        return elem::GraphNode<float>::setProperty (key, value);
    }

    void process (elem::BlockContext<float> const& ctx) override
    {
        processCalls.fetch_add (1);
        lastNumInputs = ctx.numInputChannels;
        lastNumOutputs = ctx.numOutputChannels;
        lastNumSamples = ctx.numSamples;
        lastInputs = ctx.inputData;
        lastOutputs = ctx.outputData;
        lastActive = ctx.active;
        lastUserData = ctx.userData;

        auto const c = constant.load();

        for (std::size_t ch = 0; ch < ctx.numOutputChannels; ++ch)
            for (std::size_t i = 0; i < ctx.numSamples; ++i)
            {
                auto sum = c;

                for (std::size_t in = 0; in < ctx.numInputChannels; ++in)
                    sum += ctx.inputData[in][i];

                ctx.outputData[ch][i] = sum;
            }
    }

    void reset() override { resetCalls.fetch_add (1); }

    std::atomic<int> processCalls { 0 };
    std::atomic<int> resetCalls { 0 };
    std::atomic<float> constant { 0.0f };

    // Written by process; read by tests only while nothing renders.
    std::size_t lastNumInputs = 0;
    std::size_t lastNumOutputs = 0;
    std::size_t lastNumSamples = 0;
    float const* const* lastInputs = nullptr;
    float** lastOutputs = nullptr;
    bool lastActive = false;
    void* lastUserData = nullptr;
};

inline void registerProbe (Runtime& runtime)
{
    runtime.registerNodeType ("probe", [] (int32_t id, double sampleRate, int32_t blockSize) {
        return std::make_shared<ProbeNode> (id, sampleRate, blockSize);
    });
}

// The built-in types, then "probe".
inline void registerTypes (Runtime& runtime)
{
    elem::DefaultNodeTypes<float>::registerInto (runtime);
    registerProbe (runtime);
}

inline ProbeNode& probe (Runtime& runtime, int32_t id)
{
    return dynamic_cast<ProbeNode&> (*runtime.getNode (id));
}

inline elem::RootNode<float>& rootOf (Runtime& runtime, int32_t id)
{
    return dynamic_cast<elem::RootNode<float>&> (*runtime.getNode (id));
}

// Four host inputs and two outputs of a fixed length, as the audio callback gives them.
struct HostBuffers
{
    explicit HostBuffers (std::size_t numSamplesToUse, std::size_t numInputs = 4, std::size_t numOutputs = 2)
        : numSamples (numSamplesToUse),
          inputs (numInputs, std::vector<float> (numSamplesToUse, 0.0f)),
          outputs (numOutputs, std::vector<float> (numSamplesToUse, 0.0f))
    {
        for (auto& ch : inputs)
            inputPointers.push_back (ch.data());

        for (auto& ch : outputs)
            outputPointers.push_back (ch.data());
    }

    void fillOutputs (float value)
    {
        for (auto& ch : outputs)
            std::fill (ch.begin(), ch.end(), value);
    }

    void render (Runtime& runtime, void* userData = nullptr)
    {
        runtime.process (inputPointers.data(), inputPointers.size(), outputPointers.data(), outputPointers.size(),
                         numSamples, userData);
    }

    std::size_t numSamples;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<float const*> inputPointers;
    std::vector<float*> outputPointers;
};

// A runtime at sampleRate and blockSize with the built-in types and "probe" registered.
struct ProbeRuntimeFixture : ::testing::Test
{
    ProbeRuntimeFixture() { registerTypes (runtime); }

    Runtime runtime { sampleRate, blockSize };
};
} // namespace vorn::test
