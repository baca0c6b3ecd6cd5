#pragma once

#include "graph/HostTransportInfo.h"
#include "graph/Json.h"
#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vorn::test
{
// A runtime for the built-in node types and those registered by the test, driven by instruction batches and rendered one
// block at a time with a host transport record, the way the processor runs the DSP script's graph.
class NodeRuntimeFixture : public ::testing::Test
{
protected:
    NodeRuntimeFixture (double sampleRate, int blockSize)
        : numSamples (static_cast<std::size_t> (blockSize)), runtime (sampleRate, blockSize)
    {
        elem::DefaultNodeTypes<float>::registerInto (runtime);
    }

    int apply (const std::string& json) { return runtime.applyInstructions (elem::js::parseJSON (json).getArray()); }

    // Renders one block with input on both host inputs; returns host output channel 0.
    std::vector<float> render (float input = 0.0f)
    {
        std::vector<float> in (numSamples, input), out0 (numSamples, 0.0f), out1 (numSamples, 0.0f);
        const float* inputs[] = { in.data(), in.data() };
        float* outputs[] = { out0.data(), out1.data() };
        runtime.process (inputs, 2, outputs, 2, numSamples, &host);
        return out0;
    }

    std::size_t numSamples;
    HostTransportInfo host;
    elem::Runtime<float> runtime;
};
} // namespace vorn::test
