#pragma once

#include "graph/GraphNode.h"
#include "nodes/dsp/DelayLine.h"
#include "nodes/dsp/LFQ.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct PFFFT_Setup;

// "corvaSpectrum": passes its input through and, on the message thread, turns the newest 8192
// samples into a log-frequency magnitude display of "numPixels" pixels (20 Hz to 20 kHz,
// -120 dB to +6 dB as 0..1), reported as "spectrum" events once at least 60 ms of audio arrived.
class SpectrumNode : public elem::GraphNode<float>
{
public:
    SpectrumNode (elem::NodeId id, float sampleRate, int blockSize);
    ~SpectrumNode() override;

    // The "corvaSpectrum" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Message thread. "name" must be a string and "numPixels" a number (5 otherwise); "numPixels"
    // replaces the pixels by that many zeros (a negative count throws std::length_error, a NaN or
    // one beyond 32 bits gives 6).
    int setProperty (std::string const& key, elem::js::Value const& value) override;

    // Audio thread: queues the block for analysis (a block that does not fit is dropped) and
    // copies input 0 to output 0.
    void process (elem::BlockContext<float> const& context) override;

    // Message thread: analyses the queued audio and emits one "spectrum" event.
    void processEvents (elem::NodeEventCallback& callback) override;

    int getTransformSize() const noexcept { return transformSize; }

    static constexpr int minimumTransformSize = 8192;
    static constexpr float lowNote = 15.48682f;   // 20 Hz
    static constexpr float highNote = 135.07623f; // 20 kHz
    static constexpr float minimumSecondsQueued = 0.06f;

    // Frequency of a (fractional) MIDI note number.
    static float noteToHz (float note) noexcept;

private:
    struct AlignedFree
    {
        void operator() (float* p) const noexcept;
    };
    using AlignedBuffer = std::unique_ptr<float[], AlignedFree>;
    static AlignedBuffer makeAlignedBuffer (int numFloats);

    struct SetupDeleter
    {
        void operator() (PFFFT_Setup* s) const noexcept;
    };

    void computeMagnitudes();
    float pixelMagnitude (int p, int numPixels, int& previousEdgeBin) const noexcept;

    std::unique_ptr<PFFFT_Setup, SetupDeleter> setup;
    int transformSize = 0;
    int binCount = 0;
    AlignedBuffer work;
    LFQ queue;
    DelayLine history;
    AlignedBuffer timeBuffer;
    AlignedBuffer spectrumBuffer;
    std::vector<float> window;
    std::vector<float> magnitudes;
    std::vector<float> pixels;
    float nyquist;

    // setProperty and processEvents both belong to the message thread; this keeps them apart
    // should a host call them from two threads. The audio thread never takes it.
    std::mutex messageMutex;
};
