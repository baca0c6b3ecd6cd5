#pragma once

#include "graph/HostContext.h"
#include "graph/RootRenderSequence.h"

#include <algorithm>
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
        hostBound = false;
        hasTapOuts = false;
    }

    // Message thread, once every root sequence is built and finished.
    void finish()
    {
        hasTapOuts = std::any_of (roots.begin(), roots.end(), [] (auto const& r) { return ! r.tapOuts.empty(); });
    }

    // Audio thread: gives every step's context the host's part (sample count, user data, and the
    // host inputs of the nodes without children). render() does it whenever the host differs from
    // the last one bound; a caller that runs steps itself (RootRenderSequence::runStep) binds first.
    void bindHost (HostContext<FloatType> const& host) noexcept
    {
        for (auto& rootSequence : roots)
            rootSequence.bindHost (host);

        boundHost = host;
        hostBound = true;
    }

    // Audio thread: renders one chunk of at most the runtime's block size into the host outputs,
    // which the caller has cleared. Heard roots run their steps and add their output into their
    // channel; a root that is not heard runs only the steps a heard root reads, and resets each of
    // its nodes once when it stops running; the tapOuts of every sounding root are published after
    // all roots have rendered.
    void render (HostContext<FloatType>& host)
    {
        // The steps' contexts keep the host's part from the last block; it changes only with the
        // block length, or when the host hands other channel arrays or user data.
        if (! hostBound || host.inputData != boundHost.inputData || host.numInputChannels != boundHost.numInputChannels
            || host.numSamples != boundHost.numSamples || host.userData != boundHost.userData)
            bindHost (host);

        // Gains as the previous block left them, before any root moves its own.
        for (auto& rootSequence : roots)
        {
            auto const& root = *rootSequence.root;
            auto const channel = static_cast<uint32_t> (root.getOutputChannel());
            auto const target = root.getTargetGain();
            auto const isLive = target > 0.5f || std::abs (target - root.getCurrentGain()) > 0.000001f;
            rootSequence.heard = isLive && channel < host.numOutputChannels;
            rootSequence.heardChannel = channel;
        }

        for (auto& rootSequence : roots)
        {
            if (rootSequence.heard)
            {
                rootSequence.wasLive = true;

                rootSequence.runSteps();

                for (auto& shared : rootSequence.sharedSteps)
                    shared.running = true;

                if (auto const* rootOutput = rootSequence.rootOutput)
                {
                    auto* output = host.outputData[rootSequence.heardChannel];

                    for (std::size_t i = 0; i < host.numSamples; ++i)
                        output[i] += rootOutput[i];
                }

                continue;
            }

            if (rootSequence.wasLive)
            {
                auto shared = rootSequence.sharedSteps.begin();

                for (std::size_t i = 0; i < rootSequence.nodes.size(); ++i)
                {
                    if (shared != rootSequence.sharedSteps.end() && shared->step == i)
                        ++shared; // reset below, once it is no longer read
                    else
                        rootSequence.nodes[i]->reset();
                }

                rootSequence.wasLive = false;
            }

            for (auto& shared : rootSequence.sharedSteps)
            {
                if (isReadByAHeardRoot (shared))
                {
                    rootSequence.runStep (shared.step);
                    shared.running = true;
                }
                else if (shared.running)
                {
                    rootSequence.nodes[shared.step]->reset();
                    shared.running = false;
                }
            }
        }

        if (hasTapOuts)
            for (auto& rootSequence : roots)
                if (! rootSequence.tapOuts.empty() && rootSequence.root->getTargetGain() > 0.5f)
                    for (auto& tapOut : rootSequence.tapOuts)
                        tapOut->publishTapBuffer (host.numSamples);
    }

    BufferMap<FloatType> bufferMap;
    std::vector<RootRenderSequence<FloatType>> roots;

    // Increases with every commit of the runtime; the audio thread never goes back to an older one.
    uint64_t commitNumber = 0;

private:
    // Whether any root sequence has tapOuts to publish (set by finish()).
    bool hasTapOuts = false;

    // Audio thread: the host values the steps' contexts hold (valid once hostBound is set).
    HostContext<FloatType> boundHost;
    bool hostBound = false;

    bool isReadByAHeardRoot (typename RootRenderSequence<FloatType>::SharedStep const& shared) const noexcept
    {
        for (auto const user : shared.users)
            if (roots[user].heard)
                return true;

        return false;
    }
};
} // namespace elem
