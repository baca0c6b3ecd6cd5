/*
 * Runs a sectioned loop recorder and player for one channel. setProperty converts the script's
 * sections into a list and leaves it pending; process swaps that list in, then for each sample
 * records, moves the write head, derives the read head from it and mixes the result.
 * resetStateToWritePos copies one section into the member fields, and the sample loop works from
 * those copies until the write head reaches the section's end. The wet output kept in lastWet is
 * the starting level of each declick fade. Audio for the display passes through scopeQueue to
 * processEvents, which runs on the message thread.
 */
#include "nodes/TimeNode.h"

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
#include <stdexcept>

using ringMath::circularOffset;
using ringMath::floorMod;

namespace
{
constexpr int bufferSeconds = 69;
constexpr std::size_t bufferAlignment = 128;
constexpr float declickSeconds = 0.01f;
constexpr float mixSmoothingSeconds = 0.02f;
constexpr float minLoopSeconds = 0.01f;
constexpr float maxLoopSeconds = 60.0f;
constexpr float minGrainMs = 1.0f;
constexpr float maxGrainMs = 150.0f;
constexpr float maxFreeStretch = 2.0f;
// The synced ratios run 0 .. 2 (indexes 0 .. 6) and then 1 / ratio up to 8 (index 11); index 12
// would be 1 / 0.
constexpr int maxSyncedStretchIndex = 11;

// Rounds 69 seconds up to a power of two so that an index can wrap with a bit mask. At 48000 Hz,
// 3312000 samples become 4194304, which also holds the longest free loop of 60 seconds.
std::size_t bufferSizeFor (float sampleRate)
{
    const auto samples = static_cast<std::size_t> (bufferSeconds) * static_cast<std::size_t> (std::max (1, static_cast<int> (sampleRate)));
    return std::bit_ceil (samples);
}

// A switch input: rounded half away from zero.
inline int switchOf (float v) noexcept { return syncUtils::roundToInt (v); }

// The two elements of a [from, to] pair; a missing or short array counts as a value of the wrong kind.
std::pair<double, double> pairOf (elem::js::Value const& v)
{
    auto const& a = v.getArray();
    if (a.size() < 2)
        throw std::bad_variant_access();
    return { a[0].getNumber(), a[1].getNumber() };
}
} // namespace

// bufferSize must be set before the mask and both buffers, which are built from it. The grain
// timer starts at its threshold, so the first grain starts without waiting half a grain.
// mixCoefficient gives a one-pole glide in which the distance to the target falls to about 37 %
// every 20 ms.
TimeNode::TimeNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      sampleRate (fs),
      bufferSize (bufferSizeFor (fs)),
      mask (static_cast<int32_t> (bufferSize - 1)),
      loopBuffer (bufferSize, bufferAlignment),
      historyBuffer (bufferSize, bufferAlignment),
      loopLength (std::max (1, static_cast<int32_t> (fs))),
      declickTime (declickSeconds * fs),
      declickLength (declickSeconds * fs),
      mixCoefficient (std::exp (-1.0f / (mixSmoothingSeconds * fs))),
      scopeQueue (std::max (1, static_cast<int> (fs)))
{
    // The buffers start cleared; the rest of reset() applies.
    grainTimer = grainThreshold = sampleRate;
}

TimeNode::~TimeNode() = default;

std::shared_ptr<elem::GraphNode<float>> TimeNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<TimeNode> (id, static_cast<float> (fs), blockSize);
}

std::size_t TimeNode::getStorageBytes() const noexcept
{
    // Two buffers, each with its spare, and the scope queue.
    return 4 * bufferSize * sizeof (float) + static_cast<std::size_t> (scopeQueue.getSize()) * sizeof (float) + sizeof (*this);
}

