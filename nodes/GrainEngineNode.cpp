#include "nodes/GrainEngineNode.h"

#include "graph/RuntimeReturnCode.h"
#include "nodes/BlockIO.h"
#include "nodes/dsp/FastMath.h"
#include "nodes/dsp/RingMath.h"
#include "nodes/dsp/SyncUtils.h"
#include "graph/HostTransportInfo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace
{
constexpr int recordSeconds = 69;
constexpr std::size_t recordAlignment = 128;
constexpr float delaySmoothingSeconds = 0.2f;
constexpr float gainSmoothingSeconds = 0.02f;
constexpr float twoPiTimesHighPassHz = 113.097336f; // the output high-pass at 18 Hz
constexpr float minSizeMs = 10.0f;
constexpr float maxSizeMs = 1000.0f;
constexpr float minGrainMs = 10.0f;
constexpr float maxGrainMs = 16000.0f;
constexpr float piSingle = 3.14159265f;
constexpr float fourRootTwo = 5.656854f;

std::size_t recordSizeFor (float sampleRate)
{
    return std::bit_ceil (static_cast<std::size_t> (recordSeconds) * static_cast<std::size_t> (std::max (1, static_cast<int> (sampleRate))));
}

inline int switchOf (float v) noexcept { return syncUtils::roundToInt (v); }

// Feedback as a fraction, kept to 0 .. 1 (NaN is 0).
inline float feedbackOf (float percent) noexcept { return limitTo (percent * 0.01f, 0.0f, 1.0f); }

// The largest level the feedback path adds to the record buffer (+6 dBFS). Many grains that
// overlap on a tonal input add up in phase, so the loop can gain even at 100 % feedback: its
// level stops here instead of running away.
constexpr float feedbackLevelLimit = 2.0f;

// A control sample that is not finite reads as 0: it would stick in a smoother, stop the grain
// clock or make a grain's gain undefined.
inline float control (float v) noexcept { return finiteOr (v, 0.0f); }

// Truncation toward zero for the pattern input; NaN and values beyond the int range give 0.
inline int truncateToInt (float v) noexcept
{
    if (! (std::fabs (v) < 2.0e9f))
        return 0;
    return static_cast<int> (v);
}
} // namespace

float GrainEngineNode::Biquad::process (float x) noexcept
{
    const float z = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = z;
    return z;
}

GrainEngineNode::GrainEngineNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      sampleRate (fs),
      recordSize (recordSizeFor (fs)),
      recordMask (static_cast<int32_t> (recordSize - 1)),
      delaySmoothing (std::exp (-1.0f / (delaySmoothingSeconds * fs))),
      gainSmoothing (std::exp (-1.0f / (gainSmoothingSeconds * fs))),
      record (recordSize, recordAlignment),
      delay (fs)
{
    const float w = twoPiTimesHighPassHz / fs;
    const float alpha = std::sin (w) / 1.4142135f;
    const float a0 = 1.0f + alpha;
    const float c = std::cos (w);
    outputHighPass.b0 = (1.0f + c) / 2.0f / a0;
    outputHighPass.b2 = outputHighPass.b0;
    outputHighPass.b1 = -(1.0f + c) / a0;
    outputHighPass.a1 = -2.0f * c / a0;
    outputHighPass.a2 = (1.0f - alpha) / a0;

    // The buffers start cleared; the rest of reset() applies.
    grainTimer = grainThreshold = sampleRate;
}

GrainEngineNode::~GrainEngineNode() = default;

std::shared_ptr<elem::GraphNode<float>> GrainEngineNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<GrainEngineNode> (id, static_cast<float> (fs), blockSize);
}

std::size_t GrainEngineNode::getStorageBytes() const noexcept
{
    // The record buffer and the delay ring, each with its spare, and the node with its grains.
    return 2 * (recordSize + delay.getSize()) * sizeof (float) + sizeof (*this);
}

int GrainEngineNode::setProperty (std::string const& key, elem::js::Value const& value)
{
    if (key == "channelIndex")
    {
        if (! value.isNumber())
            return elem::InvalidPropertyType;
        const double v = std::trunc (value.getNumber());
        const bool fits = v >= static_cast<double> (std::numeric_limits<int32_t>::min())
                          && v <= static_cast<double> (std::numeric_limits<int32_t>::max());
        channelIndex.exchange (fits ? static_cast<int32_t> (v) : 1);
    }
    else if (key == "grainDelayEnabled")
    {
        const double v = value.getNumber(); // another kind throws
        grainDelayEnabled.exchange (std::isnan (v) || std::round (v) != 0.0);
    }
    return elem::Ok;
}

