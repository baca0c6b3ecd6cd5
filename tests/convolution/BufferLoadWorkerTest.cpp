/*
 * Checks how an impulse response is prepared for a node: its length after trimming, stretching and
 * rate conversion, its waveform after resampling, and its fades, reversal and energy. Most tests
 * send generated samples through prepare and compare the result with values worked out here
 * independently; the last one calls resample directly. Expected responses are built by shaping the
 * source and then scaling it with normalised, in that order, because the fades change the energy.
 */
#include "convolution/BufferLoadWorker.h"
#include "graph/AudioBufferResource.h"
#include "ReferenceConvolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using convtest::noise;

namespace
{
// The defaults mean the whole response, unfaded, unstretched and forward. The cases fill the
// fields in order, so { 25, 75 } sets only the start and end percentages.
struct Shape
{
    float startPos = 0.0f, endPos = 100.0f, fadeIn = 0.0f, fadeOut = 0.0f, stretch = 100.0f;
    bool reverse = false;
};

// irRate is the rate the samples were recorded at, nodeRate the one they are prepared for; their
// quotient drives the conversion.
std::vector<float> prepare (std::vector<float> const& samples, float irRate, float nodeRate, Shape s)
{
    auto resource = std::make_shared<elem::AudioBufferResource> (samples.data(), samples.size());
    const BufferData request (resource, s.startPos, s.endPos, s.fadeIn, s.fadeOut, s.stretch, irRate, s.reverse, "ir:0", "IR", false);
    return BufferLoadWorker::prepareImpulseResponse (request, nodeRate);
}

double energy (std::vector<float> const& v)
{
    double e = 0.0;
    for (float x : v)
        e += static_cast<double> (x) * x;
    return e;
}

// v scaled to the energy the preparation gives at nodeRate.
std::vector<float> normalised (std::vector<float> v, float nodeRate)
{
    // The gain is capped at 1: a 48 kHz node gets 44100 / 48000 = 0.91875, a 22.05 kHz node gets
    // 1. v must not be silent, as its energy is the divisor.
    const double gain = std::min (1.0, 44100.0 / nodeRate) / std::sqrt (energy (v));
    for (float& x : v)
        x = static_cast<float> (x * gain);
    return v;
}

void expectNear (std::vector<float> const& actual, std::vector<float> const& expected, float tolerance)
{
    // A fatal failure leaves this helper at once, so the loop never reads past the shorter vector.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], tolerance) << "sample " << i;
}
} // namespace