// Recognised keys are checked and applied first, then each accepted key goes on to the base class,
// which stores the properties processEvents reads back, such as the name. An early return or a
// throw skips that last step.
int TimeNode::setProperty (std::string const& key, elem::js::Value const& value)
{
    std::lock_guard<std::mutex> lock (messageMutex);

    if (key == "numPixels")
    {
        if (! value.isNumber())
            return elem::InvalidPropertyType;
        const double v = std::trunc (value.getNumber());
        // The negated comparison refuses a NaN as well as a count that is too large. Truncation
        // comes first, so -0.5 counts as zero pixels and does not reach the throw below.
        if (! (v <= static_cast<double> (std::numeric_limits<int32_t>::max())))
            return elem::InvalidPropertyValue;
        if (v < 0.0)
            throw std::length_error ("numPixels must not be negative");
        scope.resize (static_cast<std::size_t> (v));
    }
    else if (key == "channelIndex")
    {
        if (! value.isNumber())
            return elem::InvalidPropertyType;
        const double v = std::trunc (value.getNumber());
        const bool fits = v >= static_cast<double> (std::numeric_limits<int32_t>::min())
                          && v <= static_cast<double> (std::numeric_limits<int32_t>::max());
        // A value outside 32 bits, or a NaN, is stored as 0 and not refused.
        channelIndex.exchange (fits ? static_cast<int32_t> (v) : 0);
    }
    else if (key == "stretchSections")
    {
        if (! value.isArray())
            return elem::InvalidPropertyType;

        // The list is built before the lock is taken: a refused element, or one whose value
        // throws, leaves what was in force or waiting as it was.
        auto fresh = std::make_unique<SectionList>();
        auto const& elements = value.getArray();
        fresh->reserve (elements.size());
        for (auto const& element : elements)
        {
            if (! element.isObject())
                return elem::InvalidPropertyType;
            auto const& o = element.getObject();
            for (const char* required : { "width", "stretch", "pitch", "target", "reverse" })
                if (o.find (required) == o.end())
                    return elem::InvalidPropertyType;

            ISection s;
            s.width = static_cast<float> (o.at ("width").getNumber());
            const auto [s0, s1] = pairOf (o.at ("stretch"));
            // Doubling maps the script's 0.5 to normal speed and 1 to double speed.
            s.stretchFrom = static_cast<float> (s0 + s0);
            s.stretchTo = static_cast<float> (s1 + s1);
            const auto [p0, p1] = pairOf (o.at ("pitch"));
            // Maps 0 .. 1 to semitones around a centre of 0.5: 0.5 gives 0, and 0.75 gives +12, an
            // octave up.
            s.pitchFrom = static_cast<float> (p0) * 48.0f - 24.0f;
            s.pitchTo = static_cast<float> (p1) * 48.0f - 24.0f;
            const double t = std::trunc (o.at ("target").getNumber());
            // The fraction is dropped, so 2.9 selects section 2. Negative targets become -1, which
            // resetStateToWritePos turns into an empty target at the loop start; a NaN or an
            // oversized number becomes 0.
            s.target = t >= 0.0 && t <= static_cast<double> (std::numeric_limits<int32_t>::max()) ? static_cast<int32_t> (t)
                                                                                                    : (t < 0.0 ? -1 : 0);
            s.reverse = o.at ("reverse").getBool();
            fresh->push_back (s);
        }

        {
            // Only a pointer swap and a flag change happen under the lock, so the audio thread's
            // single try rarely fails, and all allocating and freeing stays on this thread.
            std::lock_guard<SpinMutex> lock (sectionLock);
            pendingSections.swap (fresh);
            sectionsPending = true;
        }
        // fresh now holds the list that was waiting, or the one the audio thread retired; it is
        // freed here, on the message thread.
    }

    return elem::GraphNode<float>::setProperty (key, value);
}

// Synced, the square root spreads the input over the table: 0.25 gives index 3, 1 gives index 6,
// and indexes above 6 use the reciprocal of the mirrored entry. Free, the result is twice the
// input in steps of 0.01, so 0.333 gives 0.67.
float TimeNode::stretchOf (float v, int sync) noexcept
{
    if (sync != 0)
    {
        const int k = std::clamp (syncUtils::roundToInt (std::pow (v, 0.5f) * 6.0f), 0, maxSyncedStretchIndex);
        const auto& table = syncUtils::stretchSync;
        return k <= 6 ? table[static_cast<std::size_t> (k)] : 1.0f / table[static_cast<std::size_t> (12 - k)];
    }
    return limitTo (std::round (2.0f * v / 0.01f) * 0.01f, 0.0f, maxFreeStretch);
}

