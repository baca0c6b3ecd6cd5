#pragma once

#include "convolution/UniformPartConv.h"
#include "nodes/dsp/LFQ.h"
#include "nodes/dsp/Swappable.h"

#include <atomic>
#include <memory>
#include <mutex>

class StaticConvThread;

// A background segment of a partitioned engine: the audio thread pushes input and pops output
// through lock-free queues, a StaticConvThread performs the partitions in between. The output
// lags the input by offset (= 2 * P) samples. Always owned through shared_ptr.
class FDLWorker : public Swappable, public std::enable_shared_from_this<FDLWorker>
{
public:
    FDLWorker (int P, const float* ir, int length, int offset, StaticConvThread* thread);
    ~FDLWorker() override;

    // Real-time. Waits (back-off) until n samples fit, then appends them.
    void pushSamples (const float* in, int n) noexcept;
    // Real-time. Waits (back-off, repeating the wake-up of the thread) until n samples are
    // there, then pops them (= or +=) times gain.
    void popSamples (float* out, int n, bool accumulate, float gain) noexcept;

    // True when a partition can be performed: P inputs waiting and room for P outputs.
    bool hasWork() const noexcept;

    // Worker thread. Performs at most one partition, under the worker's mutex.
    void perform() noexcept;

    // Real-time (node reset). Under the worker's mutex: empties and primes the queues and zeroes
    // the convolver. Can wait for a partition in progress.
    void clearAllBuffers() noexcept;

    // Detaches the worker from its thread (message or loader thread, under PartConv::workerMutex).
    void stop();

    // Real-time. Wakes the thread that performs this worker, if any.
    void wakeThread() noexcept;
    // Real-time. The same, skipped while the thread is awake or already woken.
    void wakeThreadUnlessAwake() noexcept;

    void fillMainSpace() override;
    void fillSwapSpace() override;
    void swap() override;

    int getPartitionSize() const noexcept { return partitionSize; }
    int getLength() const noexcept { return length; }
    int getOffset() const noexcept { return offset; }
    StaticConvThread* getThread() const noexcept { return thread.load (std::memory_order_acquire); }
    const UniformPartConv& getConvolver() const noexcept { return *convolver; }

    // Serialises perform() and clearAllBuffers(); whoever holds it stalls the worker.
    std::mutex& getMutex() noexcept { return mutex; }

private:
    static void reset (LFQ& in, LFQ& out, int primedZeros) noexcept;

    std::unique_ptr<LFQ> queueStorage[4];
    std::atomic<LFQ*> inputQueue { nullptr };
    std::atomic<LFQ*> spareInputQueue { nullptr };
    std::atomic<LFQ*> outputQueue { nullptr };
    std::atomic<LFQ*> spareOutputQueue { nullptr };
    std::unique_ptr<UniformPartConv> convolver;
    std::unique_ptr<float[]> inputBlock;
    std::unique_ptr<float[]> outputBlock;
    std::unique_ptr<float[]> popBlock; // audio thread only
    int partitionSize = 0;
    int length = 0;
    int offset = 0;
    std::atomic<StaticConvThread*> thread { nullptr };
    std::mutex mutex;
};
