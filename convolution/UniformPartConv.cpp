#include "convolution/UniformPartConv.h"

#include "convolution/VectorOps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
constexpr size_t bufferAlignmentBytes = 64;

using convops::addInto;
} // namespace

bool UniformPartConv::isValidFFTSize (int N) noexcept
{
    if (N < 32 || N % 32 != 0)
        return false;
    int rest = N;
    while (rest % 5 == 0 && rest >= 160)
        rest /= 5;
    while (rest % 3 == 0 && rest >= 96)
        rest /= 3;
    while (rest % 2 == 0 && rest >= 64)
        rest /= 2;
    return rest == 32;
}

int UniformPartConv::fftSizeFor (int P) noexcept
{
    const long long wanted = std::max (32LL, 2LL * P);
    long long N = (wanted + 31) / 32 * 32;
    while (! isValidFFTSize (static_cast<int> (N)))
        N += 32;
    return static_cast<int> (N);
}

UniformPartConv::UniformPartConv (int P, const float* ir, int length)
    : fftSize (fftSizeFor (P)), partitionSize (P), ringLength (P + fftSize)
{
    work = std::make_unique<InstantClearableBuffer> (static_cast<size_t> (fftSize), bufferAlignmentBytes);
    overlap = std::make_unique<InstantClearableBuffer> (static_cast<size_t> (ringLength), bufferAlignmentBytes);
    fdl = std::make_unique<FDL> (P, fftSize, ir, length);
}

void UniformPartConv::process (const float* in, float* out, int n) noexcept
{
    if (n != partitionSize)
    {
        std::fprintf (stderr, "ERROR: numSamples != blockSize_\n");
        std::fflush (stdout);
        return;
    }

    processBlock (in, out, false);
}

void UniformPartConv::processAdding (const float* in, float* out) noexcept
{
    processBlock (in, out, true);
}

void UniformPartConv::processBlock (const float* in, float* out, bool accumulate) noexcept
{
    const int n = partitionSize;
    float* result = work->getMain();
    fdl->perform (in, result);

    float* ring = overlap->getMain();
    const int firstRun = std::min (fftSize, ringLength - writePosition);
    addInto (ring + writePosition, result, firstRun);
    addInto (ring, result + firstRun, fftSize - firstRun);
    writePosition = (writePosition + n) % ringLength;

    const int outRun = std::min (n, ringLength - readPosition);
    const auto bytes = [] (int count) { return sizeof (float) * static_cast<size_t> (count); };
    if (accumulate)
    {
        addInto (out, ring + readPosition, outRun);
        addInto (out + outRun, ring, n - outRun);
    }
    else
    {
        std::memcpy (out, ring + readPosition, bytes (outRun));
        std::memcpy (out + outRun, ring, bytes (n - outRun));
    }
    std::memset (ring + readPosition, 0, bytes (outRun));
    std::memset (ring, 0, bytes (n - outRun));
    readPosition = (readPosition + n) % ringLength;
}

void UniformPartConv::clearAllBuffers() noexcept
{
    work->instantClear();
    overlap->instantClear();
    fdl->clearAllBuffers();
}
