/*
 * Builds two FDLs from the same taps, one with the wide kernel disallowed and one with it allowed,
 * then feeds both the same noise and compares their whole output buffers block by block. The
 * switch is static, so it is set right before each construction.
 */
#include "convolution/FDL.h"
#include "convolution/UniformPartConv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
std::vector<float> noise (std::size_t n, uint32_t seed)
{
    std::vector<float> v (n);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed fit a float exactly; dividing by 2^24 gives [0, 1), and
        // the shift makes it [-0.5, 0.5).
        x = static_cast<float> (seed >> 8) / static_cast<float> (1u << 24) - 0.5f;
    }
    return v;
}

bool cpuHasAvx2AndFma()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}
} // namespace

TEST (FDL, TheOnePassKernelIsChosenWhereItFitsAndMatchesThePortableOne)
{
    // Partition sizes of the engine's segments, including FFT sizes with factors 3 and 5.
    for (int P : { 64, 96, 128, 160, 256, 1024, 4096 })
    {
        const int N = UniformPartConv::fftSizeFor (P);
        SCOPED_TRACE (testing::Message() << "P " << P << ", N " << N);
        // The 17 extra taps leave a last partition partly filled: P = 64 gives 337 taps, five full
        // partitions and a sixth with 17.
        const int taps = 5 * P + 17;
        const auto ir = noise (static_cast<std::size_t> (taps), static_cast<uint32_t> (P));
        const auto x = noise (static_cast<std::size_t> (8 * P), 7);

        FDL::allowWideKernel (false);
        FDL portable (P, N, ir.data(), taps);
        FDL::allowWideKernel (true);
        FDL chosen (P, N, ir.data(), taps);
        EXPECT_EQ (chosen.usesWideKernel(), cpuHasAvx2AndFma());

        std::vector<float> a (static_cast<std::size_t> (N)), b (a.size());
        float largest = 0.0f, error = 0.0f;
        for (int block = 0; block < 8; ++block)
        {
            portable.perform (x.data() + block * P, a.data());
            chosen.perform (x.data() + block * P, b.data());
            for (std::size_t i = 0; i < a.size(); ++i)
            {
                largest = std::max (largest, std::abs (a[i]));
                error = std::max (error, std::abs (a[i] - b[i]));
            }
        }
        // The bound scales with the loudest value over all eight blocks.
        EXPECT_LT (error, 1e-5f * largest);
    }
}