float GrainEngineNode::densityOf (float v, int sync, float beat, float fs) noexcept
{
    if (sync != 0)
        return fs / syncUtils::divisionLength (syncUtils::grainDensityIndex (v), beat);
    return v * v * 98.0f + 2.0f;
}

float GrainEngineNode::delayTimeOf (float v, int sync, float beat, float fs) noexcept
{
    if (sync != 0)
        return syncUtils::divisionLength (syncUtils::grainDelayTimeIndex (v), beat);
    return (127.0f * v + 1.0f) * fs / 1000.0f;
}

float GrainEngineNode::baseSizeOf (float v, int sync, float density, float fs) noexcept
{
    if (sync == 0)
    {
        const float ms = limitTo (std::round ((990.0f * v + 10.0f) / 0.01f) * 0.01f, minSizeMs, maxSizeMs);
        return ms * fs / 1000.0f;
    }
    const int u = std::clamp (syncUtils::roundToInt (6.0f * v), 0, 6);
    return static_cast<float> (1 << u) * 0.0625f * fs / density;
}

void GrainEngineNode::startGrain (float const* const* rawIn, std::size_t i, float d, int sizeSync) noexcept
{
    const float ms = sampleRate / 1000.0f;
    const auto in = [rawIn, i] (int k) { return control (rawIn[k][i]); };

    const float spray = -random.next() * in (5);
    const float base = baseSizeOf (in (3), sizeSync, d, sampleRate);
    const float u2 = random.next();
    const float size = limitTo (base * std::exp2 ((u2 - 0.5f) * in (4) * 2.0f / 100.0f), minGrainMs * ms, maxGrainMs * ms);
    const float u3 = random.next();
    const float pitchRatio = std::exp2 ((in (6) + 2.0f * (u3 - 1.0f) * in (7) / 100.0f) / 12.0f);
    const float patternRatio = arp.nextRatio (truncateToInt (in (8)));
    const float rate = pitchRatio * patternRatio;

    const float late = (grainTimer - grainThreshold) / d;
    float start = static_cast<float> (recordPosition) + spray * ms - late;

    const float p = in (10) / 100.0f;
    const bool reversed = p > random.next();
    if (! reversed)
        start -= std::max (rate - 1.0f, 0.0f) * size;
    const float phase = late * rate;
    start = ringMath::floorMod (start, static_cast<float> (recordSize));

    // Spreads beyond 200 % would put the pan outside the two sides and raise the gain.
    const float s = limitTo (in (11) / 100.0f, 0.0f, 2.0f);
    const float u5 = random.next();
    float pan;
    if (s <= 1.0f)
        pan = 0.5f + s * (u5 - 0.5f);
    else
    {
        const float h = 2.0f - s;
        pan = u5 < 0.5f ? u5 * h : 1.0f - h * (u5 - 0.5f);
    }

    // Amplitude: fewer overlapping grains sound louder; spray, pitch variation and a reverse
    // chance near one half lower the level.
    const float overlap = base * d / sampleRate;
    float level = (in (5) * -0.01f + 1.0f) + in (7) * base / (-100.0f * sampleRate);
    level = static_cast<float> (static_cast<double> (level) + (0.5 - std::fabs (p - 0.5f)) * static_cast<double> (-0.3f));
    if (level < 0.0f)
        level = 0.0f;
    const float n = std::max (static_cast<float> (grainCount), overlap);
    const float root = std::sqrt (piSingle / (piSingle + 2.0f * n - 2.0f));
    const float amplitude = level * (std::min (1.0f, 2.0f / n) - root) + root;

    const float q = (2.0f * pan - 1.0f) * 0.25f + (channelIndex.load (std::memory_order_relaxed) == 0 ? 0.75f : 0.25f);
    const float gain = fourRootTwo * (q - q * q) * amplitude;

    // A pitch far out of range gives a grain without a place or a length: it is not started.
    const float length = size * rate;
    if (! (std::isfinite (length) && std::isfinite (start) && std::isfinite (phase) && std::isfinite (gain)))
        return;

    grains[static_cast<std::size_t> (grainCount)] = { phase, length, grainWindows::windowFor (switchOf (in (9))),
                                                      start, reversed ? -1 : 1, rate, gain };
    ++grainCount;
}

