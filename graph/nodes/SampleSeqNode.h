#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "graph/GraphNode.h"
#include "graph/RefCountedPool.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/SharedResourceMap.h"
#include "graph/Value.h"
#include "graph/nodes/FadingBufferReader.h"
#include "graph/nodes/Handover.h"
#include "graph/nodes/MCBufferReader.h"
#include "graph/nodes/ResourceHandover.h"
#include "graph/nodes/SampleValueConversions.h"
#include "graph/nodes/TimeStretcher.h"

namespace elem
{
namespace detail
{
    // What the sample sequencers share: the event list ("seq": time to value, a value of 1 starts
    // the buffer, any other stops it), the buffer ("path"), the time span of the whole buffer
    // ("duration"), and two crossfading readers that follow the time on input 0. Events are looked
    // at once per block, at its first time sample.
    template <typename Reader>
    class SampleSequencer
    {
    public:
        using EventMap = std::map<double, float>;

        static constexpr double timeTolerance = 1e-6;
        static constexpr double driftLimitSamples = 16;

        explicit SampleSequencer (Reader const& silentReader) : readers { silentReader, silentReader } {}

        // Message thread: handles "duration", "path" and "seq"; 0 for them when accepted and for
        // every other key. A malformed "seq" element throws (nothing is handed over).
        int setProperty (std::string const& key, js::Value const& value, SharedResourceMap& resources, bool refuseEmptySeq)
        {
            if (key == "duration")
            {
                if (! value.isNumber())
                    return InvalidPropertyType;

                if (! (value.getNumber() > 0.0))
                    return InvalidPropertyValue;

                duration.exchange (value.getNumber());
            }
            else if (key == "path")
            {
                if (auto const result = resource.setPath (value, resources); result != Ok)
                    return result;
            }
            else if (key == "seq")
            {
                if (! value.isArray())
                    return InvalidPropertyType;

                auto const& elements = value.getArray();

                if (refuseEmptySeq && elements.empty())
                    return InvalidPropertyValue;

                auto list = eventPool.allocate();
                list->clear();

                for (auto const& element : elements)
                {
                    auto const& event = element.getObject();
                    auto const eventValue = event.at ("value").getNumber();
                    auto const eventTime = event.at ("time").getNumber();
                    list->try_emplace (eventTime, toNearestFloat (eventValue)); // the first of a time wins
                }

                events.push (std::move (list)); // dropped (back to the pool) when 31 wait
            }

            return Ok;
        }

        // Audio thread: takes what the message thread handed over and seeks when the time at the
        // block's start asks for it. False when the node is silent this block.
        bool prepareBlock (double time, std::size_t numInputs, bool silentOnEmptyMap)
        {
            auto const blockDuration = duration.load();

            if (blockDuration != appliedDuration)
            {
                silenceReaders (blockDuration);
                appliedDuration = blockDuration;
            }

            // The resource map and the pool still hold what is released here.
            if (resource.take())
                silenceReaders (blockDuration);

            if (events.take())
                previousEvent = nextEvent = events.get()->end();

            if (numInputs == 0 || events.get() == nullptr || (silentOnEmptyMap && events.get()->empty())
                || resource.get() == nullptr || ! (blockDuration > 0.0))
                return false;

            if (shouldSeek (time))
                seek (time);

            return true;
        }

        std::array<Reader, 2>& getReaders() noexcept { return readers; }
        SharedResource* getResource() const noexcept { return resource.get().get(); }

        // The buffer position that belongs to the time for a reader: from the first sample at the
        // reader's start time to the last at start time + duration, clamped to the size. A time
        // that gives no number is past the end.
        static uint64_t positionFor (double time, Reader const& reader) noexcept
        {
            if (reader.size == 0)
                return 0;

            auto const x = static_cast<double> (reader.size - 1) * ((time - reader.startTime) / reader.duration);

            if (std::isnan (x) || x >= static_cast<double> (reader.size))
                return reader.size;

            return x > 0.0 ? static_cast<uint64_t> (x) : 0;
        }

    private:
        static bool isStart (float value) noexcept { return std::abs (value - 1.0f) <= 1e-6f; }

        void silenceReaders (double newDuration)
        {
            for (auto& reader : readers)
                reader.silence (newDuration);
        }

        bool shouldSeek (double t) const
        {
            auto const end = events.get()->end();
            auto const hasPrevious = previousEvent != end;
            auto const hasNext = nextEvent != end;

            if (hasPrevious && t <= previousEvent->first + timeTolerance)
                return true;

            if (! hasPrevious && ! hasNext)
                return true;

            if (hasNext && t >= nextEvent->first - timeTolerance)
                return true;

            auto const& reader = readers[active];

            if (reader.target == 1.0f)
            {
                auto const wanted = static_cast<double> (positionFor (t, reader));
                return std::abs (static_cast<double> (reader.position) - wanted) >= driftLimitSamples;
            }

            return false;
        }

