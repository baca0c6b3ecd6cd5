#include "convolution/FDL.h"

#include <pffft.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VORN_FDL_WIDE 1
#endif

namespace
{
constexpr size_t spectrumAlignmentBytes = 64;

std::unique_ptr<InstantClearableBuffer> makeBuffer (int n)
{
    return std::make_unique<InstantClearableBuffer> (static_cast<size_t> (n), spectrumAlignmentBytes);
}

std::atomic<bool> wideAllowed { true };

bool cpuHasWideKernel() noexcept
{
#if VORN_FDL_WIDE
    static const bool has = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return has;
#else
    return false;
#endif
}

#if VORN_FDL_WIDE
__attribute__ ((target ("avx2,fma"))) inline __m256 combine (__m256 direct, __m256 crossed) noexcept
{
    const __m128 re = _mm_sub_ps (_mm256_castps256_ps128 (direct), _mm256_extractf128_ps (direct, 1));
    const __m128 im = _mm_add_ps (_mm256_castps256_ps128 (crossed), _mm256_extractf128_ps (crossed, 1));
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (re), im, 1);
}

// out = scale * sum over k of a[k] * b[k], spectra in the FFT's internal layout for 4-wide SIMD:
// groups of 4 real parts followed by their 4 imaginary parts, except that the first group's
// lane 0 holds the DC term (real part) and the Nyquist term (imaginary part), both real.
// Per group [re | im] of a and b, a * b gives [ar br | ai bi] and swap(a) * b gives
// [ai br | ar bi]; summed over k, re = low - high of the first and im = low + high of the second.
__attribute__ ((target ("avx2,fma"))) void multiplyAccumulateAll (const float* const* a, const float* const* b, int K, int N,
                                                                    float scale, float* out) noexcept
{
    const __m256 vscale = _mm256_set1_ps (scale);
    float dc = 0.0f, nyquist = 0.0f;
    for (int c = 0; c < N; c += 32)
    {
        __m256 d0 = _mm256_setzero_ps(), d1 = d0, d2 = d0, d3 = d0, x0 = d0, x1 = d0, x2 = d0, x3 = d0;
        for (int k = 0; k < K; ++k)
        {
            const float* ak = a[k] + c;
            const float* bk = b[k] + c;
            const __m256 a0 = _mm256_load_ps (ak), a1 = _mm256_load_ps (ak + 8);
            const __m256 a2 = _mm256_load_ps (ak + 16), a3 = _mm256_load_ps (ak + 24);
            const __m256 b0 = _mm256_load_ps (bk), b1 = _mm256_load_ps (bk + 8);
            const __m256 b2 = _mm256_load_ps (bk + 16), b3 = _mm256_load_ps (bk + 24);
            d0 = _mm256_fmadd_ps (a0, b0, d0);
            d1 = _mm256_fmadd_ps (a1, b1, d1);
            d2 = _mm256_fmadd_ps (a2, b2, d2);
            d3 = _mm256_fmadd_ps (a3, b3, d3);
            x0 = _mm256_fmadd_ps (_mm256_permute2f128_ps (a0, a0, 1), b0, x0);
            x1 = _mm256_fmadd_ps (_mm256_permute2f128_ps (a1, a1, 1), b1, x1);
            x2 = _mm256_fmadd_ps (_mm256_permute2f128_ps (a2, a2, 1), b2, x2);
            x3 = _mm256_fmadd_ps (_mm256_permute2f128_ps (a3, a3, 1), b3, x3);
        }
        if (c == 0)
        {
            dc = _mm256_cvtss_f32 (d0);
            nyquist = _mm_cvtss_f32 (_mm256_extractf128_ps (d0, 1));
        }
        _mm256_store_ps (out + c, _mm256_mul_ps (combine (d0, x0), vscale));
        _mm256_store_ps (out + c + 8, _mm256_mul_ps (combine (d1, x1), vscale));
        _mm256_store_ps (out + c + 16, _mm256_mul_ps (combine (d2, x2), vscale));
        _mm256_store_ps (out + c + 24, _mm256_mul_ps (combine (d3, x3), vscale));
    }
    out[0] = dc * scale;
    out[4] = nyquist * scale;
}
#endif

// Whether the one-pass kernel reads this FFT library's spectra as the library lays them out: it
// must pack 4-wide groups, and the kernel must give what the library's own multiply-accumulate
// gives on two pairs of test spectra of size N.
bool wideKernelAgrees (PFFFT_Setup* setup, int N, float* work)
{
#if VORN_FDL_WIDE
    if (pffft_simd_size() != 4)
        return false;

    constexpr int K = 2;
    std::vector<float*> spectra;
    auto release = [&spectra] {
        for (auto* p : spectra)
            pffft_aligned_free (p);
    };
    for (int i = 0; i < 2 * K + 2; ++i)
    {
        auto* p = static_cast<float*> (pffft_aligned_malloc (sizeof (float) * static_cast<size_t> (N)));
        if (p == nullptr)
        {
            release();
            return false;
        }
        spectra.push_back (p);
    }

    // Spectra of fixed pseudo-random signals: a[k] = spectra[k], b[k] = spectra[K + k].
    uint32_t state = 12345u;
    for (int k = 0; k < 2 * K; ++k)
    {
        float* signal = spectra[static_cast<size_t> (2 * K)];
        for (int i = 0; i < N; ++i)
        {
            state = state * 1664525u + 1013904223u;
            signal[i] = static_cast<float> (state >> 8) / static_cast<float> (1u << 24) - 0.5f;
        }
        pffft_transform (setup, signal, spectra[static_cast<size_t> (k)], work, PFFFT_FORWARD);
    }

    float* portable = spectra[static_cast<size_t> (2 * K)];
    float* fast = spectra[static_cast<size_t> (2 * K + 1)];
    const float scale = 1.0f / static_cast<float> (N);
    std::fill_n (portable, N, 0.0f);
    for (int k = 0; k < K; ++k)
        pffft_zconvolve_accumulate (setup, spectra[static_cast<size_t> (k)], spectra[static_cast<size_t> (K + k)], portable, scale);
    multiplyAccumulateAll (spectra.data(), spectra.data() + K, K, N, scale, fast);

    float largest = 0.0f, error = 0.0f;
    for (int i = 0; i < N; ++i)
    {
        largest = std::max (largest, std::abs (portable[i]));
        error = std::max (error, std::abs (portable[i] - fast[i]));
    }
    release();
    return largest > 0.0f && error <= 1.0e-5f * largest;
#else
    (void) setup, (void) N, (void) work;
    return false;
#endif
}
// What FDLs of one FFT size share in the process: the FFT setup (while some FDL holds it) and the
// verdict of wideKernelAgrees (kept for the process's lifetime: it depends only on the size and
// the library).
struct SizeEntry
{
    std::weak_ptr<PFFFT_Setup> setup;
    int wideVerdict = -1; // -1 not checked yet, else 0 or 1
};

