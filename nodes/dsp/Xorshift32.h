#pragma once

#include <cstdint>

// The nodes' random generator: xorshift32 (shifts 13, 17, 5) with draws in 0 .. 1. Real-time.
class Xorshift32
{
public:
    static constexpr uint32_t defaultSeed = 12345678u;

    explicit Xorshift32 (uint32_t seed = defaultSeed) noexcept : state (seed) {}

    // Advances the state and returns it divided by 2^32, in single precision.
    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state) / 4294967296.0f;
    }

    void reseed (uint32_t seed = defaultSeed) noexcept { state = seed; }
    uint32_t getState() const noexcept { return state; }

private:
    uint32_t state;
};
