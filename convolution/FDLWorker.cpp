/*
 * Runs one segment of an impulse response on a background thread, joined to the audio thread by an
 * input and an output queue. The audio side pushes and pops any number of samples that fits, while
 * perform moves exactly one partition at a time through the convolver. The output queue starts
 * with offset zeros, which delay the segment's result and give the thread that much time to
 * compute it. Both queues have a spare, so a clear can switch to a fresh pair.
 */
#include "convolution/FDLWorker.h"

#include "convolution/SpinWait.h"
#include "convolution/VectorOps.h"
#include "convolution/StaticConvThread.h"

#include <algorithm>

FDLWorker::FDLWorker (int P, const float* ir, int irLength, int irOffset, StaticConvThread* convThread)
    : convolver (std::make_unique<UniformPartConv> (P, ir, irLength)),
      inputBlock (std::make_unique<float[]> (static_cast<size_t> (P))),
      outputBlock (std::make_unique<float[]> (static_cast<size_t> (P))),
      popBlock (std::make_unique<float[]> (static_cast<size_t> (P))),
      partitionSize (P),
      length (irLength),
      offset (irOffset),
      thread (convThread)
{
    // Leaves room for the primed zeros and result blocks behind them: with P = 512 and offset =
    // 1024 each queue is asked to hold 2048 samples.
    for (auto& q : queueStorage)
        q = std::make_unique<LFQ> (offset + 2 * P);
    inputQueue.store (queueStorage[0].get());
    spareInputQueue.store (queueStorage[1].get());
    outputQueue.store (queueStorage[2].get());
    spareOutputQueue.store (queueStorage[3].get());

    std::fill_n (inputBlock.get(), P, 0.0f);
    std::fill_n (outputBlock.get(), P, 0.0f);
    std::fill_n (popBlock.get(), P, 0.0f);

    // Registers with the refill worker and primes the output queue with offset zeros.
    registerSwappable();
}

FDLWorker::~FDLWorker()
{
    removeSwapJob (this);
}

void FDLWorker::reset (LFQ& in, LFQ& out, int primedZeros) noexcept
{
    // Both queues are emptied together; clearing only one would shift the output against the
    // input.
    in.clear();
    out.clear();
    if (primedZeros > 0)
        out.pushValue (0.0f, primedZeros);
}

void FDLWorker::fillMainSpace()
{
    reset (*inputQueue.load(), *outputQueue.load(), offset);
}

void FDLWorker::fillSwapSpace()
{
    reset (*spareInputQueue.load(), *spareOutputQueue.load(), offset);
}

void FDLWorker::swap()
{
    LFQ* in = inputQueue.load();
    inputQueue.store (spareInputQueue.load());
    spareInputQueue.store (in);
    LFQ* out = outputQueue.load();
    outputQueue.store (spareOutputQueue.load());
    spareOutputQueue.store (out);
}

void FDLWorker::pushSamples (const float* in, int n) noexcept
{
    LFQ* q = inputQueue.load (std::memory_order_acquire);
    // A larger request could never fit, and the wait below would not end.
    if (n <= 0 || n > q->getSize() - 1)
        return;
    SpinWait::until ([q, n] { return q->numFree() >= n; });
    q->push (in, n);
}

void FDLWorker::popSamples (float* out, int n, bool accumulate, float gain) noexcept
{
    LFQ* q = outputQueue.load (std::memory_order_acquire);
    if (n <= 0 || n > q->getSize() - 1)
        return;
    if (q->numReady() < n)
    {
        // The thread may have missed the wake-up between its check and its wait: repeat it
        // while waiting, so it can never sleep while this thread waits for its output.
        wakeThread();
        SpinWait::until ([q, n] { return q->numReady() >= n; }, [this] { wakeThread(); });
    }
    // Limited to one partition because popBlock holds only that many samples; larger pops or other
    // gains take the general path below.
    if (accumulate && gain == 1.0f && n <= partitionSize)
    {
        // A plain copy out of the queue, then a vector add.
        q->pop (popBlock.get(), n);
        convops::addInto (out, popBlock.get(), n);
        return;
    }
    q->pop (out, n, accumulate, gain);
}

bool FDLWorker::hasWork() const noexcept
{
    // Room for the result counts as much as waiting input, since perform pushes a full partition.
    return inputQueue.load (std::memory_order_acquire)->numReady() >= partitionSize
        && outputQueue.load (std::memory_order_acquire)->numFree() >= partitionSize;
}

void FDLWorker::perform() noexcept
{
    // Held for the whole block, so clearAllBuffers cannot empty the convolver halfway through. The
    // test is repeated here, which makes a call without work harmless.
    std::lock_guard<std::mutex> lock (mutex);
    LFQ* in = inputQueue.load();
    LFQ* out = outputQueue.load();
    if (in->numReady() < partitionSize || out->numFree() < partitionSize)
        return;
    in->pop (inputBlock.get(), partitionSize);
    convolver->process (inputBlock.get(), outputBlock.get(), partitionSize);
    out->push (outputBlock.get(), partitionSize);
}

void FDLWorker::clearAllBuffers() noexcept
{
    std::lock_guard<std::mutex> lock (mutex);
    instantClear();
    convolver->clearAllBuffers();
}

void FDLWorker::stop()
{
    if (auto* t = thread.load())
    {
        // shared_from_this needs a living shared_ptr owner, so this cannot be left to the
        // destructor. Clearing the pointer afterwards turns a second stop, and later wake-ups,
        // into no-ops.
        t->removeFDLWorker (shared_from_this());
        thread.store (nullptr);
    }
}

void FDLWorker::wakeThread() noexcept
{
    if (auto* t = thread.load (std::memory_order_acquire))
        t->wake();
}

void FDLWorker::wakeThreadUnlessAwake() noexcept
{
    if (auto* t = thread.load (std::memory_order_acquire))
        t->wakeUnlessAwake();
}