// Both branches return milliseconds: the synced length is in samples and is divided by the samples
// per millisecond. The free range is linear in steps of 0.01 ms, so 0.5 gives 75.5 ms.
float TimeNode::grainLengthMsOf (float v, int sync, float beat, float fs) noexcept
{
    if (sync != 0)
        return syncUtils::divisionLength (syncUtils::timeGrainLengthIndex (v), beat) / (fs / 1000.0f);
    return limitTo (std::round ((149.0f * v + 1.0f) / 0.01f) * 0.01f, minGrainMs, maxGrainMs);
}

int32_t TimeNode::loopLengthOf (float v, int sync, float beat, float fs, std::size_t bufferSize) noexcept
{
    float length;
    if (sync != 0)
    {
        const int exponent = std::clamp (syncUtils::roundToInt (8.0f * v + 0.0f), -1000, 1000);
        length = std::ldexp (1.0f, exponent) * beat;
    }
    else
    {
        const float v2 = v * v;
        const float seconds = limitTo (std::round ((v2 * v2 * 59.99f + 0.01f) / 0.01f) * 0.01f, minLoopSeconds, maxLoopSeconds);
        length = fs * seconds;
    }
    // At least one sample: every ring operation divides by the loop length.
    length = limitTo (length, 0.0f, static_cast<float> (bufferSize));
    return std::max (1, static_cast<int32_t> (length));
}

// Loads the section under the write head and places the read head equally far into its target. The
// list must not be empty, and writePosition and loopLength must already be up to date. x is the
// stretch control, needed here to work out the waiting mode's delay.
void TimeNode::resetStateToWritePos (float x) noexcept
{
    backwards = false;
    const float w = static_cast<float> (writePosition);
    const float L = static_cast<float> (loopLength.load (std::memory_order_relaxed));
    const SectionList& list = *activeSections;
    const int count = static_cast<int> (list.size());

    int current = 0;
    {
        float sum = 0.0f;
        for (int k = 0; k < count; ++k)
        {
            sum += list[static_cast<std::size_t> (k)].width;
            // The strict comparison gives a position exactly on a boundary to the section that
            // starts there. With widths 0.25 and 0.75 and a loop of 48000, position 12000 selects
            // section 1. If no running sum exceeds the position, section 0 is used.
            if (sum > w / L)
            {
                current = k;
                break;
            }
        }
    }
    const auto sumBefore = [&list] (int end) {
        float sum = 0.0f;
        for (int k = 0; k < end; ++k)
            sum += list[static_cast<std::size_t> (k)].width;
        return sum;
    };

    const ISection& s = list[static_cast<std::size_t> (current)];
    sectionIndex = current;
    sectionEnd = L * sumBefore (current + 1);
    sectionStart = current == 0 ? 0.0f : L * sumBefore (current);
    sectionLength = s.width * L;
    stretchFrom = s.stretchFrom;
    stretchTo = s.stretchTo;
    pitchFrom = s.pitchFrom;
    pitchTo = s.pitchTo;
    pitchRatio = std::exp2 (pitchFrom / 12.0f);

    // A target beyond the list plays the last section.
    const int t = std::min (s.target, count - 1);
    targetIndex = static_cast<float> (t);
    targetStart = t <= 0 ? 0.0f : L * sumBefore (t);
    targetLength = t < 0 ? 0.0f : L * sumBefore (t + 1) - targetStart;

    readPosition = static_cast<double> (w - sectionStart + targetStart);

    const float a = x * stretchFrom;
    const float b = x * stretchTo;
    const float len = sectionLength;
    float delay = 0.0f;
    // The delay is how long the waiting mode must hold the read head so that it does not overtake
    // the write head. At a constant speed of 2 over 1000 samples it is 500: the head then covers
    // all 1000 in the remaining half. A speed of 0 waits for the whole section.
    if (a == b)
    {
        const float r = a == 0.0f ? 1.0f : std::max (0.0f, std::min (1.0f, 1.0f - 1.0f / a));
        delay = std::ceil (len * r);
    }
    else if (b > a)
    {
        // For a rising speed, this solves for the playing time in which the ramp covers exactly
        // one section length. From 1 to 2 over 1000 samples the delay is 268.
        const float d = b - a;
        const float r = (a - std::sqrt (a * a + 2.0f * d)) / d + 1.0f;
        delay = r < 0.0f ? 0.0f : std::ceil (len * r);
    }
    else if (a > 1.0f)
    {
        const float d = b - a;
        const float q = a * a + 2.0f * d;
        // A falling speed can drop to 1 before the section ends. The heads are closest at that
        // moment, so the delay equals the lead gained until then: from 2 to 0 it is a quarter of
        // the section. Otherwise the heads meet at the section's end, as in the rising case.
        const float r = q < 1.0f ? (1.0f - a) * (1.0f - a) / (2.0f * (a - b)) : (a - std::sqrt (q)) / d + 1.0f;
        delay = std::ceil (len * r);
    }
    startDelay = finiteOr (delay, 0.0f);

    holding = false;
    sectionReverse = s.reverse;
}

