#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/SingleWriterSingleReaderQueue.h"
#include "graph/Value.h"
#include "graph/nodes/CaptureNode.h"
#include "graph/nodes/MultiChannelRingBuffer.h"

namespace elem
{
// "mc.capture": passes inputs 1 to n through to outputs 0 to n - 1 and records them wherever the
// gate (input 0) is not 0; when the gate falls, the recordings so far are reported as an
// "mc.capture" event {"data": [Float32Array per channel], "source"} at the next timer tick.
//
// The ring is sized from the child count that the runtime reports at every commit, and rebuilt
// only when the channel count changes. A new ring reaches the audio thread through a queue; the
// rings it replaces stay here until the audio thread has let go of them, so it never frees one.
template <typename FloatType>
class MCCaptureNode : public GraphNode<FloatType>
{
public:
    // Recorded channels at most; further children pass through unrecorded.
    static constexpr std::size_t maxChannels = 32;

    MCCaptureNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~MCCaptureNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread.
    int setProperty (std::string const& key, js::Value const& value) override
    {
        if (key == "_internal:numChildren")
        {
            if (! value.isNumber())
                return InvalidPropertyType;

            releaseRetiredRings();

            if (auto const children = value.getNumber(); children > 1)
                useChannels (static_cast<std::size_t> (std::min (std::trunc (children) - 1, double (maxChannels))));
        }

        return GraphNode<FloatType>::setProperty (key, value);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        for (std::shared_ptr<Ring> next; ringQueue.pop (next);)
            audioRing = std::move (next); // the message thread still holds the one replaced

        auto const numInputs = ctx.numInputChannels;
        auto const numSamples = ctx.numSamples;

        for (std::size_t j = 0; j < ctx.numOutputChannels; ++j)
        {
            auto* out = ctx.outputData[j];

            if (j + 1 < numInputs)
            {
                if (ctx.inputData[j + 1] != out)
                    std::copy_n (ctx.inputData[j + 1], numSamples, out);
            }
            else
                std::fill_n (out, numSamples, FloatType (0));
        }

        if (numInputs == 0)
            return;

        auto const* gate = ctx.inputData[0];
        std::size_t spanStart = 0, spanEnd = 0;

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            auto const g = gate[i];
            auto const d = g - previousGate;
            previousGate = g;

            if (d < 0)
            {
                writeSpan (ctx, spanStart, spanEnd);
                complete.store (true);
                spanStart = spanEnd = 0;
            }

            if (g != FloatType (0))
            {
                if (d > 0)
                    spanStart = i;

                spanEnd = i + 1;
            }
        }

        writeSpan (ctx, spanStart, spanEnd);
    }

    // Message thread.
    void processEvents (NodeEventCallback& eventHandler) override
    {
        releaseRetiredRings();

        if (ring != nullptr)
        {
            for (auto available = ring->numWaiting(); available > 0;)
            {
                std::fill (scratch.begin(), scratch.end(), 0.0f);
                auto const m = std::min (ring->getNumChannels(), channelCount);
                auto const n = std::min (available, scratchLength);

                if (! ring->read (channelPointers.data(), m, n))
                    return;

                recordings.resize (m, js::Value (js::Float32Array {}));

                for (std::size_t k = 0; k < m; ++k)
                {
                    auto& recording = recordings[k].getFloat32Array();
                    recording.insert (recording.end(), channelPointers[k], channelPointers[k] + n);
                }

                available -= n;
            }
        }

        if (complete.exchange (false))
        {
            eventHandler ("mc.capture", js::Object {
                                            { "data", js::Value (js::Array (recordings)) },
                                            { "source", this->getPropertyWithDefault ("name", js::Value()) },
                                        });

            for (auto& recording : recordings)
                recording.getFloat32Array().clear();
        }
    }

    // Message thread: the channels the current ring records (0 before the first ring).
    std::size_t getNumRecordedChannels() const noexcept { return channelCount; }

private:
    using Ring = MultiChannelRingBuffer<FloatType>;

    static constexpr std::size_t scratchLengthPerChannel = 8192;

    // Message thread: a ring and scratch for m channels, unless the ring already has m.
    void useChannels (std::size_t m)
    {
        if (ring != nullptr && m == channelCount)
            return;

        auto next = std::make_shared<Ring> (m, detail::captureRingCapacity (this->getSampleRate()));

        if (! ringQueue.push (std::shared_ptr<Ring> (next)))
            return; // the audio thread has not taken the last 31 yet; the next commit tries again

        if (ring != nullptr)
            retiredRings.push_back (std::move (ring));

        ring = std::move (next);
        scratch.assign (m * scratchLengthPerChannel, 0.0f);

        for (std::size_t k = 0; k < m; ++k)
            channelPointers[k] = scratch.data() + k * scratchLengthPerChannel;

        channelCount = m;
        scratchLength = scratchLengthPerChannel;
    }

    // Message thread: frees the replaced rings that neither the audio thread nor the queue holds.
    void releaseRetiredRings()
    {
        std::erase_if (retiredRings, [] (auto const& retired) { return retired.use_count() == 1; });
    }

    // Audio thread.
    void writeSpan (BlockContext<FloatType> const& ctx, std::size_t from, std::size_t to)
    {
        if (audioRing != nullptr && to > from && ctx.numInputChannels > 1)
            audioRing->write (ctx.inputData + 1, ctx.numInputChannels - 1, to - from, from);
    }

    // Message thread.
    std::shared_ptr<Ring> ring;
    std::vector<std::shared_ptr<Ring>> retiredRings;
    std::array<float*, maxChannels> channelPointers {};
    std::vector<float> scratch;
    std::size_t channelCount = 0;
    std::size_t scratchLength = 0;
    js::Array recordings;

    SingleWriterSingleReaderQueue<std::shared_ptr<Ring>> ringQueue { 32 };
    std::atomic<bool> complete { false };

    // Audio thread.
    std::shared_ptr<Ring> audioRing;
    FloatType previousGate = 0;
};
} // namespace elem
