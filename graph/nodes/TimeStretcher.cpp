#include "graph/nodes/TimeStretcher.h"

#include <pffft.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace elem
{
namespace
{
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

    // Wraps a phase into (-pi, pi].
    float principalArgument (float phase) noexcept
    {
        return phase - twoPi * std::round (phase / twoPi);
    }

    bool isFftSize (int n) noexcept
    {
        if (n < 32 || n % 32 != 0)
            return false;

        for (int factor : { 2, 3, 5 })
            while (n % factor == 0)
                n /= factor;

        return n == 1;
    }

    float* allocateFrame (int size)
    {
        auto* p = static_cast<float*> (pffft_aligned_malloc (static_cast<std::size_t> (size) * sizeof (float)));

        if (p == nullptr)
            throw std::bad_alloc();

        std::fill_n (p, size, 0.0f);
        return p;
    }

    void freeFrame (float*& p) noexcept
    {
        if (p != nullptr)
            pffft_aligned_free (p);

        p = nullptr;
    }
} // namespace

int TimeStretcher::frameSizeFor (int n)
{
    auto size = std::max (n, 32);

    while (! isFftSize (size))
        ++size;

    return size;
}

TimeStretcher::~TimeStretcher()
{
    if (fft != nullptr)
        pffft_destroy_setup (fft);

    for (auto* p : { &frameA, &frameB, &spectrumA, &spectrumB, &work })
        freeFrame (*p);
}

void TimeStretcher::configure (int numChannelsToUse, int blockLength, int intervalToUse)
{
    if (numChannelsToUse < 1 || blockLength < 1 || intervalToUse < 1)
        throw std::invalid_argument ("The stretcher needs at least one channel and a block length and interval of at least one sample");

    if (fft != nullptr)
        pffft_destroy_setup (fft);

    for (auto* p : { &frameA, &frameB, &spectrumA, &spectrumB, &work })
        freeFrame (*p);

    numChannels = numChannelsToUse;
    frameSize = frameSizeFor (blockLength);
    interval = std::min (intervalToUse, frameSize);
    numBins = frameSize / 2 + 1;

    fft = pffft_new_setup (frameSize, PFFFT_REAL);

    if (fft == nullptr)
        throw std::runtime_error ("The FFT refused a frame of " + std::to_string (frameSize) + " samples");

    frameA = allocateFrame (frameSize);
    frameB = allocateFrame (frameSize);
    spectrumA = allocateFrame (frameSize);
    spectrumB = allocateFrame (frameSize);
    work = allocateFrame (frameSize);

    // Periodic Hann for analysis and synthesis; the output is divided by the sum of the squared
    // windows that overlap at each position of an interval (and by the inverse FFT's gain N).
    window.resize (static_cast<std::size_t> (frameSize));
    for (int i = 0; i < frameSize; ++i)
        window[static_cast<std::size_t> (i)] = 0.5f - 0.5f * std::cos (twoPi * static_cast<float> (i) / static_cast<float> (frameSize));

    normalisation.assign (static_cast<std::size_t> (interval), 0.0f);
    for (int p = 0; p < interval; ++p)
    {
        double sum = 0;
        for (int i = p; i < frameSize; i += interval)
            sum += double (window[static_cast<std::size_t> (i)]) * double (window[static_cast<std::size_t> (i)]);
        normalisation[static_cast<std::size_t> (p)] = sum > 1e-6 ? static_cast<float> (1.0 / (sum * frameSize)) : 0.0f;
    }

    magnitudes.assign (static_cast<std::size_t> (numBins), 0.0f);
    peaks.assign (static_cast<std::size_t> (numBins), 0);

    auto const inputSize = std::bit_ceil (static_cast<std::size_t> (frameSize + interval + 1));
    auto const outputSize = std::bit_ceil (static_cast<std::size_t> (frameSize + 1));
    inputMask = inputSize - 1;
    outputMask = outputSize - 1;

    channels.clear();
    channels.resize (static_cast<std::size_t> (numChannels));
    for (auto& channel : channels)
    {
        channel.input.assign (inputSize, 0.0f);
        channel.output.assign (outputSize, 0.0f);
        channel.phasors.assign (2 * static_cast<std::size_t> (numBins), 0.0f);
        channel.previous.assign (static_cast<std::size_t> (frameSize), 0.0f);
    }

    reset();
}

void TimeStretcher::setTransposeFactor (float factor) noexcept
{
    if (factor > 0.0f && std::isfinite (factor))
        transposeFactor = factor;
}

void TimeStretcher::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.input.begin(), channel.input.end(), 0.0f);
        std::fill (channel.output.begin(), channel.output.end(), 0.0f);
        channel.hasPrevious = false;

        for (std::size_t k = 0; k < channel.phasors.size(); k += 2)
        {
            channel.phasors[k] = 1.0f;
            channel.phasors[k + 1] = 0.0f;
        }
    }

    inputWritten = 0;
    outputDone = 0;
    nextFrameAt = 0;
}