// Moves the heads to the host's position. The fade length must be taken from the old readPosition,
// before resetStateToWritePos replaces it, while writePosition must be set first because that call
// looks it up. The mix jumps straight to its input.
void TimeNode::resynchronise (int32_t phase, float x0, float D, float const* const* in) noexcept
{
    writePosition = phase;
    declickFrom = lastWet;
    declickLength = limitTo (static_cast<float> (phase) - static_cast<float> (readPosition) - 1.0f, 0.0f, D);
    resetStateToWritePos (x0);
    declickOrigin = sectionStart;
    frozen = in[11][0] > 0.5f;
    mix = finiteOr (in[6][0], 0.0f);
}

// Sends a head that passed the write head's mapped position wT back to the target's start, keeping
// the overshoot: with a target start of 1000 and wT 1500, 1502 becomes 1002. No new fade is needed
// when both positions wrap to the same sample, and a longer fade still covering the landing point
// keeps its length.
float TimeNode::jumpBack (float z, float newRead, float wT, int32_t next, float L, float D) noexcept
{
    const float result = targetStart + (z - wT);
    const float whole = std::trunc (result);
    float f = floorMod (newRead, L) == floorMod (whole, L) ? 0.0f : D;
    if (declickLength > 0.0f)
    {
        const float e = circularOffset (declickOrigin, whole, L);
        if (declickLength > e && e > 0.0f)
            f = std::max (declickLength, f);
    }
    declickLength = f;
    declickOrigin = static_cast<float> (next - 1);
    declickFrom = lastWet;
    return result;
}

// The caller must have checked that a voice is free. A grain advances by the pitch ratio p for a
// length of p * G, so it sounds for G output samples at any pitch. Reversed grains read backwards
// through the history buffer, forward ones through the loop.
void TimeNode::startGrain (float g, float ms, float reverseStart, float L) noexcept
{
    const float G = g * ms;
    const float p = pitchRatio;
    Voice& v = voices[static_cast<std::size_t> (voiceCount)];
    if (sectionReverse)
    {
        v = { 0.0f, p * G, reverseStart, -1, p, 1.0f, static_cast<int32_t> (bufferSize) };
    }
    else
    {
        const float grainStep = 2.0f * (1000.0f / g);
        // The timer usually passes its threshold between two samples; starting the phase at that
        // excess keeps the grain spacing even below one sample.
        const float late = (grainTimer - grainThreshold) / grainStep;
        float s0 = static_cast<float> (readPosition - static_cast<double> (late));
        const float e = static_cast<float> (writePosition) + G;
        const float span = std::ceil (p * G);
        // If the grain's end would overtake the write head during its life, it starts earlier.
        // With the write head at 10000, G 2400 and p 2, the write head ends at 12400; a start at
        // 9000 would end at 13800, so the start moves to 7599.
        if (s0 < e && e < s0 + span)
            s0 = e - span - 1.0f;
        v = { late, p * G, floorMod (s0, L), 1, p, 1.0f, static_cast<int32_t> (L) };
    }
    ++voiceCount;
}

