#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/PropertyNumbers.h"

namespace elem
{
// "rand": uniform noise in [0, 1] with 32768 levels from a linear congruential generator; "seed"
// restarts the generator, so equal seeds give equal sequences.
template <typename FloatType>
class UniformRandomNoiseNode : public GraphNode<FloatType>
{
public:
    UniformRandomNoiseNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize),
          state (static_cast<uint32_t> (std::rand()))
    {
    }

    ~UniformRandomNoiseNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "seed" must be a number (else 5); the state becomes the low 32 bits of its truncation to
    // 64 bits. A seed that is not finite or beyond 64 bits gives 6.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "seed")
        {
            if (! val.isNumber())
                return InvalidPropertyType;

            auto const seed = detail::truncateToLow32 (val.getNumber());

            if (! seed)
                return InvalidPropertyValue;

            state.exchange (*seed);
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];
        auto const start = state.load();
        auto s = start;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            s = s * 214013u + 2531011u;
            out[i] = static_cast<FloatType> ((s >> 16) & 32767u) / FloatType (32767);
        }

        // A seed that arrived during the block wins over the block's own state.
        auto expected = start;
        state.compare_exchange_strong (expected, s);
    }

private:
    std::atomic<uint32_t> state;
};
} // namespace elem
