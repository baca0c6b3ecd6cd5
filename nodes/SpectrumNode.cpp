/*
 * Measures the spectrum of its first input and reports it as a row of smoothed pixel levels on a
 * note scale. process only queues audio; processEvents later moves it into a history, transforms
 * the newest stretch, maps bins to pixels and sends a "spectrum" event. The lock-free queue is the
 * link between the two, while messageMutex guards the pixels against a resize by setProperty. The
 * transform buffers are scratch space allocated once by the constructor.
 */
#include "nodes/SpectrumNode.h"

#include "graph/RuntimeReturnCode.h"
#include "nodes/BlockIO.h"

#include <pffft.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace
{
constexpr int queueBlocks = 12;            // the queue holds 12 transforms' worth of audio
constexpr std::size_t bufferAlignment = 64;
constexpr float pixelSmoothing = 0.33f;
constexpr float floorMagnitude = 1e-6f;    // -120 dB
constexpr float denormalLimit = 1e-15f;
constexpr float noteOffset = 3.0313597f;   // log2 of the frequency of note 0 (8.1757989 Hz)

// Hands the new setup to the caller, who must destroy it.
int findTransformSize (PFFFT_Setup*& made)
{
    // The smallest real-transform size at or above the minimum that the library accepts.
    for (int n = SpectrumNode::minimumTransformSize; n <= 16 * SpectrumNode::minimumTransformSize; n += 32)
    {
        if (auto* s = pffft_new_setup (n, PFFFT_REAL))
        {
            made = s;
            return n;
        }
    }
    throw std::runtime_error ("No transform size accepted for the spectrum.");
}

// Maps -120 dB to 0 and +6 dB to 1, so 0 dB lands at about 0.952. The magnitude must stay the
// first argument of std::max: in that order a NaN passes through and is caught by the negated
// test.
inline float levelOf (float magnitude) noexcept
{
    const float level = (20.0f * std::log10 (std::max (magnitude, floorMagnitude)) + 120.0f) / 126.0f;
    if (! (level > 0.0f)) // also a NaN from a NaN in the audio
        return 0.0f;
    return level > 1.0f ? 1.0f : level;
}
} // namespace

void SpectrumNode::AlignedFree::operator() (float* p) const noexcept
{
    // Memory from std::aligned_alloc has to go back through std::free, not delete.
    std::free (p);
}

void SpectrumNode::SetupDeleter::operator() (PFFFT_Setup* s) const noexcept
{
    pffft_destroy_setup (s);
}

SpectrumNode::AlignedBuffer SpectrumNode::makeAlignedBuffer (int numFloats)
{
    // Rounds up to a multiple of the alignment, as std::aligned_alloc expects: 100 floats are 400
    // bytes and become 448.
    const std::size_t bytes = ((static_cast<std::size_t> (numFloats) * sizeof (float) + bufferAlignment - 1) / bufferAlignment) * bufferAlignment;
    auto* p = static_cast<float*> (std::aligned_alloc (bufferAlignment, bytes));
    if (p == nullptr)
        throw std::bad_alloc();
    std::fill_n (p, numFloats, 0.0f);
    return AlignedBuffer (p);
}

// Equal temperament, 12 notes per octave: note 69 gives 440 Hz.
float SpectrumNode::noteToHz (float note) noexcept
{
    return std::exp2 (note * (1.0f / 12.0f) + noteOffset);
}