TEST (BufferLoadWorkerPreparation, LengthsAfterRateConversionAndStretch)
{
    const auto src = noise (1000, 1);
    struct Case
    {
        const char* name;
        float irRate, nodeRate;
        Shape shape;
        size_t expected;
    };
    // Fractional lengths round up: 1000 * 44100 / 48000 = 918.75 gives 919, and 1000 * 96000 /
    // 44100 * 0.5 = 1088.4 gives 1089.
    const std::vector<Case> cases {
        { "48 kHz on a 44.1 kHz node: ratio 0.91875", 48000, 44100, {}, 919 },
        { "same rate", 48000, 48000, {}, 1000 },
        { "stretch 200 doubles", 44100, 44100, { 0, 100, 0, 0, 200 }, 2000 },
        { "stretch 0 is 100", 44100, 44100, { 0, 100, 0, 0, 0 }, 1000 },
        { "44.1 kHz on 96 kHz with stretch 50", 44100, 96000, { 0, 100, 0, 0, 50 }, 1089 },
        { "trim to the middle half", 44100, 44100, { 25, 75 }, 500 },
        { "end before start is empty", 44100, 44100, { 60, 40 }, 0 },
        { "percentages beyond 0..100 are limited", 44100, 44100, { -50, 250 }, 1000 },
        { "start beyond 100 is empty", 44100, 44100, { 150, 200 }, 0 },
        { "a broken rate resource converts nothing", 0, 44100, {}, 1000 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (prepare (src, c.irRate, c.nodeRate, c.shape).size(), c.expected);
    }
}

TEST (BufferLoadWorkerPreparation, ResampledResponseKeepsItsShape)
{
    // A slow sine survives the 48 -> 44.1 kHz conversion: compare against the analytic one.
    std::vector<float> src (4800);
    // 4800 samples at 48 kHz last 0.1 s, which is 20 full periods of 200 Hz.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<float> (std::sin (2.0 * M_PI * 200.0 * static_cast<double> (i) / 48000.0));
    const auto ir = prepare (src, 48000, 44100, {});
    ASSERT_EQ (ir.size(), 4410u);
    // Scaling to unit energy takes the preparation's own gain out of the comparison, leaving only
    // the shape.
    const auto scale = static_cast<float> (1.0 / std::sqrt (energy (ir)));
    double err = 0.0, ref = 0.0;
    // 200 samples or more at each end are left out, since the resampler lacks neighbours there.
    for (size_t i = 200; i < 4200; ++i)
    {
        // Over 4410 samples, still 20 full periods, the squared sine sums to 4410 / 2 = 2205, so
        // dividing by its root gives unit energy here too.
        const double expected = std::sin (2.0 * M_PI * 200.0 * static_cast<double> (i) / 44100.0);
        err += std::pow (ir[i] * scale - expected / std::sqrt (2205.0), 2.0);
        ref += expected * expected / 2205.0;
    }
    EXPECT_LT (std::sqrt (err / ref), 1e-2);
}

TEST (BufferLoadWorkerPreparation, FadesReverseAndEnergy)
{
    const auto src = noise (1000, 2);
    const int n = 1000;
    // Reversal comes before the gain, so gain is indexed by output position. With the reversed 10
    // % fade-in it stays 1 up to sample 898, then falls from 100/101 at 899 to 0 at 999.
    auto shaped = [&] (std::function<float (int)> gain, bool reversed) {
        std::vector<float> v (src.begin(), src.end());
        if (reversed)
            std::reverse (v.begin(), v.end());
        for (int i = 0; i < n; ++i)
            v[static_cast<size_t> (i)] *= gain (i);
        return v;
    };
    auto none = [] (int) { return 1.0f; };

    struct Case
    {
        const char* name;
        float nodeRate;
        Shape shape;
        std::vector<float> expected;
    };
    // A fade-out starts at int((1 - fraction) * n) with the fraction a float: 0.2f and 0.1f start
    // it one sample early (799, 899).
    const std::vector<Case> cases {
        { "unchanged at 44.1 kHz: unit energy", 44100, {}, normalised (shaped (none, false), 44100) },
        { "at 48 kHz: energy (44100/48000)^2", 48000, {}, normalised (shaped (none, false), 48000) },
        { "at 22.05 kHz: unit energy", 22050, {}, normalised (shaped (none, false), 22050) },
        { "fade-in 100", 44100, { 0, 100, 100, 0 }, normalised (shaped ([n] (int i) { return float (i) / float (n); }, false), 44100) },
        { "fade-out 100", 44100, { 0, 100, 0, 100 }, normalised (shaped ([n] (int i) { return float (n - 1 - i) / float (n); }, false), 44100) },
        { "fade-in 10, fade-out 20", 44100, { 0, 100, 10, 20 },
          normalised (shaped ([] (int i) { return (i < 100 ? float (i) / 100.0f : 1.0f) * (i >= 799 ? float (999 - i) / 201.0f : 1.0f); }, false), 44100) },
        // The fade stays at the source's start, which after reversal is the end.
        { "reverse with fade-in 10", 44100, { 0, 100, 10, 0, 100, true },
          normalised (shaped ([] (int i) { return i >= 899 ? float (999 - i) / 101.0f : 1.0f; }, true), 44100) },
        { "fades beyond 100 are limited", 44100, { 0, 100, 300, 0 }, normalised (shaped ([n] (int i) { return float (i) / float (n); }, false), 44100) },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ir = prepare (src, c.nodeRate, c.nodeRate, c.shape);
        expectNear (ir, c.expected, 1e-6f);
        // Energy goes with the square of the gain: about 0.844 at 48 kHz, and 1 at 44.1 kHz or
        // below.
        const double expectedEnergy = std::pow (std::min (1.0, 44100.0 / c.nodeRate), 2.0);
        EXPECT_NEAR (energy (ir), expectedEnergy, 1e-4);
    }

    // Below the energy floor a response is used as it is.
    std::vector<float> quiet (100, 1e-6f);
    // 100 samples of 1e-6 have an energy of about 1e-10; the zero tolerance demands that they come
    // back unchanged.
    expectNear (prepare (quiet, 44100, 44100, {}), quiet, 0.0f);
}

TEST (BufferLoadWorkerPreparation, ResampleKeepsItsSizeAndCopiesAtRatioOne)
{
    const auto src = noise (1000, 3);
    // At ratio 1 the samples must match exactly, so no interpolation error is allowed.
    const auto same = resample (src.data(), 1000.0f, 1.0f);
    EXPECT_EQ (same, src);
    // 999 * 0.5 = 499.5 rounds up to 500.
    const auto half = resample (src.data(), 999.0f, 0.5f);
    EXPECT_EQ (half.size(), 500u);
    EXPECT_TRUE (resample (src.data(), 0.0f, 2.0f).empty());
}
