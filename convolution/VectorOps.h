#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace convops
{
// dest[i] += src[i] for i < n; the two ranges do not overlap.
inline void addInto (float* __restrict dest, const float* __restrict src, int n) noexcept
{
    int i = 0;
#if defined(__SSE__) || defined(__x86_64__)
    for (; i + 8 <= n; i += 8)
    {
        _mm_storeu_ps (dest + i, _mm_add_ps (_mm_loadu_ps (dest + i), _mm_loadu_ps (src + i)));
        _mm_storeu_ps (dest + i + 4, _mm_add_ps (_mm_loadu_ps (dest + i + 4), _mm_loadu_ps (src + i + 4)));
    }
#endif
    for (; i < n; ++i)
        dest[i] += src[i];
}
} // namespace convops