// The lambda fills setup as well as returning the size, and later members are sized from that
// result. Members initialise in declaration order, so the class must declare setup before
// transformSize, and transformSize before binCount and the buffers.
SpectrumNode::SpectrumNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      setup (nullptr),
      transformSize ([this] {
          PFFFT_Setup* made = nullptr;
          const int n = findTransformSize (made);
          setup.reset (made);
          return n;
      }()),
      binCount (transformSize / 2 + 1),
      work (makeAlignedBuffer (transformSize)),
      queue (queueBlocks * transformSize),
      history (queueBlocks * transformSize),
      timeBuffer (makeAlignedBuffer (transformSize)),
      spectrumBuffer (makeAlignedBuffer (transformSize)),
      window (static_cast<std::size_t> (transformSize)),
      magnitudes (static_cast<std::size_t> (binCount)),
      nyquist (0.5f * fs)
{
    // Five-term flat-top window with the scale 4 / N folded in.
    const float n = static_cast<float> (transformSize);
    for (int i = 0; i < transformSize; ++i)
    {
        const float x = static_cast<float> (i) / n * 6.2831855f;
        const float w = 0.21557894f - 0.41663158f * std::cos (x) + 0.27726316f * std::cos (2.0f * x)
                        - 0.083578944f * std::cos (3.0f * x) + 0.006947368f * std::cos (4.0f * x);
        // With this scale a full-scale sine centred on a bin reads about 0.43 (-7.3 dB), whatever
        // the transform size.
        window[static_cast<std::size_t> (i)] = w * 4.0f / n;
    }
}

SpectrumNode::~SpectrumNode() = default;

std::shared_ptr<elem::GraphNode<float>> SpectrumNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<SpectrumNode> (id, static_cast<float> (fs), blockSize);
}

int SpectrumNode::setProperty (std::string const& key, elem::js::Value const& value)
{
    std::lock_guard<std::mutex> lock (messageMutex);

    if (key == "name" && ! value.isString())
        return elem::InvalidPropertyType;

    if (key == "numPixels")
    {
        if (! value.isNumber())
            return elem::InvalidPropertyType;

        // Fractions are dropped before the range checks, so 2.9 counts as 2 and -0.5 as 0.
        const double v = std::trunc (value.getNumber());
        if (std::isnan (v) || v > static_cast<double> (std::numeric_limits<int32_t>::max()))
            return elem::InvalidPropertyValue;
        if (v < 0.0)
            throw std::length_error ("numPixels must not be negative");

        // Allocated before the swap, so a failed allocation leaves the old pixels in place. A new
        // size restarts all levels from 0.
        std::vector<float> fresh (static_cast<std::size_t> (v), 0.0f);
        pixels.swap (fresh);
    }

    return elem::GraphNode<float>::setProperty (key, value);
}

void SpectrumNode::process (elem::BlockContext<float> const& context)
{
    const std::size_t n = context.numSamples;
    // A block is queued whole or not at all. When the reader falls behind, new audio is dropped
    // for the display instead of making this call wait.
    if (context.numOutputChannels > 0 && context.numInputChannels > 0 && n > 0
        && n <= static_cast<std::size_t> (queue.numFree()))
        queue.push (context.inputData[0], static_cast<int> (n));

    passFirstInput (context);
}

void SpectrumNode::computeMagnitudes()
{
    history.copyNewest (timeBuffer.get(), transformSize);

    float* t = timeBuffer.get();
    for (int i = 0; i < transformSize; ++i)
        t[i] *= window[static_cast<std::size_t> (i)];

    pffft_transform_ordered (setup.get(), t, spectrumBuffer.get(), work.get(), PFFFT_FORWARD);

    const float* s = spectrumBuffer.get();
    // The ordered real transform packs its two purely real bins, DC and Nyquist, into the first
    // two slots. The others follow as real and imaginary pairs.
    magnitudes[0] = s[0];
    magnitudes[static_cast<std::size_t> (binCount - 1)] = s[1];
    for (int b = 1; b < binCount - 1; ++b)
        magnitudes[static_cast<std::size_t> (b)] = std::hypot (s[2 * b], s[2 * b + 1]);
}

