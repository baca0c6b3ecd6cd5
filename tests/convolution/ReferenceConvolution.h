/*
 * Supplies repeatable noise signals, a convolution in double precision and an error measure for
 * the tests. convolve sums small problems directly and takes larger ones through the radix-2 fft,
 * and either way returns as many samples as the input has. relativeRMSError then compares an
 * engine's float output with that result.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

// Double-precision helpers that the convolution tests compare the engine against.
namespace convtest
{
// Works in place and needs a power of two as length, which convolve provides. The inverse divides
// by n, so a forward and an inverse transform together restore the input.
inline void fft (std::vector<std::complex<double>>& a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        // Keeps j as the bit-reversed i by adding one from the top bit downwards: for n = 8, i =
        // 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j moves each pair once.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = 2.0 * M_PI / static_cast<double> (len) * (inverse ? 1.0 : -1.0);
        const std::complex<double> wlen (std::cos (angle), std::sin (angle));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[i + j];
                const auto v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wlen;
            }
        }
    }
    if (inverse)
        for (auto& x : a)
            x /= static_cast<double> (n);
}

// The first x.size() samples of x convolved with h, in double precision.
inline std::vector<double> convolve (const std::vector<float>& x, const std::vector<float>& h)
{
    const size_t outLength = x.size();
    if (h.empty() || x.empty())
        return std::vector<double> (outLength, 0.0);
    // The limit is on the number of products: 3000 samples with 1000 taps are summed directly,
    // 20000 with 48000 go through the FFT.
    if (h.size() * x.size() <= 4'000'000)
    {
        std::vector<double> y (outLength, 0.0);
        for (size_t t = 0; t < outLength; ++t)
        {
            double acc = 0.0;
            // Stopping at m = t treats everything before the first sample as silence.
            for (size_t m = 0; m < h.size() && m <= t; ++m)
                acc += static_cast<double> (h[m]) * static_cast<double> (x[t - m]);
            y[t] = acc;
        }
        return y;
    }
    size_t n = 1;
    // A product of spectra convolves circularly. With n at least the sum of both lengths the tail
    // cannot wrap round into the samples returned: 3000 + 2000 gives 8192.
    while (n < x.size() + h.size())
        n <<= 1;
    std::vector<std::complex<double>> a (n), b (n);
    std::copy (x.begin(), x.end(), a.begin());
    std::copy (h.begin(), h.end(), b.begin());
    fft (a, false);
    fft (b, false);
    for (size_t i = 0; i < n; ++i)
        a[i] *= b[i];
    fft (a, true);
    std::vector<double> y (outLength);
    for (size_t i = 0; i < outLength; ++i)
        y[i] = a[i].real();
    return y;
}

inline std::vector<float> noise (size_t n, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

// A decaying noise burst, like a room's response.
inline std::vector<float> decayingNoise (size_t n, uint32_t seed, double decaySamples)
{
    auto v = noise (n, seed);
    for (size_t i = 0; i < n; ++i)
        v[i] *= static_cast<float> (std::exp (-static_cast<double> (i) / decaySamples));
    return v;
}

// sqrt(sum (y - ref)^2 / sum ref^2) over [first, last).
inline double relativeRMSError (const std::vector<float>& y, const std::vector<double>& ref, size_t first = 0, size_t last = SIZE_MAX)
{
    // Cut to the shorter input, so samples beyond it are not compared.
    last = std::min ({ last, y.size(), ref.size() });
    double err = 0.0, energy = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        const double d = static_cast<double> (y[i]) - ref[i];
        err += d * d;
        energy += ref[i] * ref[i];
    }
    // A silent reference has no energy to divide by, so the result is then the absolute error.
    return energy > 0.0 ? std::sqrt (err / energy) : std::sqrt (err);
}

constexpr bool underSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif
} // namespace convtest
