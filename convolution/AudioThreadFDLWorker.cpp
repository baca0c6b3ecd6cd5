#include "convolution/AudioThreadFDLWorker.h"

#include "convolution/VectorOps.h"

#include <algorithm>
#include <cstdio>

AudioThreadFDLWorker::AudioThreadFDLWorker (int P, const float* ir, int irLength, int irOffset)
    : inputQueue (std::make_unique<LFQ> (irOffset + 2 * P)),
      outputQueue (std::make_unique<LFQ> (irOffset + 2 * P)),
      convolver (std::make_unique<UniformPartConv> (P, ir, irLength)),
      inputBlock (std::make_unique<float[]> (static_cast<size_t> (P))),
      outputBlock (std::make_unique<float[]> (static_cast<size_t> (P))),
      partitionSize (P),
      length (irLength),
      offset (irOffset)
{
    std::fill_n (inputBlock.get(), P, 0.0f);
    std::fill_n (outputBlock.get(), P, 0.0f);
    outputQueue->pushValue (0.0f, offset);
}

void AudioThreadFDLWorker::process (const float* in, float* out, int n, bool accumulate, float gain) noexcept
{
    if (n > partitionSize)
    {
        std::fprintf (stderr, "ERROR - AudioThreadFDLWorker::pushSamples: numSamples > blockSize_\n");
        std::fflush (stdout);
        return;
    }
    if (n <= 0)
        return;

    inputQueue->push (in, n);

    if (inputQueue->numReady() >= partitionSize)
    {
        inputQueue->pop (inputBlock.get(), partitionSize);
        convolver->process (inputBlock.get(), outputBlock.get(), partitionSize);
        outputQueue->push (outputBlock.get(), partitionSize);
    }

    if (outputQueue->numReady() < n)
    {
        // Unreachable with chunks of at most P: the queue starts with P samples of slack.
        std::fprintf (stderr, "error: not enough samples to push out\n");
        std::fflush (stdout);
        if (! accumulate)
            std::fill_n (out, n, 0.0f);
        return;
    }

    if (accumulate && gain == 1.0f)
    {
        // The output block is free again: a plain copy out of the queue, then a vector add.
        outputQueue->pop (outputBlock.get(), n);
        convops::addInto (out, outputBlock.get(), n);
        return;
    }
    outputQueue->pop (out, n, accumulate, gain);
}

void AudioThreadFDLWorker::processAdding (const float* in, float* out, int n) noexcept
{
    const int P = partitionSize;
    int i = 0;
    // The queues always hold offset samples between them: with no input waiting, the output
    // queue holds exactly the P samples due next. First complete a partition already begun.
    if (const int waiting = inputQueue->numReady(); waiting > 0 && n > 0)
    {
        const int chunk = std::min (n, P - waiting);
        process (in, out, chunk, true, 1.0f);
        i = chunk;
    }

    const int whole = (n - i) / P;
    if (whole > 0 && offset == P && inputQueue->numReady() == 0 && outputQueue->numReady() == P)
    {
        outputQueue->pop (outputBlock.get(), P);
        convops::addInto (out + i, outputBlock.get(), P);
        for (int b = 0; b + 1 < whole; ++b, i += P)
            convolver->processAdding (in + i, out + i + P);
        convolver->process (in + i, outputBlock.get(), P);
        outputQueue->push (outputBlock.get(), P);
        i += P;
    }

    for (; i < n; i += P)
        process (in + i, out + i, std::min (P, n - i), true, 1.0f);
}

void AudioThreadFDLWorker::clearAllBuffers() noexcept
{
    inputQueue->clear();
    outputQueue->clear();
    outputQueue->pushValue (0.0f, offset);
    convolver->clearAllBuffers();
}
