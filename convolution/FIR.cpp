/*
 * Convolves a stream with a short impulse response: each input block goes into a power-of-two
 * ring, and each output is the dot product of the reversed taps with the window ending at its
 * newest sample. The constructor lays out taps and ring in one buffer and picks the kernel once.
 * process then hands the block to the 8-wide kernel, or steps single outputs through dot until the
 * window start is a multiple of 4 and processAligned can take groups. The paths share history and
 * writeIndex, so calls on one object must not overlap.
 */
#include "convolution/FIR.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <atomic>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define VORN_FIR_SSE 1
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VORN_FIR_WIDE 1
#endif

namespace
{
// Smallest power of two not below v: 580 gives 1024, and 1 or less gives 1. v must not exceed
// 2^30, the largest power an int holds.
int nextPowerOfTwo (int v)
{
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

std::atomic<bool> wideAllowed { true };

bool cpuHasWideKernel() noexcept
{
#if VORN_FIR_WIDE
    // processWide uses both extensions, so one alone is not enough. The static keeps the answer
    // after the first call.
    static const bool has = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return has;
#else
    return false;
#endif
}
} // namespace

void FIR::allowWideKernel (bool allowed) noexcept
{
    wideAllowed.store (allowed);
}

FIR::FIR (const float* taps, int n, int blockSize)
    : numTaps (std::clamp (n, 0, maxTaps))
{
    // Rounds numTaps + 3 up to a multiple of 4, so the copy shifted by 3 still fits: 64 taps give
    // 68, 5 taps give 8.
    paddedLength = (numTaps + 3 + 3) & ~3;
    maxBlock = std::max (1, blockSize);
    // Room for a full block plus a window, so writing a block does not overwrite older samples its
    // first outputs still need. A block of 512 with 64 taps needs 580 and gets 1024.
    historySize = nextPowerOfTwo (maxBlock + paddedLength);
    historyMask = historySize - 1;

    wide = wideAllowed.load() && cpuHasWideKernel();
    // The history ring is followed by its mirror (written along with it).
    const size_t total = 2 * static_cast<size_t> (historySize) + 4 * static_cast<size_t> (paddedLength) + 4;
    storage = std::make_unique<float[]> (total);
    std::fill_n (storage.get(), total, 0.0f);

    // Skips up to 3 floats to reach a 16-byte boundary, which the 4 spare floats in total allow
    // for. paddedLength and historySize are multiples of 4, so the copies, the ring and its mirror
    // stay aligned for _mm_load_ps.
    auto address = reinterpret_cast<std::uintptr_t> (storage.get());
    float* base = storage.get() + ((16 - (address & 15)) & 15) / sizeof (float);

    for (int k = 0; k < 4; ++k)
    {
        // Copy k starts with k zeros, then holds the taps from last to first, so a window starting
        // k samples past an aligned index can still be read with aligned loads. The rest stays
        // zero.
        copies[k] = base + k * paddedLength;
        for (int j = 0; j < numTaps; ++j)
            copies[k][k + j] = taps[numTaps - 1 - j];
    }
    history = base + 4 * paddedLength;
}

void FIR::clear() noexcept
{
    // writeIndex can stay where it is, since an all-zero ring reads the same from any position.
    std::fill_n (history, 2 * historySize, 0.0f);
}

// base must be a multiple of 4. Masking each group of four wraps the read at the end of the ring.
float FIR::dot (int base, const float* copy) const noexcept
{
#if VORN_FIR_SSE
    __m128 acc = _mm_setzero_ps();
    for (int j = 0; j < paddedLength; j += 4)
        acc = _mm_add_ps (acc, _mm_mul_ps (_mm_load_ps (history + ((base + j) & historyMask)), _mm_load_ps (copy + j)));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, acc);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
    float lanes[4] {};
    for (int j = 0; j < paddedLength; j += 4)
    {
        const float* h = history + ((base + j) & historyMask);
        for (int l = 0; l < 4; ++l)
            lanes[l] += h[l] * copy[j + l];
    }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
}

