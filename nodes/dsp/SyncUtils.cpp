/*
 * Converts the host's tempo and a division index into a length in samples, and control values into
 * indexes. syncDivisionLength feeds beatLength into divisionLength, and the index mappings round
 * through roundToInt before limiting.
 */
#include "nodes/dsp/SyncUtils.h"

#include <algorithm>
#include <cmath>

namespace syncUtils
{
namespace
{
constexpr float triplet = 1.0f / 24.0f;
constexpr float straight = 1.0f / 16.0f;
constexpr float dotted = 3.0f / 32.0f;
constexpr int hostSyncTopIndex = 22;
} // namespace

float beatLength (const HostTransportInfo* host, float sampleRate) noexcept
{
    if (host != nullptr && host->bpm != 0.0 && host->timeSigDenominator != 0)
    {
        const float samplesPerMinute = 60.0f * sampleRate;
        // At 120 bpm, 48 kHz and a denominator of 8 this is 24000 * 4 / 8 = 12000 samples.
        return static_cast<float> ((static_cast<double> (samplesPerMinute) / host->bpm) * 4.0
                                   / static_cast<double> (host->timeSigDenominator));
    }
    return 0.5f * sampleRate;
}

float divisionLength (int index, float beat) noexcept
{
    index = std::clamp (index, minDivisionIndex, maxDivisionIndex);
    // From 18 on each index doubles the length: 18 shifts by 2 for 4 beats. The top index 46
    // shifts by 30, the largest shift that fits a positive int.
    if (index >= 18)
        return static_cast<float> (1 << (index - 16)) * beat;

    // Index 14 gives q = 4 and r = 2, so 16 * 3/32 = 1.5 beats.
    const int q = index / 3;
    const int r = index - 3 * q;
    // r is -1 only for index -1, which has the straight form of index 1.
    const float factor = r == 0 ? triplet : (r == 1 || r == -1) ? straight : dotted;
    return static_cast<float> (1 << q) * (factor * beat);
}

float syncDivisionLength (int index, const HostTransportInfo* host, float sampleRate) noexcept
{
    return divisionLength (index, beatLength (host, sampleRate));
}

int roundToInt (float v) noexcept
{
    if (! (v == v))
        return 0;
    const float r = std::round (v);
    // 2147483520 is the largest float below 2^31; converting a larger value to int would be
    // undefined.
    if (r >= 2147483520.0f)
        return 2147483520;
    if (r <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<int> (r);
}

int hostSyncIndex (float rate) noexcept
{
    const int d = roundToInt (static_cast<float> (hostSyncTopIndex) * rate);
    return std::clamp (hostSyncTopIndex - d, 0, hostSyncTopIndex);
}

int convolutionPreDelayIndex (float v) noexcept
{
    const int rounded = roundToInt (19.0f * v);
    if (rounded < 0)
        return -1;
    return std::min (19, rounded) - 1;
}
} // namespace syncUtils
