#pragma once

#include "graph/HostContext.h"
#include "graph/RootRenderSequence.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace elem
{
// A compiled graph: the render sequences of the active roots, in render order, and the output
// buffers they share. Comes from the runtime's pool, is built on the message thread and rendered
// on the audio thread; the pool keeps it alive, so the audio thread never frees one.
template <typename FloatType>
struct GraphRenderSequence : std::enable_shared_from_this<GraphRenderSequence<FloatType>>
{
    GraphRenderSequence() = default;
    GraphRenderSequence (GraphRenderSequence const&) = delete;
    GraphRenderSequence& operator= (GraphRenderSequence const&) = delete;

    // Message thread: drops every root sequence (and with it the node references) and the buffers.
    void clear()
    {
        roots.clear();
        bufferMap.clear();
        commitNumber = 0;
    }

    // Audio thread: renders one chunk of at most the runtime's block size into the host outputs,
    // which the caller has cleared. Live roots run their steps and add their output into their
    // channel; a root that went quiet has its nodes reset once; the tapOuts of every sounding
    // root are published after all roots have rendered.
    void render (HostContext<FloatType>& host)
    {
        for (auto& rootSequence : roots)
        {
            auto const& root = *rootSequence.root;
            auto const channel = static_cast<uint32_t> (root.getOutputChannel());
            auto const target = root.getTargetGain();
            auto const isLive = target > 0.5f || std::abs (target - root.getCurrentGain()) > 0.000001f;

            if (isLive && channel < host.numOutputChannels)
            {
                rootSequence.wasLive = true;

                for (auto& step : rootSequence.steps)
                    step (host);

                auto const it = bufferMap.find ({ root.getId(), 0 });

                if (it != bufferMap.end())
                {
                    auto const* rootOutput = it->second;
                    auto* output = host.outputData[channel];

                    for (std::size_t i = 0; i < host.numSamples; ++i)
                        output[i] += rootOutput[i];
                }
            }
            else if (rootSequence.wasLive)
            {
                for (auto& node : rootSequence.nodes)
                    node->reset();

                rootSequence.wasLive = false;
            }
        }

        for (auto& rootSequence : roots)
            if (rootSequence.root->getTargetGain() > 0.5f)
                for (auto& tapOut : rootSequence.tapOuts)
                    tapOut->publishTapBuffer (host.numSamples);
    }

    BufferMap<FloatType> bufferMap;
    std::vector<RootRenderSequence<FloatType>> roots;

    // Increases with every commit of the runtime; the audio thread never goes back to an older one.
    uint64_t commitNumber = 0;
};
} // namespace elem
