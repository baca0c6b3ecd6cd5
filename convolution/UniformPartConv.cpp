#include "convolution/UniformPartConv.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr size_t bufferAlignmentBytes = 64;

void addInto (float* __restrict dest, const float* __restrict src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dest[i] += src[i];
}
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
        std::printf ("ERROR: numSamples != blockSize_\n");
        std::fflush (stdout);
        return;
    }

    float* result = work->getMain();
    fdl->perform (in, result);

    float* ring = overlap->getMain();
    const int firstRun = std::min (fftSize, ringLength - writePosition);
    addInto (ring + writePosition, result, firstRun);
    addInto (ring, result + firstRun, fftSize - firstRun);
    writePosition = (writePosition + n) % ringLength;

    const int outRun = std::min (n, ringLength - readPosition);
    std::copy_n (ring + readPosition, outRun, out);
    std::fill_n (ring + readPosition, outRun, 0.0f);
    std::copy_n (ring, n - outRun, out + outRun);
    std::fill_n (ring, n - outRun, 0.0f);
    readPosition = (readPosition + n) % ringLength;
}

void UniformPartConv::clearAllBuffers() noexcept
{
    work->instantClear();
    overlap->instantClear();
    fdl->clearAllBuffers();
}
