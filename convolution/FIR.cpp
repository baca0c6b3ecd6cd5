#include "convolution/FIR.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define VORN_FIR_SSE 1
#endif

namespace
{
int nextPowerOfTwo (int v)
{
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}
} // namespace

FIR::FIR (const float* taps, int n, int blockSize)
    : numTaps (std::clamp (n, 0, maxTaps))
{
    paddedLength = (numTaps + 3 + 3) & ~3;
    historySize = nextPowerOfTwo (std::max (1, blockSize) + paddedLength);
    historyMask = historySize - 1;

    const size_t total = static_cast<size_t> (historySize) + 4 * static_cast<size_t> (paddedLength) + 4;
    storage = std::make_unique<float[]> (total);
    std::fill_n (storage.get(), total, 0.0f);

    auto address = reinterpret_cast<std::uintptr_t> (storage.get());
    float* base = storage.get() + ((16 - (address & 15)) & 15) / sizeof (float);

    for (int k = 0; k < 4; ++k)
    {
        copies[k] = base + k * paddedLength;
        for (int j = 0; j < numTaps; ++j)
            copies[k][k + j] = taps[numTaps - 1 - j];
    }
    history = base + 4 * paddedLength;
}

void FIR::clear() noexcept
{
    std::fill_n (history, historySize, 0.0f);
}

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
    const int w0 = writeIndex;
    for (int i = 0; i < n; ++i)
        history[(w0 + i) & historyMask] = in[i];
    writeIndex = (w0 + n) & historyMask;

    int i = 0;
    while (i < n)
    {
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
    if (! accumulate)
        std::fill_n (out, count, 0.0f);

#if VORN_FIR_SSE
    // Two groups of 4 outputs at a time share their tap loads; the second group's history load is
    // the first group's next one. A 4x4 transpose sums the four phases into four outputs at once.
    auto store = [out] (int g, __m128 a0, __m128 a1, __m128 a2, __m128 a3) {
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
