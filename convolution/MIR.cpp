/*
 * Reduces an impulse response to a few descriptive values. getMirData runs one real FFT and
 * derives centre, bandwidth and flatness from the bins, while getPeakData folds all channels into
 * a min and a max outline. The constructor allocates the FFT setup and the scratch buffers, which
 * getMirData overwrites on each call; getPeakData works from local vectors instead.
 */
#include "convolution/MIR.h"

#include "convolution/UniformPartConv.h"

#include <pffft.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace
{
constexpr float logFloor = 1e-10f;

// pffft needs SIMD-aligned memory, so the result must be released with pffft_aligned_free, as
// AlignedFree does.
float* allocateZeroed (int count)
{
    auto* p = static_cast<float*> (pffft_aligned_malloc (sizeof (float) * static_cast<size_t> (count)));
    if (p == nullptr)
        throw std::bad_alloc();
    std::fill_n (p, count, 0.0f);
    return p;
}

StateObject finiteOrNull (float value) { return std::isfinite (value) ? StateObject (static_cast<double> (value)) : StateObject::null(); }
} // namespace

void MIR::AlignedFree::operator() (float* p) const noexcept { pffft_aligned_free (p); }
void MIR::SetupFree::operator() (PFFFT_Setup* s) const noexcept { pffft_destroy_setup (s); }

MIR::MIR (double rate, int size)
    : sampleRate (rate),
      fftSize (UniformPartConv::fftSizeFor (size)),
      timeBuffer (allocateZeroed (fftSize)),
      spectrum (allocateZeroed (fftSize)),
      work (allocateZeroed (fftSize)),
      setup (pffft_new_setup (fftSize, PFFFT_REAL))
{
    // pffft returns null for a size it cannot handle. The buffers built before this point are
    // freed by their own deleters.
    if (setup == nullptr)
        throw std::bad_alloc();
}

MIR::~MIR() = default;

StateObject MIR::getMirData (juce::AudioBuffer<float>& buffer)
{
    const int N = fftSize;
    const int h = N / 2;
    const double fs = sampleRate;
    float* time = timeBuffer.get();
    float* bins = spectrum.get();

    // Clears samples left by an earlier call, so a buffer shorter than N is zero-padded.
    std::fill_n (time, N, 0.0f);
    std::fill_n (bins, N, 0.0f);
    if (buffer.getNumChannels() > 0)
        std::copy_n (buffer.getReadPointer (0), std::min (N, buffer.getNumSamples()), time);

    pffft_transform_ordered (setup.get(), time, bins, work.get(), PFFFT_FORWARD);

    const float D = bins[0];
    const float Y = bins[1];
    // The floor keeps an empty bin from turning the log sum into minus infinity.
    float logSum = std::log (std::max (logFloor, D)) + std::log (std::max (logFloor, Y));
    float magnitudeSum = D + Y;
    float weightedSum = static_cast<float> (Y * fs * 0.5);

    for (int k = 1; k < h; ++k)
    {
        // Frequency of bin k: at 48000 Hz with N = 1024, bin 10 lies at 468.75 Hz.
        const double f = k * fs / N;
        const float m = std::hypot (bins[2 * k], bins[2 * k + 1]);
        weightedSum = static_cast<float> (weightedSum + m * f);
        logSum += std::log (std::max (logFloor, m));
        magnitudeSum += m;
    }

    // Silence makes this 0 / 0; the NaN carries on into bandwidth, and finiteOrNull turns both
    // into null.
    const float z = weightedSum / magnitudeSum;
    const double nyquistOffset = 0.5 * fs - z;
    float spread = static_cast<float> (D * static_cast<double> (z) * z + nyquistOffset * nyquistOffset * Y);
    // A second pass is needed because each bin's distance is measured from z, which is known only
    // after the first.
    for (int k = 1; k < h; ++k)
    {
        const double offset = k * fs / N - z;
        const float m = std::hypot (bins[2 * k], bins[2 * k + 1]);
        spread = static_cast<float> (spread + m * offset * offset);
    }

    const float bandwidth = std::sqrt (spread / magnitudeSum);
    const float flatness = std::exp (logSum / static_cast<float> (h)) / (magnitudeSum / static_cast<float> (h));

    StateObject result;
    result.insert_or_assign ("freqCenter", finiteOrNull (z));
    result.insert_or_assign ("freqBandwidth", finiteOrNull (bandwidth));
    result.insert_or_assign ("flatness", finiteOrNull (flatness));
    return result;
}

StateObject MIR::getPeakData (const juce::AudioBuffer<float>& buffer, int numPoints)
{
    const auto count = static_cast<size_t> (std::max (0, numPoints));
    std::vector<float> minima (count, 0.0f), maxima (count, 0.0f);
    const int numSamples = buffer.getNumSamples();
    const float step = count > 0 ? static_cast<float> (numSamples) / static_cast<float> (numPoints) : 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float* samples = buffer.getReadPointer (channel);
        for (size_t i = 0; i < count; ++i)
        {
            // step may be fractional: 10 samples over 4 points cover [0, 2), [2, 5), [5, 7) and
            // [7, 10). With fewer samples than points some ranges are empty, and those points keep
            // their initial 0.
            const float start = static_cast<float> (i) * step;
            const int a = std::min (numSamples, static_cast<int> (start));
            const int b = std::min (numSamples, static_cast<int> (start + step));
            if (b > a)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (samples + a, b - a);
                minima[i] = std::min (minima[i], range.getStart());
                maxima[i] = std::max (maxima[i], range.getEnd());
            }
        }
    }

    StateObject result;
    result.insert_or_assign ("min", StateObject (minima));
    result.insert_or_assign ("max", StateObject (maxima));
    return result;
}
