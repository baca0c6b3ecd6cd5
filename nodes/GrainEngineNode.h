#pragma once

#include "graph/GraphNode.h"
#include "nodes/dsp/Arp.h"
#include "nodes/dsp/GrainDelay.h"
#include "nodes/dsp/GrainWindows.h"
#include "nodes/dsp/InstantClearableBuffer.h"
#include "nodes/dsp/Xorshift32.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// "corvaGrains": a granular processor for one channel. It records its input (plus its own
// filtered, delayed output: the grain delay) into a 69-second ring and plays up to 1000 grains
// from just behind the write head, with random spray, size, pitch, direction and pan, an
// arpeggio pattern and one of six windows; the grain sum passes an 18 Hz high-pass and is mixed
// with the dry input. Two nodes with "channelIndex" 0 and 1 and the same inputs give the left and
// the right channel: they draw the same random values, so their grains match.
//
// Inputs (exactly 21): 0 audio, 1 density, 2 timing jitter (%), 3 size, 4 size variation (%),
// 5 spray (ms), 6 pitch (semitones), 7 pitch variation (%), 8 pattern (0 .. 8, 9 random),
// 9 window (0 .. 5), 10 reverse chance (%), 11 pan spread (%, 0 .. 200), 12 delay time,
// 13 feedback (%), 14 feedback high-pass (Hz), 15 feedback low-pass (Hz), 16 mix (%),
// 17 size sync, 18 density sync, 19 delay sync, 20 delay smoothing. Output 0 only.
class GrainEngineNode : public elem::GraphNode<float>
{
public:
    static constexpr std::size_t numInputs = 21;
    static constexpr int maxGrains = 1000;

    struct Grain
    {
        float phase = 0.0f;  // source samples played so far
        float length = 0.0f; // source samples in the grain (size x rate)
        grainWindows::WindowFunction window = grainWindows::rectangular;
        float start = 0.0f;  // record-buffer position of the first sample
        int32_t direction = 1;
        float rate = 1.0f;   // source samples per output sample
        float gain = 0.0f;   // amplitude and pan gain of this node's channel
    };

    GrainEngineNode (elem::NodeId id, float sampleRate, int blockSize);
    ~GrainEngineNode() override;

    // The "corvaGrains" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Message thread. "channelIndex" (a number, else 5) picks the pan side; "grainDelayEnabled"
    // (a number; another kind throws) switches the feedback path. Other keys are ignored; nothing
    // is stored.
    int setProperty (std::string const& key, elem::js::Value const& value) override;

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: clears the buffers and filters, restarts the grain clock and reseeds the
    // random generators. The smoothed delay time keeps its value.
    void reset() override;

    // Inspection, for tests and benchmarks.
    int32_t getGrainCount() const noexcept { return grainCount; }
    const Grain& getGrain (int index) const noexcept { return grains[static_cast<std::size_t> (index)]; }
    int32_t getRecordPosition() const noexcept { return recordPosition; }
    std::size_t getRecordSize() const noexcept { return recordSize; }
    std::size_t getDelaySize() const noexcept { return delay.getSize(); }
    bool isGrainDelayEnabled() const noexcept { return grainDelayEnabled.load(); }
    int32_t getChannelIndex() const noexcept { return channelIndex.load(); }
    // Bytes of the storage allocated at construction.
    std::size_t getStorageBytes() const noexcept;

    // The control mappings (all real-time): grains per second, delay in samples, base size in samples.
    static float densityOf (float v, int sync, float beat, float sampleRate) noexcept;
    static float delayTimeOf (float v, int sync, float beat, float sampleRate) noexcept;
    static float baseSizeOf (float v, int sync, float density, float sampleRate) noexcept;

private:
    // The 18 Hz output high-pass.
    struct Biquad
    {
        float a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        float process (float x) noexcept;
        void clear() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
    };

    void startGrain (float const* const* rawIn, std::size_t i, float density, int sizeSync) noexcept;
    float renderGrains (const float* record) noexcept;

    const float sampleRate;
    const std::size_t recordSize;
    const int32_t recordMask;

    Xorshift32 random;
    int32_t grainCount = 0;
    int32_t recordPosition = 0;
    float grainTimer = 0.0f;
    float grainThreshold = 0.0f;
    bool wasPlaying = false;
    std::atomic<bool> grainDelayEnabled { false };
    std::atomic<int32_t> channelIndex { 0 };

    Biquad outputHighPass;
    const float delaySmoothing;
    float smoothedDelay = -1.0f;
    float mix = -1.0f;
    float feedback = -1.0f;
    const float gainSmoothing;

    alignas (128) std::array<Grain, maxGrains> grains {};
    InstantClearableBuffer record;
    GrainDelay delay;
    Arp arp;
};
