#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PFFFT_Setup;

namespace elem
{
// A streaming time-stretcher and pitch-shifter: a phase vocoder with phase locking to spectral
// peaks. Each process call takes any number of input samples and writes exactly the asked number
// of output samples per channel; the ratio of the two is the time stretch of that call. The
// transpose factor scales every frequency without changing the duration.
//
// configure (message thread) allocates everything; process and setTransposeFactor (audio thread)
// never allocate, lock or free. Frames of blockLength samples (rounded up to a size the FFT takes)
// are analysed every interval output samples. The delay from input to output is the frame length
// at a stretch of 1 (getLatencySamples).
class TimeStretcher
{
public:
    TimeStretcher() = default;
    ~TimeStretcher();

    TimeStretcher (TimeStretcher const&) = delete;
    TimeStretcher& operator= (TimeStretcher const&) = delete;

    // Message thread: sets up channels with frames of at least blockLength samples every interval
    // samples, and clears all history. Throws std::invalid_argument for sizes below 1.
    void configure (int numChannels, int blockLength, int interval);

    // Audio thread: the frequency factor from the next frame on (2 is an octave up); values that
    // are not positive and finite are ignored.
    void setTransposeFactor (float factor) noexcept;

    // Audio thread: consumes inputCount samples of each input channel and writes outputCount samples
    // into each output channel. An output pointer may be null: that channel is rendered but not
    // written. Input pointers may be null when inputCount is 0.
    void process (float const* const* inputs, int inputCount, float* const* outputs, int outputCount) noexcept;

    // Audio thread: forgets all history (silence in, silence out).
    void reset() noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getFrameSize() const noexcept { return frameSize; }
    int getInterval() const noexcept { return interval; }
    float getTransposeFactor() const noexcept { return transposeFactor; }

    // Output samples between an input sample and its rendering, at a stretch of 1.
    int getLatencySamples() const noexcept { return frameSize; }

    // The smallest frame size of at least n that the FFT takes (a multiple of 32 made of 2, 3, 5).
    static int frameSizeFor (int n);

private:
    struct Channel
    {
        std::vector<float> input;       // ring of the newest input samples
        std::vector<float> output;      // ring of overlap-added output
        std::vector<float> phasors;     // synthesis phase of every bin as a unit complex number (re, im)
        std::vector<float> previous;    // spectrum of the last frame
        uint64_t previousEnd = 0;       // the input position it ended at
        bool hasPrevious = false;
    };

    void renderFrame (uint64_t inputEnd) noexcept;
    void analyse (Channel const& channel, uint64_t end, float* spectrum) noexcept;
    void synthesise (Channel& channel) noexcept;
    void pushInput (float const* const* inputs, int from, int to) noexcept;

    int numChannels = 0;
    int frameSize = 0;
    int interval = 0;
    int numBins = 0;
    float transposeFactor = 1.0f;

    PFFFT_Setup* fft = nullptr;
    float* frameA = nullptr;   // aligned work areas of frameSize floats
    float* frameB = nullptr;
    float* spectrumA = nullptr;
    float* spectrumB = nullptr;
    float* work = nullptr;

    std::vector<float> window;
    std::vector<float> normalisation; // 1 / the overlap-added window product, per position in an interval
    std::vector<float> magnitudes;
    std::vector<int> peaks;
    std::vector<Channel> channels;

    std::size_t inputMask = 0;
    std::size_t outputMask = 0;
    uint64_t inputWritten = 0;   // input samples taken so far
    uint64_t outputDone = 0;     // output samples written so far
    uint64_t nextFrameAt = 0;    // output sample at which the next frame starts
};
} // namespace elem