float TimeNode::renderVoices (const float* loop, const float* history) noexcept
{
    float y = 0.0f;
    int kept = 0;
    for (int k = 0; k < voiceCount; ++k)
    {
        Voice v = voices[static_cast<std::size_t> (k)];
        const float q = v.phase / v.length;
        // The window is 0 at both ends, 0.5 at the quarters and 1 in the middle. Two grains half a
        // length apart therefore always add up to 1, which is why grains are started at
        // half-length intervals.
        const float u = std::fma (std::fabs (q - 0.5f), 2.0f, -0.5f);
        const float window = static_cast<float> (std::fma (static_cast<double> ((0.75f - u * u) * u), -2.0, 0.5));
        const float position = static_cast<float> (v.direction) * v.phase + v.start;
        const float sample = ringMath::readWrapped (v.direction > 0 ? loop : history, v.wrap, position);
        y += window * v.gain * sample;
        v.phase += v.rate;
        // Living voices are packed towards the front. kept never exceeds k, so no voice is
        // overwritten before it has been read.
        if (v.length > v.phase)
            voices[static_cast<std::size_t> (kept++)] = v;
    }
    voiceCount = kept;
    return y;
}

// Queues the n loop samples that end at the write head, or none if they do not all fit. A block
// can be longer than the loop: with L 480, n 512 and the write head at 100, it pushes 412 samples
// from position 68, then 100 from position 0.
void TimeNode::feedScope (const float* loop, std::size_t n, int32_t L) noexcept
{
    if (n > static_cast<std::size_t> (scopeQueue.numFree()))
        return;
    int64_t pos = ringMath::wrapIndex (static_cast<int64_t> (writePosition) - static_cast<int64_t> (n), L);
    auto remaining = static_cast<int64_t> (n);
    while (remaining > 0)
    {
        const int64_t run = std::min<int64_t> (remaining, L - pos);
        scopeQueue.push (loop + pos, static_cast<int> (run));
        remaining -= run;
        pos = 0;
    }
}