// Pixels must be visited in ascending order, since previousEdgeBin carries the end of one pixel's
// range to the next.
float SpectrumNode::pixelMagnitude (int p, int numPixels, int& previousEdgeBin) const noexcept
{
    const float span = highNote - lowNote;
    const float bins = static_cast<float> (binCount);
    const int lastBin = binCount - 1;
    // Clamping lets the four-point interpolation read past either end by repeating the outermost
    // bin.
    const auto mag = [this, lastBin] (int b) { return magnitudes[static_cast<std::size_t> (std::clamp (b, 0, lastBin))]; };

    // Handled apart because the general path divides by numPixels - 1.
    if (numPixels == 1)
    {
        // One pixel: the loudest bin of the whole display range.
        const int from = static_cast<int> (noteToHz (lowNote) * bins / nyquist);
        const int to = std::min (lastBin, static_cast<int> (std::min (noteToHz (highNote), nyquist) * bins / nyquist));
        float y = mag (from);
        for (int b = from + 1; b <= to; ++b)
            y = std::max (y, mag (b));
        previousEdgeBin = to;
        return y;
    }

    const float denominator = static_cast<float> (numPixels - 1);
    const float edgeHz = noteToHz (lowNote + span * static_cast<float> (p) / denominator);
    const int edgeBin = static_cast<int> (edgeHz * bins / nyquist);

    // Sampled half a pixel below the edge, midway between the previous pixel's note and this one.
    const float position = noteToHz (lowNote + span * (static_cast<float> (p) - 0.5f) / denominator) * bins / nyquist;
    const float fl = std::floor (position);
    const int i0 = static_cast<int> (fl);
    const float t = position - fl;
    const float ma = mag (i0 - 1), mb = mag (i0), mc = mag (i0 + 1), md = mag (i0 + 2);
    // Catmull-Rom cubic: it passes through mb at t = 0 and mc at t = 1, giving smooth curves where
    // several pixels share a bin.
    float y = 0.5f * ((-ma + 3.0f * mb - 3.0f * mc + md) * t * t * t + (2.0f * ma - 5.0f * mb + 4.0f * mc - md) * t * t
                      + (mc - ma) * t + 2.0f * mb);

    // At high notes a pixel spans several bins and interpolation could miss a narrow peak, so the
    // loudest bin wins. Edges 100 and 104 scan bins 100 to 103.
    if (edgeBin - previousEdgeBin >= 2)
        for (int b = std::max (previousEdgeBin, 0); b < std::min (edgeBin, binCount); ++b)
            y = std::max (y, magnitudes[static_cast<std::size_t> (b)]);

    previousEdgeBin = edgeBin;
    return y;
}

// The callback runs with messageMutex held, so it must not call setProperty on this node from the
// same thread.
void SpectrumNode::processEvents (elem::NodeEventCallback& callback)
{
    std::lock_guard<std::mutex> lock (messageMutex);

    const int ready = queue.numReady();
    // Twice Nyquist is the sample rate, so this is the queued time in seconds. Too little audio
    // means no event, and the samples stay queued.
    if (static_cast<float> (ready) / (2.0f * nyquist) < minimumSecondsQueued)
        return;

    history.pushSamplesFromLFQ (&queue);
    computeMagnitudes();

    const int numPixels = static_cast<int> (pixels.size());
    int previousEdgeBin = 0;
    for (int p = 0; p < numPixels; ++p)
    {
        if (numPixels > 1 && noteToHz (lowNote + (highNote - lowNote) * static_cast<float> (p) / static_cast<float> (numPixels - 1)) > nyquist)
            break; // the pixels above Nyquist keep their values

        const float level = levelOf (pixelMagnitude (p, numPixels, previousEdgeBin));
        float& pixel = pixels[static_cast<std::size_t> (p)];
        // Each event closes 33 % of the remaining gap: from 0 towards 1 the pixel reads 0.33,
        // 0.55, 0.70. The smoothing speed thus depends on how often events are sent.
        pixel = pixel + (level - pixel) * pixelSmoothing;
        // Ends the endless decay towards 0 before it reaches slow denormal numbers.
        if (std::fabs (pixel) < denormalLimit)
            pixel = 0.0f;
    }

    elem::js::Object payload;
    payload.emplace ("source", getPropertyWithDefault ("name", elem::js::Value()));
    payload.emplace ("data", elem::js::Float32Array (pixels));
    callback ("spectrum", elem::js::Value (std::move (payload)));
}