        void seek (double t)
        {
            auto const found = events.get()->upper_bound (t);

            if (found == events.get()->begin())
            {
                previousEvent = events.get()->end();
                nextEvent = found;

                for (auto& reader : readers)
                    reader.setTarget (0.0f);

                return;
            }

            previousEvent = std::prev (found);
            nextEvent = found;
            readers[active].setTarget (0.0f);
            active ^= 1u;

            if (isStart (previousEvent->second))
            {
                auto& reader = readers[active];
                reader.startTime = previousEvent->first;
                reader.setSource (*resource.get());
                reader.setTarget (1.0f);
                reader.position = positionFor (t, reader);
            }
        }

        RefCountedPool<EventMap> eventPool { 4 };
        Handover<std::shared_ptr<EventMap>> events;
        EventMap::const_iterator previousEvent {}, nextEvent {};
        ResourceHandover resource;
        std::array<Reader, 2> readers;
        unsigned active = 0;
        std::atomic<double> duration { 0.0 };
        double appliedDuration = 0.0;
    };

    // The time-stretching stage of "sampleseq2" and "mc.sampleseq2": the readers fill a scratch
    // with numSamples / stretch samples per block, and the stretcher turns them into numSamples.
    class StretchStage
    {
    public:
        static constexpr double minStretch = 0.25;
        static constexpr double maxStretch = 4.0;
        static constexpr double blockLengthSeconds = 0.12;
        static constexpr double intervalSeconds = 0.03;
        static constexpr std::size_t scratchBlocksPerChannel = 4;

        StretchStage (int numChannels, double sampleRate, std::size_t blockSize)
            : channelRoom (scratchBlocksPerChannel * blockSize),
              scratch (static_cast<std::size_t> (numChannels) * scratchBlocksPerChannel * blockSize, 0.0f)
        {
            // at least one sample each, whatever the sample rate
            auto const samples = [sampleRate] (double seconds) { return static_cast<int> (std::clamp (seconds * sampleRate, 1.0, 1.0e6)); };
            stretcher.configure (numChannels, samples (blockLengthSeconds), samples (intervalSeconds));
        }

        // Message thread: "stretch" (0.25 to 4) and "shift" (semitones); 0 for every other key.
        int setProperty (std::string const& key, js::Value const& value)
        {
            if (key == "stretch")
            {
                if (! value.isNumber())
                    return InvalidPropertyType;

                auto const x = value.getNumber();

                if (! (x >= minStretch && x <= maxStretch))
                    return InvalidPropertyValue;

                stretch.exchange (x);
            }
            else if (key == "shift")
            {
                if (! value.isNumber())
                    return InvalidPropertyType;

                auto const semitones = toNearestFloat (value.getNumber());
                transposition.exchange (static_cast<float> (std::pow (2.0f, semitones / 12.0f)));
            }

            return Ok;
        }

        // Audio thread, at the start of every block.
        void takeTransposition() noexcept { stretcher.setTransposeFactor (transposition.load()); }

        // Audio thread: the input samples the readers supply for numSamples output samples.
        std::size_t inputCount (std::size_t numSamples) noexcept
        {
            auto const x = static_cast<double> (numSamples) / stretch.load();
            auto k = static_cast<std::size_t> (x);
            fractionCarry += x - static_cast<double> (k);

            if (fractionCarry >= 1.0)
            {
                fractionCarry -= 1.0;
                ++k;
            }

            return std::min (k, channelRoom);
        }

        float* scratchChannel (std::size_t channel) noexcept { return scratch.data() + channel * channelRoom; }
        void clearScratch() noexcept { std::fill (scratch.begin(), scratch.end(), 0.0f); }

        // Audio thread: stretches m scratch samples per channel into numSamples output samples.
        void render (float* const* outputs, std::size_t m, std::size_t numSamples) noexcept
        {
            std::array<float const*, 2> inputs { scratchChannel (0), stretcher.getNumChannels() > 1 ? scratchChannel (1) : nullptr };
            stretcher.process (inputs.data(), static_cast<int> (m), outputs, static_cast<int> (numSamples));
        }

        TimeStretcher const& getStretcher() const noexcept { return stretcher; }

    private:
        TimeStretcher stretcher;
        double fractionCarry = 0.0;
        std::atomic<double> stretch { 1.0 };
        std::size_t channelRoom;
        std::vector<float> scratch;
        std::atomic<float> transposition { 1.0f };
    };

    struct NoStretchStage
    {
        NoStretchStage (int, double, std::size_t) {}
    };

    template <bool Stretching>
    using StretchStageOf = std::conditional_t<Stretching, StretchStage, NoStretchStage>;
} // namespace detail

// "sampleseq" (Stretching false) and "sampleseq2" (true): plays channel 0 of the buffer named by
// "path" into output 0 as the event list "seq" says, at the time of input 0; "sampleseq2" can
// play it slower or faster ("stretch") and higher or lower ("shift", semitones).
template <typename FloatType, bool Stretching>
class SampleSeqNode : public GraphNode<FloatType>
{
public:
    SampleSeqNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize),
          sequencer (detail::FadingBufferReader {}),
          stretchStage (1, sampleRate, this->getBlockSize())
    {
    }

