#pragma once

#include <atomic>
#include <cstdint>

// The last stage of the audio callback, after the graph: a block holding a sample that is not a
// finite number goes out as silence, and samples beyond a hard ceiling far above any musical
// level are clipped there, so a runaway graph never reaches the host's outputs. The audio thread
// only counts what it did; the message thread takes the counts to log them and to reset the graph.
class OutputGuard
{
public:
    // +36 dBFS: no musical signal comes near it, yet a runaway is stopped long before 1e8.
    static constexpr float ceilingGain = 63.0957344f;

    // Audio thread: guards numChannels channels of numSamples samples in place. No allocation, no lock.
    void apply (float* const* channels, int numChannels, int numSamples) noexcept;

    struct Report
    {
        uint32_t silencedBlocks = 0; // blocks that held a non-finite sample
        uint32_t clippedBlocks = 0;  // blocks clipped at the ceiling
        bool silencingBegan = false; // blocks were silenced now and not at the call before
        bool clippingBegan = false;  // the same for clipping
    };

    // Message thread: what happened since the last call.
    Report take() noexcept;

private:
    std::atomic<uint32_t> silencedBlocks { 0 };
    std::atomic<uint32_t> clippedBlocks { 0 };
    Report previous; // message thread
};
