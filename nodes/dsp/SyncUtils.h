#pragma once

#include "graph/HostTransportInfo.h"

#include <array>

// Host-synchronised note lengths and the mappings of the nodes' controls to division indexes.
namespace syncUtils
{
// The synced stretch ratios of the time node.
inline constexpr std::array<float, 7> stretchSync { 0.0f, 0.125f, 0.25f, 0.5f, 1.0f, 1.5f, 2.0f };

// Lowest and highest index syncDivisionLength accepts; others are limited to this range.
inline constexpr int minDivisionIndex = -1;
inline constexpr int maxDivisionIndex = 46;

// Real-time. Length in samples of the time-signature denominator's note value: from the host's
// tempo and denominator, or half the sample rate (120 bpm in 4/4) without a host record or with a
// tempo or denominator of 0.
float beatLength (const HostTransportInfo* host, float sampleRate) noexcept;

// Real-time. Length in samples of musical division index (0 = 1/24 beat, 13 = one beat,
// 18 = four beats, 22 = 64 beats; -1 is the same as 1). Indexes outside -1 .. 46 are limited to it.
float divisionLength (int index, float beat) noexcept;

// Real-time. divisionLength (index, beatLength (host, sampleRate)).
float syncDivisionLength (int index, const HostTransportInfo* host, float sampleRate) noexcept;

// Round half away from zero, as every control mapping here uses; NaN gives 0 and the result is
// limited to the int range.
int roundToInt (float v) noexcept;

// Control (0 .. 1) to division index of each node that syncs to the host.
inline int timeGrainLengthIndex (float v) noexcept { return roundToInt (13.0f * v); }
inline int grainDensityIndex (float v) noexcept { return 18 - roundToInt (18.0f * v); }
inline int grainDelayTimeIndex (float v) noexcept { return roundToInt (18.0f * v); }
// Host-sync rate: 0 gives index 22 (64 beats), 1 gives index 0; limited to 0 .. 22.
int hostSyncIndex (float rate) noexcept;
// Synced convolution pre-delay: min(19, round(19 v)) - 1, or -1 when the rounded value is negative.
int convolutionPreDelayIndex (float v) noexcept;
} // namespace syncUtils

using syncUtils::syncDivisionLength;