void FIR::process (const float* in, float* out, int n, bool accumulate) noexcept
{
    if (n > maxBlock)
    {
        // Longer input runs in pieces, because the ring has guaranteed room for only maxBlock new
        // samples beside the window.
        for (int i = 0; i < n; i += maxBlock)
            process (in + i, out + i, std::min (maxBlock, n - i), accumulate);
        return;
    }
    const int w0 = writeIndex;
    // n <= blockSize < history size, so the write wraps at most once.
    const int firstRun = std::min (n, historySize - w0);
    const auto bytes = [] (int count) { return sizeof (float) * static_cast<size_t> (count); };
    // The input is stored before any output is written, so in and out may be the same buffer. With
    // w0 = 1000, n = 100 and a ring of 1024, 24 samples go to the end and 76 to the start.
    std::memcpy (history + w0, in, bytes (firstRun));
    std::memcpy (history + w0 + historySize, in, bytes (firstRun));
    std::memcpy (history, in + firstRun, bytes (n - firstRun));
    std::memcpy (history + historySize, in + firstRun, bytes (n - firstRun));
    writeIndex = (w0 + n) & historyMask;

    if (wide)
    {
        processWide ((w0 + 1 - numTaps) & historyMask, out, n, accumulate);
        return;
    }

    int i = 0;
    while (i < n)
    {
        // Index of the oldest sample in output i's window. With w0 = 0, i = 0, 64 taps and a ring
        // of 1024 it is -63 & 1023 = 961, so k = 1 and dot reads from 960 with copy 1. Three such
        // single outputs bring s to 964, where groups of four can start.
        const int s = (w0 + i + 1 - numTaps) & historyMask;
        const int k = s & 3;
        if (k == 0 && n - i >= 4)
        {
            const int count = (n - i) & ~3;
            processAligned (s, out + i, count, accumulate);
            i += count;
            continue;
        }
        const float y = dot (s - k, copies[k]);
        out[i] = accumulate ? out[i] + y : y;
        ++i;
    }
}

void FIR::processAligned (int start, float* out, int count, bool accumulate) noexcept
{
    // Both branches below add to out, so a plain write has to start from zero.
    if (! accumulate)
        std::fill_n (out, count, 0.0f);

#if VORN_FIR_SSE
    // Two groups of 4 outputs at a time share their tap loads; the second group's history load is
    // the first group's next one. A 4x4 transpose sums the four phases into four outputs at once.
    auto store = [out] (int g, __m128 a0, __m128 a1, __m128 a2, __m128 a3) {
        // Before the transpose a0 holds the four partial sums of output g, a1 those of g + 1 and
        // so on; afterwards each register holds one partial sum for all four outputs.
        _MM_TRANSPOSE4_PS (a0, a1, a2, a3);
        const __m128 sum = _mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3));
        _mm_storeu_ps (out + g, _mm_add_ps (_mm_loadu_ps (out + g), sum));
    };
    int g = 0;
    for (; g + 8 <= count; g += 8)
    {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        __m128 h = _mm_load_ps (history + ((start + g) & historyMask));
        for (int j = 0; j < paddedLength; j += 4)
        {
            const __m128 next = _mm_load_ps (history + ((start + g + j + 4) & historyMask));
            const __m128 t0 = _mm_load_ps (copies[0] + j), t1 = _mm_load_ps (copies[1] + j);
            const __m128 t2 = _mm_load_ps (copies[2] + j), t3 = _mm_load_ps (copies[3] + j);
            a0 = _mm_add_ps (a0, _mm_mul_ps (h, t0));
            a1 = _mm_add_ps (a1, _mm_mul_ps (h, t1));
            a2 = _mm_add_ps (a2, _mm_mul_ps (h, t2));
            a3 = _mm_add_ps (a3, _mm_mul_ps (h, t3));
            b0 = _mm_add_ps (b0, _mm_mul_ps (next, t0));
            b1 = _mm_add_ps (b1, _mm_mul_ps (next, t1));
            b2 = _mm_add_ps (b2, _mm_mul_ps (next, t2));
            b3 = _mm_add_ps (b3, _mm_mul_ps (next, t3));
            h = next;
        }
        store (g, a0, a1, a2, a3);
        store (g + 4, b0, b1, b2, b3);
    }
    // count is a multiple of 4, so at most one group is left here.
    for (; g < count; g += 4)
    {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < paddedLength; j += 4)
        {
            const __m128 h = _mm_load_ps (history + ((start + g + j) & historyMask));
            a0 = _mm_add_ps (a0, _mm_mul_ps (h, _mm_load_ps (copies[0] + j)));
            a1 = _mm_add_ps (a1, _mm_mul_ps (h, _mm_load_ps (copies[1] + j)));
            a2 = _mm_add_ps (a2, _mm_mul_ps (h, _mm_load_ps (copies[2] + j)));
            a3 = _mm_add_ps (a3, _mm_mul_ps (h, _mm_load_ps (copies[3] + j)));
        }
        store (g, a0, a1, a2, a3);
    }