void TimeStretcher::pushInput (float const* const* inputs, int from, int to) noexcept
{
    if (to <= from)
        return;

    auto const ringSize = inputMask + 1;
    auto count = static_cast<std::size_t> (to - from);
    auto skip = count > ringSize ? count - ringSize : std::size_t { 0 }; // only the newest fit

    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        auto& ring = channels[c].input;
        auto const* source = inputs != nullptr && inputs[c] != nullptr ? inputs[c] + from : nullptr;

        for (std::size_t i = skip; i < count; ++i)
            ring[(inputWritten + i) & inputMask] = source != nullptr ? source[i] : 0.0f;
    }

    inputWritten += count;
}

void TimeStretcher::process (float const* const* inputs, int inputCount, float* const* outputs, int outputCount) noexcept
{
    if (channels.empty())
        return;

    inputCount = std::max (inputCount, 0);
    outputCount = std::max (outputCount, 0);
    int taken = 0;
    int j = 0;

    while (j < outputCount)
    {
        if (outputDone == nextFrameAt)
        {
            // The input that belongs to this output sample: the same share of the call's input.
            auto const due = static_cast<int> (static_cast<int64_t> (j) * inputCount / outputCount);
            pushInput (inputs, taken, due);
            taken = std::max (taken, due);
            renderFrame (inputWritten);
            nextFrameAt += static_cast<uint64_t> (interval);
        }

        // Emit up to the next frame start.
        auto const run = static_cast<int> (std::min<uint64_t> (static_cast<uint64_t> (outputCount - j), nextFrameAt - outputDone));
        auto const phase = static_cast<std::size_t> (outputDone + static_cast<uint64_t> (interval) - nextFrameAt);

        for (std::size_t c = 0; c < channels.size(); ++c)
        {
            auto& ring = channels[c].output;
            auto* out = outputs != nullptr ? outputs[c] : nullptr;

            for (int i = 0; i < run; ++i)
            {
                auto& slot = ring[(outputDone + static_cast<uint64_t> (i)) & outputMask];

                if (out != nullptr)
                    out[j + i] = slot * normalisation[phase + static_cast<std::size_t> (i)];

                slot = 0.0f;
            }
        }

        outputDone += static_cast<uint64_t> (run);
        j += run;
    }

    pushInput (inputs, taken, inputCount);
}

// The windowed frame ending at end, rotated by half a frame so that its centre is at time 0 (the
// phases of a steady partial then agree across its bins), and its spectrum.
void TimeStretcher::analyse (Channel const& channel, uint64_t end, float* spectrum) noexcept
{
    auto const n = static_cast<std::size_t> (frameSize);
    auto const half = n / 2;
    auto const start = end - n;
    auto const* input = channel.input.data();
    auto const* w = window.data();

    for (std::size_t i = 0; i < half; ++i)
        frameA[i + half] = input[(start + i) & inputMask] * w[i];

    for (std::size_t i = half; i < n; ++i)
        frameA[i - half] = input[(start + i) & inputMask] * w[i];

    pffft_transform_ordered (fft, frameA, spectrum, work, PFFFT_FORWARD);
}

void TimeStretcher::renderFrame (uint64_t inputEnd) noexcept
{
    auto const lagged = inputEnd - static_cast<uint64_t> (interval);

    for (auto& channel : channels)
    {
        // At a stretch of 1 the lagged frame is the previous frame: its spectrum is kept.
        if (channel.hasPrevious && channel.previousEnd == lagged)
            std::copy (channel.previous.begin(), channel.previous.end(), spectrumB);
        else
            analyse (channel, lagged, spectrumB);

        analyse (channel, inputEnd, spectrumA);
        std::copy_n (spectrumA, frameSize, channel.previous.begin());
        channel.previousEnd = inputEnd;
        channel.hasPrevious = true;
        synthesise (channel);
    }
}

