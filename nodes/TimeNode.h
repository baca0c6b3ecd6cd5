#pragma once

#include "graph/GraphNode.h"
#include "nodes/dsp/InstantClearableBuffer.h"
#include "nodes/dsp/LFQ.h"
#include "nodes/dsp/ScopePixels.h"
#include "nodes/dsp/SpinMutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct HostTransportInfo;

// "corvaTime": a tempo-aware looper for one channel. It records its input into a loop buffer
// (which can be frozen) and a history buffer (which always records); while the write head is in
// one section of the loop, a read head plays the section's target with a speed and pitch ramp,
// optionally reversed, through a single interpolating head or up to eight grains. Follows the host
// transport, declicks the head's jumps, mixes dry and wet, and reports "scope" events.
//
// Inputs (exactly 12): 0 audio, 1 stretch, 2 playback mode (0 wait, 1 loop back, 2 ping-pong,
// other free), 3 voice mode (0 head, 1 grains, other silent), 4 loop length, 5 grain length,
// 6 mix (%), 7 stretch sync, 8 length sync, 9 grain sync, 10 declick, 11 freeze. Output 0 only.
class TimeNode : public elem::GraphNode<float>
{
public:
    static constexpr std::size_t numInputs = 12;
    static constexpr int maxVoices = 8;

    // One section of the loop as the audio thread uses it.
    struct ISection
    {
        float width = 0.0f;       // share of the loop length
        float stretchFrom = 0.0f; // speed ramp, twice the script's values
        float stretchTo = 0.0f;
        float pitchFrom = 0.0f;   // semitones, -24 .. +24 for the script's 0 .. 1
        float pitchTo = 0.0f;
        int32_t target = 0;       // the section played while the write head is in this one
        bool reverse = false;
    };

    TimeNode (elem::NodeId id, float sampleRate, int blockSize);
    ~TimeNode() override;

    // The "corvaTime" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Message thread. "numPixels" and "channelIndex" take numbers, "stretchSections" an array of
    // section objects (5 for the wrong kind). A refused or throwing "stretchSections" call leaves
    // the sections that were in force or waiting untouched.
    int setProperty (std::string const& key, elem::js::Value const& value) override;

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Message thread: one "scope" event when new audio was recorded since the last call.
    void processEvents (elem::NodeEventCallback& callback) override;

    // Audio thread: heads to 0, section state unloaded, buffers cleared at once.
    void reset() override;

    // Inspection, for tests and benchmarks.
    int32_t getLoopLength() const noexcept { return loopLength.load(); }
    int32_t getWritePosition() const noexcept { return writePosition; }
    double getReadPosition() const noexcept { return readPosition; }
    int32_t getVoiceCount() const noexcept { return voiceCount; }
    std::size_t getBufferSize() const noexcept { return bufferSize; }
    int32_t getChannelIndex() const noexcept { return channelIndex.load(); }
    // True when both buffers have a cleared spare (a clear then costs no more than a swap).
    bool sparesReady() const noexcept { return loopBuffer.isReady() && historyBuffer.isReady(); }
    // Bytes of the storage allocated at construction.
    std::size_t getStorageBytes() const noexcept;

    // The control mappings (per sample or per block; all real-time).
    static float stretchOf (float v, int sync) noexcept;
    static float grainLengthMsOf (float v, int sync, float beat, float sampleRate) noexcept;
    static int32_t loopLengthOf (float v, int sync, float beat, float sampleRate, std::size_t bufferSize) noexcept;

private:
    struct Voice
    {
        float phase = 0.0f;
        float length = 0.0f;
        float start = 0.0f;
        int32_t direction = 1;
        float rate = 1.0f;
        float gain = 1.0f;
        int32_t wrap = 1;
    };

    using SectionList = std::vector<ISection>;

    void resetStateToWritePos (float stretch) noexcept;
    void resynchronise (int32_t phase, float stretch, float declick, float const* const* in) noexcept;
    void startGrain (float grainMs, float ms, float reverseStart, float loopLen) noexcept;
    float renderVoices (const float* loop, const float* history) noexcept;
    // The head step of the free-running and jumping modes; returns the unwrapped new position.
    float jumpBack (float z, float newRead, float mappedWrite, int32_t next, float loopLen, float fade) noexcept;
    void feedScope (const float* loop, std::size_t numSamples, int32_t loopLen) noexcept;

    const float sampleRate;
    const std::size_t bufferSize;
    const int32_t mask;

    InstantClearableBuffer loopBuffer;
    InstantClearableBuffer historyBuffer;

    int32_t writePosition = 0;
    double readPosition = 0.0;
    double playPosition = 0.0;
    std::atomic<int32_t> loopLength;
    int32_t historyPosition = 0;
    int32_t previousWritePosition = 0;
    double previousReadPosition = 0.0;
    float grainTimer = 0.0f;
    float grainThreshold = 0.0f;
    bool wasPlaying = false;

    int32_t voiceCount = 0;
    alignas (128) std::array<Voice, maxVoices> voices {};

    std::atomic<int32_t> channelIndex { 0 };

    // Current section, loaded by resetStateToWritePos; sectionEnd -1 means none is loaded.
    int32_t sectionIndex = 0;
    bool sectionReverse = false;
    float sectionEnd = -1.0f;
    float sectionStart = 0.0f;
    float sectionLength = 0.0f;
    float targetStart = 0.0f;
    float targetIndex = 0.0f;
    float targetLength = 0.0f;
    float stretchFrom = 0.0f, stretchTo = 0.0f;
    float pitchFrom = 0.0f, pitchTo = 0.0f;
    float pitchRatio = 1.0f;
    float startDelay = 0.0f;

    bool backwards = false;
    float declickTime;
    float declickLength;
    float declickOrigin = 0.0f;
    float declickFrom = 0.0f;
    float lastWet = 0.0f;
    bool holding = false;
    bool frozen = false;
    float mix = -1.0f;
    const float mixCoefficient;

    // Section hand-over: the message thread fills pending under the lock; the audio thread swaps
    // it in when its single try succeeds. The retired list is freed by the next setProperty.
    SpinMutex sectionLock;
    bool sectionsPending = false;
    std::unique_ptr<SectionList> activeSections;
    std::unique_ptr<SectionList> pendingSections;

    // Display: the audio thread feeds the queue; the message thread turns it into pixels.
    LFQ scopeQueue;
    std::atomic<float> readPointer { 0.0f };
    std::atomic<float> writePointer { 0.0f };
    std::atomic<bool> scopeCleared { false };
    ScopePixels scope;
    std::vector<float> scopeScratch;
    // setProperty and processEvents both belong to the message thread; this keeps them apart
    // should a host call them from two threads. The audio thread never takes it.
    std::mutex messageMutex;
};