#else
    for (int g = 0; g < count; g += 4)
        for (int k = 0; k < 4; ++k)
            out[g + k] += dot (start + g, copies[k]);
#endif
}

#if VORN_FIR_WIDE
// This function alone is compiled for AVX2 and FMA, so it may run only where cpuHasWideKernel
// returned true; process checks wide before calling it.
__attribute__ ((target ("avx2,fma")))
#endif
void FIR::processWide (int start, float* out, int n, bool accumulate) noexcept
{
    // Output i's window is x[i .. i + numTaps): the mirror keeps it contiguous (start < size and
    // i + numTaps <= blockSize + paddedLength <= size).
    const float* x = history + start;
    const float* taps = copies[0];
    int i = 0;
#if VORN_FIR_WIDE
#define VORN_FIR_FINISH(at, y) \
    _mm256_storeu_ps (out + (at), accumulate ? _mm256_add_ps (_mm256_loadu_ps (out + (at)), (y)) : (y))
    // Four partial sums over the taps (j mod 4), as the 4-wide kernel keeps, bound the rounding.
    const int groups = (numTaps + 3) & ~3; // the copy is zero-padded up to here
    // One tap at a time is multiplied by 8 neighbouring samples, so lane l of a0 to a3 belongs to
    // output i + l, and lane l of b0 to b3 to output i + 8 + l.
    for (; i + 16 <= n; i += 16)
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        for (int j = 0; j < groups; j += 4)
        {
            const float* w = x + i + j;
            const __m256 h0 = _mm256_broadcast_ss (taps + j), h1 = _mm256_broadcast_ss (taps + j + 1);
            const __m256 h2 = _mm256_broadcast_ss (taps + j + 2), h3 = _mm256_broadcast_ss (taps + j + 3);
            a0 = _mm256_fmadd_ps (h0, _mm256_loadu_ps (w), a0);
            b0 = _mm256_fmadd_ps (h0, _mm256_loadu_ps (w + 8), b0);
            a1 = _mm256_fmadd_ps (h1, _mm256_loadu_ps (w + 1), a1);
            b1 = _mm256_fmadd_ps (h1, _mm256_loadu_ps (w + 9), b1);
            a2 = _mm256_fmadd_ps (h2, _mm256_loadu_ps (w + 2), a2);
            b2 = _mm256_fmadd_ps (h2, _mm256_loadu_ps (w + 10), b2);
            a3 = _mm256_fmadd_ps (h3, _mm256_loadu_ps (w + 3), a3);
            b3 = _mm256_fmadd_ps (h3, _mm256_loadu_ps (w + 11), b3);
        }
        VORN_FIR_FINISH (i, _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3)));
        VORN_FIR_FINISH (i + 8, _mm256_add_ps (_mm256_add_ps (b0, b1), _mm256_add_ps (b2, b3)));
    }
    for (; i + 8 <= n; i += 8)
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < groups; j += 4)
        {
            const float* w = x + i + j;
            a0 = _mm256_fmadd_ps (_mm256_broadcast_ss (taps + j), _mm256_loadu_ps (w), a0);
            a1 = _mm256_fmadd_ps (_mm256_broadcast_ss (taps + j + 1), _mm256_loadu_ps (w + 1), a1);
            a2 = _mm256_fmadd_ps (_mm256_broadcast_ss (taps + j + 2), _mm256_loadu_ps (w + 2), a2);
            a3 = _mm256_fmadd_ps (_mm256_broadcast_ss (taps + j + 3), _mm256_loadu_ps (w + 3), a3);
        }
        VORN_FIR_FINISH (i, _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3)));
    }
#undef VORN_FIR_FINISH
#endif
    for (; i < n; ++i)
    {
        float lanes[4] {};
        for (int j = 0; j < numTaps; ++j)
#if VORN_FIR_WIDE
            // Fused as in the vector loops, so a sample's value does not depend on the block size.
            lanes[j & 3] = std::fma (taps[j], x[i + j], lanes[j & 3]);
#else
            lanes[j & 3] += taps[j] * x[i + j];
#endif
        const float y = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        out[i] = accumulate ? out[i] + y : y;
    }
}