// Switches and the loop length are read once per block; stretch, grain length and mix are read for
// each sample. Freeze is read only when a section is loaded, so recording starts and stops at
// section boundaries or on a resynchronisation.
void TimeNode::process (elem::BlockContext<float> const& context)
{
    if (! hasInputsForFirstOutput (context, numInputs))
        return;
    const std::size_t n = context.numSamples;
    float* out = context.outputData[0];

    float const* const* in = context.inputData;
    const int stretchSync = switchOf (in[7][0]);
    const float x0 = stretchOf (in[1][0], stretchSync);
    declickTime = declickSeconds * sampleRate;

    // One try and no waiting: if the message thread holds the lock, the new list is picked up in a
    // later block. The section already loaded plays on from its copied fields, and the retired
    // list stays in pendingSections so that it is not freed here.
    if (sectionLock.try_lock())
    {
        if (sectionsPending)
        {
            activeSections.swap (pendingSections);
            sectionsPending = false;
        }
        sectionLock.unlock();
    }

    // resetStateToWritePos indexes the list unconditionally, so nothing below may run without at
    // least one section.
    if (activeSections == nullptr || activeSections->empty())
    {
        std::fill_n (out, n, 0.0f);
        return;
    }

    if (sectionEnd == -1.0f)
    {
        resetStateToWritePos (x0);
        frozen = in[11][0] > 0.5f;
    }

    const float D = switchOf (in[10][0]) != 0 ? declickTime : 0.0f;
    const auto* host = static_cast<const HostTransportInfo*> (context.userData);
    const float beat = syncUtils::beatLength (host, sampleRate);
    const bool playing = host != nullptr && host->isPlaying;

    const int32_t newLength = loopLengthOf (in[4][0], switchOf (in[8][0]), beat, sampleRate, bufferSize);
    // The playing position falls on other material when the length changes, so a fade starts from
    // the last wet sample. The loaded section keeps its old bounds until the next load.
    if (newLength != loopLength.load (std::memory_order_relaxed))
    {
        declickOrigin = static_cast<float> (writePosition - 1);
        declickFrom = lastWet;
        declickLength = D;
        loopLength.store (newLength);
    }
    const int32_t Li = newLength;
    const float L = static_cast<float> (Li);

    const int64_t hostTime = host != nullptr ? host->timeInSamples : 0;
    // Host time can be negative, and the remainder then is too: -100 in a loop of 48000 must give
    // 47900.
    const auto phase = static_cast<int32_t> (((hostTime % Li) + Li) % Li);

    // The initial -1 marks a mix that has not been set; taking the input directly avoids a glide
    // from that marker.
    if (mix < 0.0f)
        mix = finiteOr (in[6][0], 0.0f);

    // Resynchronises when the transport starts or the host jumps. Differences of up to two samples
    // are tolerated, so rounding of the loop bounds does not trigger a fade in every block.
    if (playing && (! wasPlaying || std::fabs (circularOffset (static_cast<float> (previousWritePosition), static_cast<float> (phase), L)) > 2.0f))
    {
        resynchronise (phase, x0, D, in);
    }
    const bool clearAtEnd = ! playing && wasPlaying;
    wasPlaying = playing;

    const int mode = switchOf (in[2][0]);
    const int voiceMode = switchOf (in[3][0]);
    const int grainSync = switchOf (in[9][0]);
    const float ms = sampleRate / 1000.0f;
    float* loop = loopBuffer.getMain();
    float* history = historyBuffer.getMain();
    const float minGrain = 2.0f / sampleRate;

    for (std::size_t i = 0; i < n; ++i)
    {
        const float x = in[0][i];
        const int32_t w = writePosition;
        const int32_t h = historyPosition;
        // A sample that is not finite, or beyond the loop limit, would stay in the loop; the buffers
        // record silence instead.
        const float recorded = withinLoopLimit (x);

        history[h] = recorded;
        // A mix that is not finite reads as 0: it would stick in the smoother.
        const float mixTarget = finiteOr (in[6][i], 0.0f);
        mix = (mix - mixTarget) * mixCoefficient + mixTarget;
        if (! frozen)
            loop[w] = recorded;

        // Wraps at the buffer's end, not the loop's, so that nf can reach a sectionEnd equal to L.
        // The boundary branch below then wraps the head to the loop length.
        const int32_t next = (w + 1) & mask;
        const float nf = static_cast<float> (next);
        const float v = stretchOf (in[1][i], stretchSync);

        float t = 0.0f;
        // t is the position on the speed and pitch ramps. The waiting mode starts the ramps only
        // after the delay; a section without length keeps t at 0 and avoids a division by zero.
        if (sectionLength > 0.0f)
        {
            t = mode == 0 ? limitTo ((nf - startDelay - sectionStart) / sectionLength, 0.0f, 1.0f)
                          : (nf - sectionStart) / sectionLength;
        }
        const float speed = (stretchFrom + (stretchTo - stretchFrom) * t) * v;
        pitchRatio = std::exp2 ((pitchFrom + (pitchTo - pitchFrom) * t) / 12.0f);

        const float direction = backwards ? -1.0f : 1.0f;
        const float newRead = static_cast<float> (static_cast<double> (direction * speed) + readPosition);
        // A reversed head still counts upwards, and only the position it sounds at is mirrored:
        // 100 into a target from 1000 to 1500 plays 1400.
        const float playRead = sectionReverse ? targetStart + targetLength - (newRead - targetStart) : newRead;

        float g = grainLengthMsOf (in[5][i], grainSync, beat, sampleRate);

        // o is the distance from the target's end to the section's start, around the loop if
        // needed. With a section at 2000, a target of 0 .. 1000, w 2300, h 10000 and the head 300
        // in, reverseStart is 10000 - 1000 - 300 - 300 = 8400, which was recorded at loop position
        // 700.
        float o = sectionStart - targetStart - targetLength;
        if (o < 0.0f)
            o += L;
        const float reverseStart = static_cast<float> (h) - o - (static_cast<float> (w) - sectionStart)
                                   - floorMod (static_cast<float> (readPosition - static_cast<double> (targetStart)), L);

        // Caps the grain at the loop length in milliseconds. The comparison is false for a NaN,
        // which then also gets the minimum, so the division below stays finite.
        g = g >= minGrain ? std::min (g, L / ms) : minGrain;
        const float grainStep = 2.0f * (1000.0f / g);

        if (grainTimer >= grainThreshold && ! (mode == 0 && holding))
        {
            if (voiceCount < maxVoices)
                startGrain (g, ms, reverseStart, L);
            // Subtracting keeps the fractional remainder for the next grain. It also happens when
            // all voices are busy, so skipped grains do not pile up.
            grainTimer -= grainThreshold;
        }

        float y = 0.0f;
        if (voiceMode == 0)
            y = sectionReverse ? ringMath::readMasked (history, mask, reverseStart)
                               : ringMath::readWrapped (loop, Li, static_cast<float> (readPosition));
        else if (voiceMode == 1)
            y = renderVoices (loop, history);

        // Advanced only now because startGrain measures from the sample just recorded.
        writePosition = next;
        historyPosition = (h + 1) & mask;

        if (nf >= sectionEnd)
        {
            // Section boundary: the loop closes here, and the next section is loaded.
            declickFrom = lastWet;
            writePosition = ((next % Li) + Li) % Li;
            resetStateToWritePos (v);
            playPosition = readPosition;
            if (sectionReverse)
                playPosition = static_cast<double> (targetStart + targetLength) - (readPosition - static_cast<double> (targetStart));
            const float pn = std::trunc (static_cast<float> (playPosition));
            // playRead still comes from the old section. If the new head continues at the same
            // sample, as when sections play in order at normal speed, there is no jump to fade.
            float f = floorMod (playRead, L) == floorMod (pn, L) ? 0.0f : D;
            if (declickLength > 0.0f)
            {
                const float e = circularOffset (declickOrigin, pn, L);
                if (declickLength > e && e > 0.0f)
                    f = std::max (declickLength, f);
            }
            declickLength = f;
            declickOrigin = sectionStart;
            frozen = in[11][i] > 0.5f;
            if (mode == 0 && startDelay > 0.0f)
                holding = true;
        }
        else
        {
            playPosition = static_cast<double> (playRead);
            const float wT = nf - sectionStart + targetStart;
            const float tS = targetStart;
            float result = newRead;

            // Ping-pong reflects the overshoot at both ends: with the write head mapped to 1500,
            // 1502 becomes 1498 and the head runs backwards until it passes the target's start.
            if (mode == 2)
            {
                if (newRead > wT)
                {
                    backwards = true;
                    result = 2.0f * wT - newRead;
                }
                else if (tS > newRead)
                {
                    backwards = false;
                    result = 2.0f * tS - newRead;
                }
            }
            else if (mode == 1)
            {
                backwards = false;
                if (newRead > wT)
                    result = jumpBack (newRead, newRead, wT, next, L, D);
            }
            else if (mode == 0)
            {
                const float last = static_cast<float> (next - 1);
                // While the delay lasts, the head is pinned to the target's start and its output
                // is silent. Grains that are already sounding are left to finish, but no new ones
                // start.
                if (sectionStart + startDelay > last)
                {
                    declickLength = std::min (startDelay, D);
                    readPosition = static_cast<double> (tS);
                    holding = true;
                    if (voiceMode != 1)
                        y = 0.0f;
                    backwards = false;
                    result = tS > wT ? jumpBack (tS, newRead, wT, next, L, D) : tS;
                }
                else
                {
                    if (holding)
                    {
                        holding = false;
                        declickOrigin = last;
                        declickFrom = lastWet;
                        declickLength = limitTo (last - newRead, 0.0f, D);
                    }
                    backwards = false;
                    if (newRead > wT)
                        result = jumpBack (newRead, newRead, wT, next, L, D);
                }
            }
            else
            {
                const float e1 = circularOffset (nf, newRead, L);
                const float e2 = circularOffset (static_cast<float> (previousWritePosition), static_cast<float> (previousReadPosition), L);
                // A sign change of the offset between the heads counts as a crossing only when
                // they are close; the sign also flips when they are half a loop apart.
                if (std::fabs (e1) <= 2.0f * speed && ((e1 > 0.0f && e2 <= 0.0f) || (e1 < 1.0f && e2 >= 1.0f)))
                {
                    // The read head crossed the write head.
                    declickOrigin = static_cast<float> (next - 1);
                    declickFrom = lastWet;
                    declickLength = D;
                }
                backwards = false;
            }

            // A head that ran off (an infinite or undefined speed) restarts on the write head.
            if (! std::isfinite (result))
                result = wT;
            double wrapped = floorMod (static_cast<double> (result), static_cast<double> (L));
            // Wrapping a tiny negative value can round up to L itself, which lies outside the
            // loop; the negated test also catches a NaN.
            if (! (wrapped < static_cast<double> (L)) || wrapped < 0.0)
                wrapped = 0.0;
            readPosition = wrapped;
        }

        previousWritePosition = writePosition;
        previousReadPosition = readPosition;

        // A linear fade from the held wet value: 120 samples into a fade of 480, y has a quarter
        // of the weight. Grains have their own window, so they get this fade only while the
        // transport is stopped.
        if ((voiceMode == 0 || ! playing) && declickLength > 0.0f)
        {
            const float e = circularOffset (declickOrigin, static_cast<float> (writePosition), L);
            if (declickLength > e && e >= 0.0f)
                y = declickFrom + (y - declickFrom) * e / declickLength;
        }

        lastWet = y;
        out[i] = x + (y - x) * (mix * 0.01f);

        if (! holding)
            grainTimer += grainStep;
    }

    readPointer.store (static_cast<float> (playPosition));
    writePointer.store (static_cast<float> (writePosition));
    feedScope (loop, n, Li);

    // Clearing waits until after the sample loop and feedScope because both use the buffer
    // pointers taken before it. The fade then hides the step to the emptied buffers.
    if (clearAtEnd)
    {
        historyBuffer.swapIfReady();
        loopBuffer.swapIfReady();
        scopeCleared.exchange (true);
        declickFrom = lastWet;
        declickLength = D;
        declickOrigin = static_cast<float> (writePosition);
    }
}