// Moves every spectral peak, with the bins around it, to its transposed frequency and advances
// its phase by the interval at that frequency; the bins around a peak keep their phase relative
// to it (phase locking). Then overlap-adds the resulting frame into the output ring.
// Spectra are (re, im) pairs per bin; pair 0 packs DC and Nyquist, which are left out.
void TimeStretcher::synthesise (Channel& channel) noexcept
{
    auto const bins = static_cast<std::size_t> (numBins);
    auto const last = bins - 1; // Nyquist
    float const* a = spectrumA;
    float const* b = spectrumB;
    auto* out = frameB;
    auto* phasors = channel.phasors.data();
    auto* mags = magnitudes.data();
    auto const binFrequency = twoPi / static_cast<float> (frameSize);
    auto const lag = static_cast<float> (interval);
    auto const hop = static_cast<float> (interval);
    auto const transpose = transposeFactor;

    mags[0] = 0.0f;
    mags[last] = 0.0f;
    for (std::size_t k = 1; k < last; ++k)
        mags[k] = std::sqrt (a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1]);

    // Peaks: larger than the two bins on either side.
    std::size_t numPeaks = 0;
    for (std::size_t k = 2; k + 2 < last; ++k)
    {
        auto const m = mags[k];
        if (m > 1e-9f && m > mags[k - 1] && m >= mags[k + 1] && m > mags[k - 2] && m >= mags[k + 2])
            peaks[numPeaks++] = static_cast<int> (k);
    }

    std::fill_n (out, frameSize, 0.0f);
    std::size_t regionStart = 1;

    for (std::size_t i = 0; i < numPeaks; ++i)
    {
        auto const p = static_cast<std::size_t> (peaks[i]);

        // The region runs to the lowest bin before the next peak.
        std::size_t regionEnd = last;
        if (i + 1 < numPeaks)
        {
            auto const next = static_cast<std::size_t> (peaks[i + 1]);
            regionEnd = p + 1;
            for (std::size_t k = p + 1; k < next; ++k)
                if (mags[k] < mags[regionEnd])
                    regionEnd = k;
        }

        // The peak's true frequency from its phase change over the lag, then transposed.
        auto const ar = a[2 * p], ai = a[2 * p + 1], br = b[2 * p], bi = b[2 * p + 1];
        auto const centre = binFrequency * static_cast<float> (p);
        auto const turn = std::atan2 (ai * br - ar * bi, ar * br + ai * bi);
        auto const deviation = principalArgument (turn - centre * lag);
        auto const frequency = (centre + deviation / lag) * transpose;
        auto const shift = static_cast<long> (std::lround ((frequency / binFrequency) - static_cast<float> (p)));
        auto const target = static_cast<long> (p) + shift;

        if (target > 0 && target < static_cast<long> (last))
        {
            // rotation = the target's previous phase, advanced, times the conjugate of the peak's phase
            auto const t = static_cast<std::size_t> (target);
            auto const advance = frequency * hop;
            auto const cr = std::cos (advance), ci = std::sin (advance);
            auto const nr = phasors[2 * t] * cr - phasors[2 * t + 1] * ci;
            auto const ni = phasors[2 * t] * ci + phasors[2 * t + 1] * cr;
            auto const inverse = 1.0f / mags[p];
            auto const pr = ar * inverse, pi = -ai * inverse;
            auto const rr = nr * pr - ni * pi;
            auto const ri = nr * pi + ni * pr;

            // the region's bins whose shifted place lies in (0, last)
            auto const from = std::max (static_cast<long> (regionStart), 1 - shift);
            auto const to = std::min (static_cast<long> (regionEnd), static_cast<long> (last) - shift);

            for (long k = from; k < to; ++k)
            {
                auto const src = static_cast<std::size_t> (k);
                auto const dst = static_cast<std::size_t> (k + shift);
                out[2 * dst] += a[2 * src] * rr - a[2 * src + 1] * ri;
                out[2 * dst + 1] += a[2 * src] * ri + a[2 * src + 1] * rr;
            }
        }

        regionStart = regionEnd;
    }

    // Keep each bin's new phase for the next frame; silent bins keep theirs.
    for (std::size_t k = 1; k < last; ++k)
    {
        auto const re = out[2 * k], im = out[2 * k + 1];
        auto const m2 = re * re + im * im;
        if (m2 > 1e-24f)
        {
            auto const inverse = 1.0f / std::sqrt (m2);
            phasors[2 * k] = re * inverse;
            phasors[2 * k + 1] = im * inverse;
        }
    }

    out[0] = out[1] = 0.0f; // no DC, no Nyquist

    pffft_transform_ordered (fft, frameB, frameA, work, PFFFT_BACKWARD);

    auto const n = static_cast<std::size_t> (frameSize);
    auto const half = n / 2;
    auto const start = nextFrameAt;
    auto* ring = channel.output.data();
    auto const* w = window.data();

    for (std::size_t i = 0; i < half; ++i)
        ring[(start + i) & outputMask] += frameA[i + half] * w[i];

    for (std::size_t i = half; i < n; ++i)
        ring[(start + i) & outputMask] += frameA[i - half] * w[i];
}
} // namespace elem