    ~SampleSeqNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread.
    int setProperty (std::string const& key, js::Value const& value, SharedResourceMap& resources) override
    {
        auto result = sequencer.setProperty (key, value, resources, false);

        if constexpr (Stretching)
            if (result == Ok)
                result = stretchStage.setProperty (key, value);

        return result == Ok ? GraphNode<FloatType>::setProperty (key, value) : result;
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        if constexpr (Stretching)
            stretchStage.takeTransposition();

        auto* out = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;
        auto const time = ctx.numInputChannels > 0 && numSamples > 0 ? static_cast<double> (ctx.inputData[0][0]) : 0.0;

        if (! sequencer.prepareBlock (time, ctx.numInputChannels, true))
        {
            std::fill_n (out, numSamples, FloatType (0));
            return;
        }

        if constexpr (Stretching)
        {
            auto const m = stretchStage.inputCount (numSamples);
            auto* scratch = stretchStage.scratchChannel (0);
            std::fill_n (scratch, m, 0.0f);

            for (auto& reader : sequencer.getReaders())
                reader.readAdding (scratch, m);

            float* outputs[] { out };
            stretchStage.render (outputs, m, numSamples);
        }
        else
        {
            std::fill_n (out, numSamples, FloatType (0));

            for (auto& reader : sequencer.getReaders())
                reader.readAdding (out, numSamples);
        }
    }

    // Audio thread or tests: the two readers.
    std::array<detail::FadingBufferReader, 2> const& getReaders() noexcept { return sequencer.getReaders(); }
    detail::StretchStageOf<Stretching> const& getStretchStage() const noexcept { return stretchStage; }

private:
    detail::SampleSequencer<detail::FadingBufferReader> sequencer;
    detail::StretchStageOf<Stretching> stretchStage;
};

// "mc.sampleseq" (Stretching false) and "mc.sampleseq2" (true): as "sampleseq", for every channel
// of the buffer into the output channel of the same index ("mc.sampleseq2": the first two), with
// 8 ms crossfades.
template <typename FloatType, bool Stretching>
class StereoSampleSeqNode : public GraphNode<FloatType>
{
public:
    static constexpr double fadeTimeMs = 8.0;

    StereoSampleSeqNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize),
          sequencer (detail::MCBufferReader<FloatType> (sampleRate, fadeTimeMs)),
          stretchStage (2, sampleRate, this->getBlockSize())
    {
    }

    ~StereoSampleSeqNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread.
    int setProperty (std::string const& key, js::Value const& value, SharedResourceMap& resources) override
    {
        auto result = sequencer.setProperty (key, value, resources, true);

        if constexpr (Stretching)
            if (result == Ok)
                result = stretchStage.setProperty (key, value);

        return result == Ok ? GraphNode<FloatType>::setProperty (key, value) : result;
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        if constexpr (Stretching)
            stretchStage.takeTransposition();

        auto const numSamples = ctx.numSamples;
        auto const time = ctx.numInputChannels > 0 && numSamples > 0 ? static_cast<double> (ctx.inputData[0][0]) : 0.0;

        if (! sequencer.prepareBlock (time, ctx.numInputChannels, false))
        {
            for (std::size_t c = 0; c < ctx.numOutputChannels; ++c)
                std::fill_n (ctx.outputData[c], numSamples, FloatType (0));
            return;
        }

        auto* resource = sequencer.getResource();

        if constexpr (Stretching)
        {
            auto const m = stretchStage.inputCount (numSamples);
            stretchStage.clearScratch();
            float* scratch[] { stretchStage.scratchChannel (0), stretchStage.scratchChannel (1) };
            auto const numChannels = std::min<std::size_t> (2, ctx.numOutputChannels);

            for (auto& reader : sequencer.getReaders())
                reader.readAdding (resource, scratch, numChannels, m);

            // With one output channel the stretcher still renders two; the second is not written.
            float* outputs[] { ctx.outputData[0], ctx.numOutputChannels > 1 ? ctx.outputData[1] : nullptr };
            stretchStage.render (outputs, m, numSamples);
        }
        else
        {
            for (std::size_t c = 0; c < ctx.numOutputChannels; ++c)
                std::fill_n (ctx.outputData[c], numSamples, FloatType (0));

            for (auto& reader : sequencer.getReaders())
                reader.readAdding (resource, ctx.outputData, ctx.numOutputChannels, numSamples);
        }
    }

    std::array<detail::MCBufferReader<FloatType>, 2> const& getReaders() noexcept { return sequencer.getReaders(); }
    detail::StretchStageOf<Stretching> const& getStretchStage() const noexcept { return stretchStage; }

private:
    detail::SampleSequencer<detail::MCBufferReader<FloatType>> sequencer;
    detail::StretchStageOf<Stretching> stretchStage;
};
} // namespace elem
