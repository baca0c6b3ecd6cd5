// FDL against an FFT library built without SIMD, whose spectra are laid out plainly rather than in
// 4-wide groups: the one-pass kernel must not be used on them.

#include "convolution/FDL.h"

#include <gtest/gtest.h>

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
        x = static_cast<float> (seed >> 8) / static_cast<float> (1u << 24) - 0.5f;
    }
    return v;
}
} // namespace

TEST (FDLWithAPlainSpectrumLayout, KeepsToThePortableKernelAndMatchesIt)
{
    constexpr int P = 64, N = 128, taps = 700, blocks = 20;
    const auto ir = noise (taps, 1);
    const auto x = noise (static_cast<std::size_t> (P * blocks), 2);

    FDL::allowWideKernel (false);
    FDL portable (P, N, ir.data(), taps);
    FDL::allowWideKernel (true);
    FDL chosen (P, N, ir.data(), taps);
    EXPECT_FALSE (chosen.usesWideKernel());

    std::vector<float> a (N), b (N);
    double largestError = 0.0;
    for (int block = 0; block < blocks; ++block)
    {
        portable.perform (x.data() + block * P, a.data());
        chosen.perform (x.data() + block * P, b.data());
        for (int i = 0; i < N; ++i)
            largestError = std::max (largestError, static_cast<double> (std::abs (a[static_cast<std::size_t> (i)] - b[static_cast<std::size_t> (i)])));
    }
    EXPECT_LT (largestError, 1e-5);
}
