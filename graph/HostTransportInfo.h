#pragma once

#include <cstdint>

namespace juce
{
class MidiBuffer;
}

// The host's transport for one audio block. The audio callback rewrites it at the start of every
// block; nodes that follow the host's tempo and position read it through the block context's
// user-data pointer, on the audio thread and during that block only.
struct HostTransportInfo
{
    juce::MidiBuffer* midi = nullptr;
    double bpm = 0.0;
    int32_t timeSigNumerator = 0;
    int32_t timeSigDenominator = 0;
    bool isPlaying = false;
    double ppqPosition = 0.0;
    int64_t timeInSamples = 0;
};
