/*
 * Checks what MIR derives from an audio buffer: spectral centre, bandwidth and flatness from
 * getMirData, and minimum and maximum outlines from getPeakData. Inputs are impulses, silence,
 * tones and small hand-made patterns whose results can be worked out on paper. Results come back
 * as StateObjects, read by key or compared in serialized form, where key order counts too.
 */
#include "convolution/MIR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
std::vector<double> numbers (const StateObject& array)
{
    std::vector<double> values;
    for (const auto& element : array.getArrayOfObjects())
        values.push_back (element.getNumber());
    return values;
}
} // namespace

TEST (MIR, FFTSizes)
{
    const struct
    {
        int size, fftSize;
    } cases[] = { { 0, 32 }, { 10, 32 }, { 17, 64 }, { 48, 96 }, { 100, 256 }, { 150, 320 }, { 512, 1024 }, { 1250000, 2500000 } };
    // The FFT size is the first valid one from twice the size up, and at least 32. For 100 that
    // means 200 or more: 224 = 7 * 32 is not valid, so 256 is used.
    for (const auto& c : cases)
        EXPECT_EQ (MIR (48000.0, c.size).getFFTSize(), c.fftSize) << c.size;
}

TEST (MIR, UnitImpulseSitsAtAQuarterOfTheRateWithFlatnessHOverHPlusOne)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        MIR mir (fs, 512);
        // Half the FFT size: 512 for N = 1024, which makes h + 1 = 513 bins from DC to Nyquist and
        // an expected flatness of 512 / 513, about 0.998.
        const double h = mir.getFFTSize() / 2;
        juce::AudioBuffer<float> impulse (1, 300);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);

        const auto data = mir.getMirData (impulse);
        // An impulse has the same magnitude in every bin, so the centre is the middle of 0 to fs /
        // 2.
        EXPECT_NEAR (data.at ("freqCenter").getNumber(), fs / 4, fs * 1e-6);
        EXPECT_NEAR (data.at ("flatness").getNumber(), h / (h + 1), 1e-6);

        // every bin weighs 1, DC and Nyquist included
        double spread = fs / 4 * fs / 4 * 2;
        // spread starts with the two end bins, each fs / 4 from the centre; the loop adds bins 1
        // to h - 1. Dividing by h + 1 below makes it a mean over all bins.
        for (int k = 1; k < h; ++k)
            spread += std::pow (k * fs / mir.getFFTSize() - fs / 4, 2);
        EXPECT_NEAR (data.at ("freqBandwidth").getNumber(), std::sqrt (spread / (h + 1)), fs * 1e-5);

        // the same call again gives the same answer: the scratch buffers are cleared first
        EXPECT_EQ (StateObject::serialize (mir.getMirData (impulse)), StateObject::serialize (data));
    }
}

TEST (MIR, SilenceGivesNullsAndOnlyTheFirstNSamplesCount)
{
    MIR mir (48000.0, 16); // N = 32
    juce::AudioBuffer<float> silent (2, 100);
    silent.clear();
    silent.setSample (0, 40, 1.0f); // beyond the first 32 samples
    silent.setSample (1, 0, 1.0f);  // channel 1 is not analysed

    const auto data = mir.getMirData (silent);
    for (const auto* key : { "freqCenter", "freqBandwidth", "flatness" })
        EXPECT_TRUE (data.at (key).isNull()) << key;
    // Also fixes the order of the keys in the serialized text.
    EXPECT_EQ (StateObject::serialize (data), R"({"freqCenter":null,"freqBandwidth":null,"flatness":null})");

    // A default-constructed buffer has no channels and no samples, and has to give null just as
    // silence does.
    juce::AudioBuffer<float> none;
    EXPECT_TRUE (mir.getMirData (none).at ("freqCenter").isNull());
}

TEST (MIR, LowToneCentresBelowHighTone)
{
    MIR mir (48000.0, 2048);
    auto centreOf = [&] (double hz) {
        juce::AudioBuffer<float> tone (1, 2048);
        for (int i = 0; i < 2048; ++i)
            tone.setSample (0, i, static_cast<float> (std::sin (2 * M_PI * hz * i / 48000.0)));
        return mir.getMirData (tone).at ("freqCenter").getNumber();
    };
    const double low = centreOf (200.0), high = centreOf (8000.0);
    EXPECT_LT (low, high);
    // The tolerance is wide because the tone falls between bins, 8000 * 4096 / 48000 = 682.7, and
    // its energy spreads to others.
    EXPECT_NEAR (high, 8000.0, 2000.0);
}

TEST (MIR, PeakOutlines)
{
    MIR mir (48000.0, 64);

    juce::AudioBuffer<float> ramp (1, 1000); // 10 samples per point
    // In every ten samples the fourth is 0.5, the eighth is -0.25 and the rest are zero, so each
    // point has to find both extremes within its own ten.
    for (int i = 0; i < 1000; ++i)
        ramp.setSample (0, i, (i % 10 == 3) ? 0.5f : -0.25f * static_cast<float> (i % 10 == 7));
    auto peaks = mir.getPeakData (ramp, 100);
    auto minima = numbers (peaks.at ("min")), maxima = numbers (peaks.at ("max"));
    ASSERT_EQ (minima.size(), 100u);
    ASSERT_EQ (maxima.size(), 100u);
    for (size_t i = 0; i < 100; ++i)
    {
        EXPECT_EQ (minima[i], -0.25) << i;
        EXPECT_EQ (maxima[i], 0.5) << i;
    }

    // stereo: the lower minimum and the higher maximum of the two; all-positive stays at min 0
    juce::AudioBuffer<float> stereo (2, 4);
    // Two samples per point: the first covers 0.1, 0.2 and -0.5, 0.9, giving -0.5 and 0.9. In the
    // second the lowest sample is 0.25, yet the minimum is 0.
    const float left[] = { 0.1f, 0.2f, 0.3f, 0.4f }, right[] = { -0.5f, 0.9f, 0.25f, 0.25f };
    stereo.copyFrom (0, 0, left, 4);
    stereo.copyFrom (1, 0, right, 4);
    peaks = mir.getPeakData (stereo, 2);
    EXPECT_EQ (numbers (peaks.at ("min")), (std::vector<double> { -0.5, 0.0 }));
    // These are the floats 0.9f and 0.4f widened to double, since the comparison is exact.
    EXPECT_EQ (numbers (peaks.at ("max")), (std::vector<double> { 0.8999999761581421, 0.4000000059604645 }));

    // fewer samples than points: empty ranges stay 0
    juce::AudioBuffer<float> three (1, 3);
    three.clear();
    three.setSample (0, 2, -1.0f);
    peaks = mir.getPeakData (three, 6);
    // With 3 samples over 6 points, the last sample has to land in the last point.
    EXPECT_EQ (numbers (peaks.at ("min")), (std::vector<double> { 0, 0, 0, 0, 0, -1 }));

    // an uneven split never reads past the end
    juce::AudioBuffer<float> odd (1, 997);
    odd.clear();
    // 997 samples do not divide evenly into 100 points, so the last sample shows whether the final
    // point reaches the end of the buffer.
    odd.setSample (0, 996, 1.0f);
    EXPECT_EQ (numbers (mir.getPeakData (odd, 100).at ("max")).back(), 1.0);

    // Zero points give two empty arrays, not null.
    peaks = mir.getPeakData (ramp, 0);
    EXPECT_EQ (StateObject::serialize (peaks), R"({"min":[],"max":[]})");
}
