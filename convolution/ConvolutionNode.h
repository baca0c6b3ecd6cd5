#pragma once

#include "convolution/BufferLoadWorker.h"
#include "convolution/PartConv.h"
#include "convolution/SpinFlag.h"
#include "graph/GraphNode.h"
#include "nodes/dsp/DelayLine.h"
#include "nodes/dsp/Swappable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The graph node "corvaConvolve": pre-delay, partitioned convolution with an impulse response
// from the shared resources, smoothed dry/wet mix. A newly named response is prepared off the
// audio thread and faded in over 250 ms while the old engine fades out.
// Inputs: 0 audio, 1 pre-delay (0..1), 2 sync flag, 3 glide flag, 4 dry/wet (0..1); output 0.
class ConvolutionNode : public elem::GraphNode<float>, public Swappable
{
public:
    static constexpr const char* typeName = "corvaConvolve";

    // The node-type factory: (node id, sample rate, block size) to a new node.
    static std::shared_ptr<elem::GraphNode<float>> create (int32_t nodeId, double sampleRate, int32_t blockSize);

    ConvolutionNode (int nodeId, float sampleRate, int blockSize);
    ~ConvolutionNode() override;

    using elem::GraphNode<float>::setProperty;
    // Message thread. "attributes" (an object) names the response and how to shape it; every other
    // key is accepted and ignored. 5 for a value of the wrong type.
    int setProperty (std::string const& key, elem::js::Value const& value, elem::SharedResourceMap& resources) override;

    // Real-time.
    void process (elem::BlockContext<float> const& context) override;

    // Message thread. "bufferLoaded" and "fileNotFound" events; frees a retired engine.
    void processEvents (elem::NodeEventCallback& callback) override;

    // Real-time. Clears the engine, the pre-delay and the smoothing, also with no engine yet, and
    // hands a waiting engine over at once.
    void reset() override;

    void fillMainSpace() override;
    void fillSwapSpace() override;
    void swap() override;

    // Loading thread. Puts the engine in the pending slot with the given fade start (1 = no fade)
    // and frees the engine it replaces, outside the engine lock.
    void installPendingEngine (std::unique_ptr<PartConv> engine, float fadeStart);

    // A new engine waits for (or is in) its fade.
    bool isPending() const noexcept { return pending.load (std::memory_order_acquire); }
    float getFadePosition() const noexcept { return fadePosition.load(); }
    BufferLoadWorker& getLoader() noexcept { return *loader; }

    static constexpr float crossfadeSeconds = 0.25f;
    static constexpr float maxPreDelayMs = 1000.0f;
    static constexpr float preDelayLineSeconds = 12.0f;
    static constexpr float glideSeconds = 0.2f;
    // The highest rate a response may claim; a rate of 0 Hz or less is refused as well.
    static constexpr float maxResponseRateHz = 768000.0f;
    static constexpr float mixSmoothingSeconds = 0.02f;
    static constexpr int numSyncedDivisions = 19;

private:
    static constexpr int numInputs = 5;

    float preDelayTarget (float control, bool synced, float beat) const noexcept;
    void processChunk (elem::BlockContext<float> const& context, size_t offset, size_t n) noexcept;
    float beatLength (const void* userData) const noexcept;

    float sampleRate = 0.0f;
    std::unique_ptr<PartConv> currentEngine;
    SpinFlag engineLock;
    std::unique_ptr<BufferLoadWorker> loader;
    std::atomic<float> fadePosition { 1.0f };
    std::atomic<bool> pending { false };
    std::unique_ptr<PartConv> pendingEngine;
    std::unique_ptr<DelayLine> preDelayStorage[2];
    std::atomic<DelayLine*> preDelayMain { nullptr };
    std::atomic<DelayLine*> preDelaySpare { nullptr };
    std::unique_ptr<float[]> scratch;
    int maxBlockSize = 0;
    std::atomic<bool> loadedOnce { false };
    elem::js::Object attributesRecord;
    float glideState = -1.0f;
    float glideCoefficient = 0.0f;
    float mixCoefficient = 0.0f;
    float mixState = -1.0f;
    bool fileNotFound = false;
    bool fileNotFoundReported = false;
    // The resource that was missing, named in the "fileNotFound" event.
    std::string missingPath;
    std::string type;
    // The resources of the response last asked for (message thread): while a node holds them, a
    // prune of the shared resources keeps them.
    elem::SharedResourcePtr heldResource, heldRate;
};
