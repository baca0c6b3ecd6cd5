#pragma once

#include "convolution/BufferData.h"
#include "convolution/ObjectFIFO.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class ConvolutionNode;
class PartConv;

// Turns load requests into ready convolution engines for one node: trims, resamples and stretches,
// reverses, fades and normalises the response, builds the engine and puts it in the node's pending
// slot. The first load runs on the calling thread; later ones on a short-lived helper thread that
// only prepares the newest of a burst of requests.
class BufferLoadWorker
{
public:
    BufferLoadWorker (ConvolutionNode& node, float sampleRate, int blockSize);
    // Waits for a running helper to finish (a helper waiting for a fade stops waiting).
    ~BufferLoadWorker();

    BufferLoadWorker (const BufferLoadWorker&) = delete;
    BufferLoadWorker& operator= (const BufferLoadWorker&) = delete;

    // Message thread. Prepares an immediate request at once, queues any other for the helper.
    // Throws std::system_error when the helper cannot be started (the request stays queued).
    void loadNewBuffer (const BufferData& request);

    // Message thread. The oldest completed request, if any.
    bool popCompleted (BufferData& record) { return completed.pop (record); }

    // Builds the engine for a request and installs it in the node (loading thread).
    void prepareNewConvAndLoad (const BufferData& request);

    // The longest response an engine is built for, in seconds at the node's rate: a 60 s impulse
    // stretched to 200 %. A longer one is refused before it is resampled.
    static constexpr double maxPreparedSeconds = 120.0;

    // The response a request asks for, ready for an engine at the node's sample rate; throws
    // std::length_error beyond maxPreparedSeconds.
    static std::vector<float> prepareImpulseResponse (const BufferData& request, float nodeSampleRate);

    // How many engines this loader has built (for diagnostics and tests).
    int getNumEnginesBuilt() const noexcept { return enginesBuilt.load(); }
    bool isHelperRunning() const noexcept { return helperRunning.load(); }

private:
    void loadNewBufferHelper();

    ObjectFIFO<BufferData> completed;
    std::mutex mutex;
    std::atomic<bool> helperRunning { false };
    std::atomic<bool> shuttingDown { false };
    ObjectFIFO<BufferData> requests;
    ConvolutionNode& node;
    float sampleRate = 0.0f;
    int blockSize = 0;
    std::atomic<int> enginesBuilt { 0 };
};

// numSamples samples converted by ratio (output/input) with the medium-quality sinc converter:
// ceil(numSamples * ratio) samples, zero where the converter produced nothing.
std::vector<float> resample (const float* input, float numSamples, float ratio);
