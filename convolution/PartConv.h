#pragma once

#include "convolution/AudioThreadFDLWorker.h"
#include "convolution/FDLWorker.h"
#include "convolution/FIR.h"
#include "convolution/StaticConvThread.h"

#include <memory>
#include <mutex>
#include <vector>

// Zero-latency convolution of one mono signal with an impulse response of any length: a 64-tap
// direct FIR, then an FFT segment with 64-sample partitions on the audio thread, then segments
// with partitions growing by 5 per segment on shared background threads.
// Built and destroyed off the audio thread; process() runs on it.
class PartConv
{
public:
    // One FFT segment of the scheme, for inspection.
    struct Segment
    {
        int partitionSize = 0;
        int offset = 0;
        int length = 0;
        int fftSize = 0;
        int numPartitions = 0;
        bool background = false;
    };

    // Copies the taps. Throws std::system_error when a background thread cannot be started.
    PartConv (int blockSize, const float* ir, int length, int sampleRate);
    ~PartConv();

    PartConv (const PartConv&) = delete;
    PartConv& operator= (const PartConv&) = delete;

    // Real-time. Convolves n <= blockSize input samples; the FIR head writes (or, with accumulate,
    // adds to) out, every later segment adds. A longer block is refused with a message.
    void process (const float* in, float* out, int n, bool accumulate) noexcept;

    // Real-time (node reset). Zeroes the FIR history and every segment's queues and spectra.
    // Can wait for a background partition in progress.
    void clearAllBuffers() noexcept;

    int getBlockSize() const noexcept { return blockSize_; }
    int getSampleRate() const noexcept { return sampleRate; }
    int getLength() const noexcept { return irLength; }
    int getNumFIRTaps() const noexcept { return head->getNumTaps(); }
    FIR& getFIR() noexcept { return *head; }
    AudioThreadFDLWorker* getAudioThreadSegment() noexcept { return audioThreadSegment.get(); }
    const std::vector<std::shared_ptr<FDLWorker>>& getWorkers() const noexcept { return workers; }
    // The FFT segments in ascending offset: the audio-thread one first, if any.
    std::vector<Segment> getSegments() const;

    // The process-wide background threads, at most one per partition size, and their guard.
    static inline std::vector<std::unique_ptr<StaticConvThread>> workerThreads;
    static inline std::mutex workerMutex;

    // Registry inspection (takes workerMutex): the partition sizes of the running threads.
    static std::vector<int> getThreadPartitionSizes();

private:
    void createPartitioning (const float* ir, int length);
    void retireWorkers() noexcept;

    int blockSize_ = 0;
    int sampleRate = 0;
    std::vector<std::shared_ptr<FDLWorker>> workers;
    std::unique_ptr<AudioThreadFDLWorker> audioThreadSegment;
    std::unique_ptr<FIR> head;
    int irLength = 0;
};
