#pragma once

#include "nodes/dsp/Xorshift32.h"

#include <array>
#include <cstdint>
#include <vector>

// The granular node's pitch patterns: nine arpeggios in semitones, stepped once per grain, and
// a tenth setting that draws a random ratio of up to an octave either way.
class Arp
{
public:
    static constexpr int numPatterns = 10;
    static constexpr int randomPattern = 9;

    Arp();

    // Real-time. The pitch ratio of the next step of pattern (limited to 0 .. 9). A pattern
    // continues from the step counter modulo its length, so a switch keeps the position.
    float nextRatio (int pattern) noexcept;

    // Real-time. Back to the first step and the generator's seed.
    void reset() noexcept;

    const std::vector<float>& getPattern (int index) const { return patterns.at (static_cast<std::size_t> (index)); }
    int32_t getCounter() const noexcept { return counter; }

private:
    int32_t counter = 0;
    Xorshift32 random;
    std::array<std::vector<float>, numPatterns> patterns;
};
