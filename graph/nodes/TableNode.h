#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/SharedResourceMap.h"
#include "graph/Value.h"
#include "graph/nodes/ResourceHandover.h"

namespace elem
{
namespace detail
{
    // Reads a table at a position in [0, 1] with linear interpolation: 0 is the first sample and
    // 1 the last. A position that is not a number reads as 0. Audio thread.
    template <typename FloatType>
    void readTable (float const* table, std::size_t length, FloatType const* positions, FloatType* out, std::size_t numSamples)
    {
        auto const last = static_cast<FloatType> (length - 1);

        for (std::size_t n = 0; n < numSamples; ++n)
        {
            auto x = positions[n];
            x = x > FloatType (0) ? std::min (x, FloatType (1)) : FloatType (0);
            auto const pos = x * last;
            auto const i = static_cast<std::size_t> (pos);
            auto const frac = pos - std::floor (pos);
            auto const i0 = i % length;
            auto const i1 = (i + 1) % length;
            out[n] = table[i0] + frac * (table[i1] - table[i0]);
        }
    }

    // The resource hand-over of the table nodes: "path" names a buffer of the resource map; the
    // audio thread takes the newest at the start of its block.
    template <typename FloatType>
    class TableNodeBase : public GraphNode<FloatType>
    {
    public:
        using GraphNode<FloatType>::GraphNode;
        using GraphNode<FloatType>::setProperty;

        // Message thread.
        int setProperty (std::string const& key, js::Value const& value, SharedResourceMap& resources) override
        {
            if (key == "path")
            {
                if (auto const result = buffer.setPath (value, resources); result != Ok)
                    return result;
            }

            return GraphNode<FloatType>::setProperty (key, value);
        }

    protected:
        // Audio thread.
        SharedResource* takeNewestBuffer()
        {
            buffer.take();
            return buffer.get().get();
        }

    private:
        ResourceHandover buffer;
    };
} // namespace detail

// "table": reads channel 0 of the buffer named by "path" at the position of input 0 (0 to 1).
template <typename FloatType>
class TableNode : public detail::TableNodeBase<FloatType>
{
public:
    using detail::TableNodeBase<FloatType>::TableNodeBase;

    ~TableNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* resource = this->takeNewestBuffer();
        auto* out = ctx.outputData[0];
        auto const table = resource != nullptr ? resource->getChannelData (0) : std::span<float> {};

        if (ctx.numInputChannels == 0 || table.empty())
            std::fill_n (out, ctx.numSamples, FloatType (0));
        else
            detail::readTable (table.data(), table.size(), ctx.inputData[0], out, ctx.numSamples);
    }
};

// "mc.table": reads every channel of the buffer named by "path" into the output channel of the
// same index, all at the position of input 0; an output channel the buffer lacks is silent.
template <typename FloatType>
class StereoTableNode : public detail::TableNodeBase<FloatType>
{
public:
    using detail::TableNodeBase<FloatType>::TableNodeBase;

    ~StereoTableNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* resource = this->takeNewestBuffer();

        for (std::size_t c = 0; c < ctx.numOutputChannels; ++c)
        {
            auto* out = ctx.outputData[c];
            auto const table = resource != nullptr ? resource->getChannelData (c) : std::span<float> {};

            if (ctx.numInputChannels == 0 || table.empty())
                std::fill_n (out, ctx.numSamples, FloatType (0));
            else
                detail::readTable (table.data(), table.size(), ctx.inputData[0], out, ctx.numSamples);
        }
    }
};
} // namespace elem