std::mutex sizeMutex;
std::map<int, SizeEntry> sizeEntries;

std::shared_ptr<PFFFT_Setup> sharedSetup (int N)
{
    std::lock_guard<std::mutex> lock (sizeMutex);
    auto& entry = sizeEntries[N];
    if (auto existing = entry.setup.lock())
        return existing;
    std::shared_ptr<PFFFT_Setup> created (pffft_new_setup (N, PFFFT_REAL), [] (PFFFT_Setup* s) {
        if (s != nullptr)
            pffft_destroy_setup (s);
    });
    if (created.get() == nullptr)
        throw std::bad_alloc();
    entry.setup = created;
    return created;
}

bool wideKernelAgreesAt (PFFFT_Setup* setup, int N, float* work)
{
    {
        std::lock_guard<std::mutex> lock (sizeMutex);
        if (const int verdict = sizeEntries[N].wideVerdict; verdict >= 0)
            return verdict == 1;
    }
    // Checked outside the lock; two first FDLs of one size may both check and agree.
    const bool agrees = wideKernelAgrees (setup, N, work);
    std::lock_guard<std::mutex> lock (sizeMutex);
    sizeEntries[N].wideVerdict = agrees ? 1 : 0;
    return agrees;
}
} // namespace

void FDL::allowWideKernel (bool allowed) noexcept
{
    wideAllowed.store (allowed);
}

void FDL::AlignedFree::operator() (float* p) const noexcept
{
    pffft_aligned_free (p);
}

FDL::AlignedArray FDL::allocate (int count, bool zeroed)
{
    auto* p = static_cast<float*> (pffft_aligned_malloc (sizeof (float) * static_cast<size_t> (count)));
    if (p == nullptr)
        throw std::bad_alloc();
    if (zeroed)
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
    setup = sharedSetup (N);
    work = allocate (N);

    inputSpectra.reserve (static_cast<size_t> (numPartitions));
    irSpectra.reserve (static_cast<size_t> (numPartitions));
    for (int k = 0; k < numPartitions; ++k)
    {
        inputSpectra.push_back (makeBuffer (N));
        // Every value is written by the partition's transform below.
        irSpectra.push_back (allocate (N, false));
    }
    accumulator = makeBuffer (N);
    staging = makeBuffer (N);
    wide = wideAllowed.load() && cpuHasWideKernel() && N % 32 == 0 && wideKernelAgreesAt (setup.get(), N, work.get());
    blockInputs.resize (static_cast<size_t> (numPartitions));
    blockIRs.resize (static_cast<size_t> (numPartitions));
    for (int k = 0; k < numPartitions; ++k)
        blockIRs[static_cast<size_t> (k)] = irSpectra[static_cast<size_t> (k)].get();

    // The accumulator stages each partition: its taps, then zeros up to N.
    float* acc = accumulator->getMain();
    for (int k = 0; k < numPartitions; ++k)
    {
        const int first = k * P;
        const int count = std::clamp (length - first, 0, P);
        std::copy_n (ir + first, count, acc);
        std::fill (acc + count, acc + N, 0.0f);
        pffft_transform (setup.get(), acc, irSpectra[static_cast<size_t> (k)].get(), work.get(), PFFFT_FORWARD);
    }
    std::fill_n (acc, N, 0.0f);
}

FDL::~FDL() = default;

void FDL::perform (const float* in, float* out) noexcept
{
    float* acc = accumulator->getMain();

    float* stage = staging->getMain();
    std::copy_n (in, partitionSize, stage);
    std::fill (stage + partitionSize, stage + fftSize, 0.0f);

    pffft_transform (setup.get(), stage, inputSpectra[static_cast<size_t> (position)]->getMain(), work.get(), PFFFT_FORWARD);
    position = (position + 1) % numPartitions;

    const float scale = 1.0f / static_cast<float> (fftSize);
#if VORN_FDL_WIDE
    if (wide)
    {
        // Partition k meets the block from k periods ago.
        int slot = (numPartitions - 1 + position) % numPartitions;
        for (int k = 0; k < numPartitions; ++k)
        {
            blockInputs[static_cast<size_t> (k)] = inputSpectra[static_cast<size_t> (slot)]->getMain();
            slot = slot == 0 ? numPartitions - 1 : slot - 1;
        }
        multiplyAccumulateAll (blockInputs.data(), blockIRs.data(), numPartitions, fftSize, scale, acc);
        pffft_transform (setup.get(), acc, out, work.get(), PFFFT_BACKWARD);
        return;
    }
#endif
    std::fill_n (acc, fftSize, 0.0f);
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