float GrainEngineNode::renderGrains (const float* buffer) noexcept
{
    float y = 0.0f;
    int32_t kept = 0;
    for (int32_t k = 0; k < grainCount; ++k)
    {
        Grain g = grains[static_cast<std::size_t> (k)];
        const float w = g.window (g.phase / g.length);
        const float position = static_cast<float> (g.direction) * g.phase + g.start;
        y += w * g.gain * ringMath::readMasked (buffer, recordMask, position);
        g.phase += g.rate;
        if (g.length > g.phase)
        {
            // The next sample's position, fetched ahead of the next pass.
            const float next = position + static_cast<float> (g.direction) * g.rate;
            __builtin_prefetch (buffer + (ringMath::floorToIndex (next) & recordMask));
            grains[static_cast<std::size_t> (kept++)] = g;
        }
    }
    grainCount = kept;
    return y;
}

void GrainEngineNode::process (elem::BlockContext<float> const& context)
{
    if (! hasInputsForFirstOutput (context, numInputs))
        return;
    const std::size_t n = context.numSamples;
    float* out = context.outputData[0];

    float const* const* in = context.inputData;
    if (mix == -1.0f)
        mix = control (in[16][0]) / 100.0f;
    if (feedback == -1.0f)
        feedback = feedbackOf (in[13][0]);
    if (smoothedDelay == -1.0f)
        smoothedDelay = 0.0f;

    const int densitySync = switchOf (in[18][0]);
    const auto* host = static_cast<const HostTransportInfo*> (context.userData);
    const float beat = syncUtils::beatLength (host, sampleRate);
    const int sizeSync = switchOf (in[17][0]);

    if (densitySync != 0)
    {
        const bool playing = host != nullptr && host->isPlaying;
        if (playing != wasPlaying)
        {
            wasPlaying = playing;
            if (playing)
                grainTimer = grainThreshold; // a grain starts with the transport
        }
    }

    const bool enabled = grainDelayEnabled.load();
    if (enabled)
        delay.setCutoffs (in[14][0], in[15][0]);

    const int delaySync = switchOf (in[19][0]);
    const bool delayGlide = switchOf (in[20][0]) != 0;
    float* buffer = record.getMain();

    for (std::size_t i = 0; i < n; ++i)
    {
        const float x = in[0][i];
        const float d = densityOf (control (in[1][i]), densitySync, beat, sampleRate);

        float t = delayTimeOf (control (in[12][i]), delaySync, beat, sampleRate);
        if (delayGlide)
            t = t + (smoothedDelay - t) * delaySmoothing;
        smoothedDelay = t;

        const float m = control (in[16][i]) * 0.01f;
        mix = (mix - m) * gainSmoothing + m;
        const float f = enabled ? feedbackOf (in[13][i]) : 0.0f;
        feedback = (feedback - f) * gainSmoothing + f;

        // What enters the ring sounds for the next 69 seconds: the input within the loop limit,
        // the feedback within its level limit.
        const float delayed = delay.read (t);
        buffer[recordPosition] = withinLoopLimit (x) + boundLevel (delayed * feedback, feedbackLevelLimit);

        if (grainTimer >= grainThreshold)
        {
            if (grainCount < maxGrains)
                startGrain (in, i, d, sizeSync);
            grainTimer -= grainThreshold;
            // Jitter beyond 100 % would bring the interval near 0: a grain every sample, all in phase.
            grainThreshold = ((random.next() - 0.5f) * limitTo (in[2][i], 0.0f, 100.0f) / 100.0f + 1.0f) * sampleRate;
        }

        const float y = renderGrains (buffer);
        float z = outputHighPass.process (y);
        if (! std::isfinite (z))
        {
            // Grains or a filter state out of range: both start again from rest.
            grainCount = 0;
            outputHighPass.clear();
            z = 0.0f;
        }
        out[i] = x + (z - x) * mix;

        delay.write (z);

        grainTimer += d;
        recordPosition = (recordPosition + 1) & recordMask;
    }
}

void GrainEngineNode::reset()
{
    record.instantClear();
    delay.reset();
    outputHighPass.clear();
    grainTimer = grainThreshold = sampleRate;
    recordPosition = 0;
    grainCount = 0;
    mix = -1.0f;
    feedback = -1.0f;
    arp.reset();
    random.reseed();
}
