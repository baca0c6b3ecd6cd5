/*
 * Splits an impulse response into a direct FIR head, an FFT segment run by the calling thread and
 * background segments, and sums their outputs for each block. createPartitioning lays the segments
 * end to end, so each tap belongs to exactly one. Background workers attach to threads in a
 * process-wide registry that engines share by partition size; workerMutex guards it, and
 * retireWorkers detaches the workers and drops threads left without any.
 */
#include "convolution/PartConv.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace
{
// Must not exceed FIR::maxTaps: FIR drops any further taps, while the next segment starts at
// headTaps.
constexpr int headTaps = 64;
constexpr int audioThreadPartition = 64;

int nextPowerOfTwo (int v)
{
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

PartConv::Segment describe (const UniformPartConv& c, int offset, int length, bool background)
{
    return { c.getPartitionSize(), offset, length, c.getFFTSize(), c.getFDL().getNumPartitions(), background };
}
} // namespace

PartConv::PartConv (int blockSize, const float* ir, int length, int rate)
    : blockSize_ (blockSize), sampleRate (rate), irLength (std::max (0, length))
{
    try
    {
        createPartitioning (ir, irLength);
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so workers already attached are
        // retired here. Unwinding has released workerMutex by now, and retireWorkers locks it
        // again.
        retireWorkers();
        throw;
    }
}

PartConv::~PartConv()
{
    retireWorkers();
}

void PartConv::createPartitioning (const float* ir, int length)
{
    const int B = blockSize_;
    head = std::make_unique<FIR> (ir, std::min (length, headTaps), B);
    if (length <= headTaps)
        return;

    const float fs = static_cast<float> (sampleRate);
    const int v = static_cast<int> (fs * 8.0f * 128.0f / 48000.0f);
    // The 2 * B term puts the first background offset at 2 * B or later, so its partition, o / 2,
    // is no shorter than a block. At 48000 Hz with B = 512 both terms are 960.
    const int audioThreadTaps = std::min (length - headTaps, std::max (nextPowerOfTwo (v) - headTaps, 2 * B - headTaps));
    audioThreadSegment = std::make_unique<AudioThreadFDLWorker> (audioThreadPartition, ir + headTaps, audioThreadTaps, headTaps);

    int64_t o = headTaps + audioThreadTaps;
    while (o < length)
    {
        // With o = 1024 and length = 48000, P is 512 and 1024 + 4096 + 10240 is below the length,
        // so S = 4096. Then o = 5120 and P = 2560, the test fails, and S takes the remaining
        // 42880.
        const int64_t P = o / 2;
        // After a regular segment of 8 partitions more than 4 of the next size must remain,
        // otherwise this segment takes all remaining taps.
        const int64_t S = (o + 8 * P + 4 * ((5 * o) / 2) < length) ? 8 * P : length - o;

        // Held from lookup to assignment, so another engine cannot erase the thread as unused in
        // between.
        std::lock_guard<std::mutex> lock (workerMutex);
        StaticConvThread* thread = nullptr;
        for (auto& t : workerThreads)
            if (t->getPartitionSize() == P)
                thread = t.get();
        if (thread == nullptr)
        {
            workerThreads.push_back (std::make_unique<StaticConvThread> (static_cast<int> (P)));
            thread = workerThreads.back().get();
        }
        auto worker = std::make_shared<FDLWorker> (static_cast<int> (P), ir + o, static_cast<int> (S), static_cast<int> (o), thread);
        // Stored before it is assigned, so retireWorkers still reaches it if the assignment
        // throws.
        workers.push_back (worker);
        thread->assignFDLWorker (worker);

        o += S;
    }
}

void PartConv::retireWorkers() noexcept
{
    std::lock_guard<std::mutex> lock (workerMutex);
    for (auto& w : workers)
        w->stop();

    // Runs backwards because erase shifts the later elements. Threads that still serve another
    // engine stay.
    for (size_t i = workerThreads.size(); i-- > 0;)
        if (workerThreads[i]->getNumWorkers() == 0)
            workerThreads.erase (workerThreads.begin() + static_cast<std::ptrdiff_t> (i));
}

void PartConv::process (const float* in, float* out, int n, bool accumulate) noexcept
{
    if (n > blockSize_)
    {
        std::fprintf (stderr, "ERROR: numSamples > blockSize_\n");
        std::fflush (stdout);
        return;
    }
    if (n <= 0)
        return;

    // Has to run first, as it alone may overwrite out. Later segments read in again, so in and out
    // must not overlap.
    head->process (in, out, n, accumulate);

    if (audioThreadSegment != nullptr)
        audioThreadSegment->processAdding (in, out, n);

    for (auto& worker : workers)
    {
        // A partition that was already waiting before this block may have missed its wake-up
        // (sent without the thread's mutex): repeat it. A new one needs a wake-up only if no
        // other segment of the same thread has sent one since the thread last looked.
        const bool wasWaiting = worker->hasWork();
        worker->pushSamples (in, n);
        if (wasWaiting)
            worker->wakeThread();
        else if (worker->hasWork())
            worker->wakeThreadUnlessAwake();
        worker->popSamples (out, n, true, 1.0f);
    }
}

void PartConv::clearAllBuffers() noexcept
{
    head->clear();
    if (audioThreadSegment != nullptr)
        audioThreadSegment->clearAllBuffers();
    for (auto& worker : workers)
        worker->clearAllBuffers();
}

std::vector<PartConv::Segment> PartConv::getSegments() const
{
    std::vector<Segment> result;
    if (audioThreadSegment != nullptr)
        result.push_back (describe (audioThreadSegment->getConvolver(), audioThreadSegment->getOffset(), audioThreadSegment->getLength(), false));
    for (auto& w : workers)
        result.push_back (describe (w->getConvolver(), w->getOffset(), w->getLength(), true));
    return result;
}

std::vector<int> PartConv::getThreadPartitionSizes()
{
    std::lock_guard<std::mutex> lock (workerMutex);
    std::vector<int> sizes;
    for (auto& t : workerThreads)
        sizes.push_back (t->getPartitionSize());
    return sizes;
}