// Takes a fixed count of queued samples up front and pops exactly that many, so audio arriving
// meanwhile waits for the next call.
void TimeNode::processEvents (elem::NodeEventCallback& callback)
{
    const int32_t n = scopeQueue.numReady();
    if (n == 0)
        return;

    std::lock_guard<std::mutex> lock (messageMutex);
    if (scopeScratch.size() < static_cast<std::size_t> (n))
        scopeScratch.resize (2 * static_cast<std::size_t> (n));
    const auto P = static_cast<float> (scope.size());
    const float wp = writePointer.load();
    const auto L = static_cast<float> (loopLength.load());

    scopeQueue.pop (scopeScratch.data(), n);

    scope.add (scopeScratch.data(), static_cast<std::size_t> (n), wp - static_cast<float> (n), L);
    // Tested after the samples are added, so that audio queued before the clear is wiped from the
    // display as well.
    if (scopeCleared.exchange (false))
        scope.clear();

    // Converts loop samples to pixels: with 200 pixels and a loop of 48000, a head at 24000 is
    // shown at 100.
    const float scale = P / L;
    elem::js::Object data;
    data["min"] = elem::js::Value (scope.getMinima());
    data["max"] = elem::js::Value (scope.getMaxima());
    data["readPointer"] = elem::js::Value (static_cast<double> (readPointer.load() * scale));
    data["writePointer"] = elem::js::Value (static_cast<double> (wp * scale));

    elem::js::Object payload;
    payload["source"] = getPropertyWithDefault ("name", elem::js::Value());
    payload["data"] = elem::js::Value (std::move (data));
    callback ("scope", elem::js::Value (std::move (payload)));
}

// Setting sectionEnd to -1 makes the next process call load a section before it uses any section
// field. The section lists, the loop length and the smoothed mix are kept.
void TimeNode::reset()
{
    writePosition = 0;
    readPosition = 0.0;
    backwards = false;
    previousWritePosition = 0;
    previousReadPosition = 0.0;
    sectionIndex = 0;
    sectionEnd = -1.0f;
    sectionStart = 0.0f;
    targetStart = 0.0f;
    grainTimer = grainThreshold = sampleRate;
    voiceCount = 0;
    startDelay = 0.0f;
    loopBuffer.instantClear();
    historyBuffer.instantClear();
    scopeCleared.exchange (true);
    frozen = false;
}
