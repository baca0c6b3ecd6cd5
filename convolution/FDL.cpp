#include "convolution/FDL.h"

#include <pffft.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr size_t spectrumAlignmentBytes = 64;

std::unique_ptr<InstantClearableBuffer> makeBuffer (int n)
{
    return std::make_unique<InstantClearableBuffer> (static_cast<size_t> (n), spectrumAlignmentBytes);
}
} // namespace

void FDL::AlignedFree::operator() (float* p) const noexcept
{
    pffft_aligned_free (p);
}

void FDL::SetupFree::operator() (PFFFT_Setup* s) const noexcept
{
    pffft_destroy_setup (s);
}

FDL::AlignedArray FDL::allocate (int count)
{
    auto* p = static_cast<float*> (pffft_aligned_malloc (sizeof (float) * static_cast<size_t> (count)));
    if (p == nullptr)
        throw std::bad_alloc();
    std::fill_n (p, count, 0.0f);
    return AlignedArray (p);
}

FDL::FDL (int P, int N, const float* ir, int irLength)
    : partitionSize (P),
      numPartitions (static_cast<int> (std::ceil (static_cast<float> (irLength) / static_cast<float> (P)))),
      fftSize (N),
      length (irLength)
{
    numPartitions = std::max (1, numPartitions);

    // Callers pass sizes from UniformPartConv::fftSizeFor(); pffft does not reliably refuse others.
    setup.reset (pffft_new_setup (N, PFFFT_REAL));
    if (setup == nullptr)
        throw std::bad_alloc();
    work = allocate (N);

    inputSpectra.reserve (static_cast<size_t> (numPartitions));
    irSpectra.reserve (static_cast<size_t> (numPartitions));
    for (int k = 0; k < numPartitions; ++k)
    {
        inputSpectra.push_back (makeBuffer (N));
        irSpectra.push_back (allocate (N));
    }
    accumulator = makeBuffer (N);
    staging = makeBuffer (N);

    for (int k = 0; k < numPartitions; ++k)
    {
        float* acc = accumulator->getMain();
        std::fill_n (acc, N, 0.0f);
        const int first = k * P;
        const int count = std::clamp (length - first, 0, P);
        std::copy_n (ir + first, count, acc);
        pffft_transform (setup.get(), acc, irSpectra[static_cast<size_t> (k)].get(), work.get(), PFFFT_FORWARD);
    }
    std::fill_n (accumulator->getMain(), N, 0.0f);
}

FDL::~FDL() = default;

void FDL::perform (const float* in, float* out) noexcept
{
    float* acc = accumulator->getMain();
    std::fill_n (acc, fftSize, 0.0f);

    float* stage = staging->getMain();
    std::copy_n (in, partitionSize, stage);
    std::fill (stage + partitionSize, stage + fftSize, 0.0f);

    pffft_transform (setup.get(), stage, inputSpectra[static_cast<size_t> (position)]->getMain(), work.get(), PFFFT_FORWARD);
    position = (position + 1) % numPartitions;

    const float scale = 1.0f / static_cast<float> (fftSize);
    for (int k = 0; k < numPartitions; ++k)
    {
        const int slot = (numPartitions - 1 - k + position) % numPartitions;
        pffft_zconvolve_accumulate (setup.get(), inputSpectra[static_cast<size_t> (slot)]->getMain(),
                                    irSpectra[static_cast<size_t> (k)].get(), acc, scale);
    }

    pffft_transform (setup.get(), acc, out, work.get(), PFFFT_BACKWARD);
}

void FDL::clearAllBuffers() noexcept
{
    for (auto& spectrum : inputSpectra)
        spectrum->instantClear();
    accumulator->instantClear();
    staging->instantClear();
}
