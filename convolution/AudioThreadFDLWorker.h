#pragma once

#include "convolution/UniformPartConv.h"
#include "nodes/dsp/LFQ.h"

#include <memory>

// The first FFT segment of a partitioned engine, run on the audio thread in chunks of at most P
// samples. Its output is the segment's convolution delayed by offset (= P) samples.
class AudioThreadFDLWorker
{
public:
    AudioThreadFDLWorker (int P, const float* ir, int length, int offset);

    AudioThreadFDLWorker (const AudioThreadFDLWorker&) = delete;
    AudioThreadFDLWorker& operator= (const AudioThreadFDLWorker&) = delete;

    // Real-time. n <= P input samples in, n output samples (= or +=) times gain.
    void process (const float* in, float* out, int n, bool accumulate, float gain) noexcept;

    // Real-time. Adds the segment's output for a whole host block of any length n. Whole
    // partitions go straight from in through the convolver into out; only the last one's output
    // waits in the output queue for the next block. Gives the samples of process() in chunks
    // of P.
    void processAdding (const float* in, float* out, int n) noexcept;

    // Real-time. Empties the queues, primes the output with offset zeros, zeroes the convolver.
    void clearAllBuffers() noexcept;

    int getPartitionSize() const noexcept { return partitionSize; }
    int getLength() const noexcept { return length; }
    int getOffset() const noexcept { return offset; }
    const UniformPartConv& getConvolver() const noexcept { return *convolver; }

private:
    std::unique_ptr<LFQ> inputQueue;
    std::unique_ptr<LFQ> outputQueue;
    std::unique_ptr<UniformPartConv> convolver;
    std::unique_ptr<float[]> inputBlock;
    std::unique_ptr<float[]> outputBlock;
    int partitionSize = 0;
    int length = 0;
    int offset = 0;
};
