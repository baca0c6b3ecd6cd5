#pragma once

#include <cstdint>
#include <memory>

// Modulated all-pass delay of the reverb network: a power-of-two ring read with linear
// interpolation before the new sample is written.
class AllPassDelay
{
public:
    // The ring holds the smallest power of two at or above capacity floats, zero-filled.
    explicit AllPassDelay (int capacity);

    AllPassDelay (const AllPassDelay&) = delete;
    AllPassDelay& operator= (const AllPassDelay&) = delete;

    // Real-time. One step with input x, length t samples (1 .. ring size) and gain w.
    float process (float x, float t, float w) noexcept
    {
        const float pos = static_cast<float> (readIndex) - t;
        const float fl = floorOf (pos);
        const int32_t i = static_cast<int32_t> (fl);
        const float a = data[static_cast<uint32_t> (i) & umask()];
        const float b = data[static_cast<uint32_t> (i + 1) & umask()];
        const float d = a + (b - a) * (pos - fl);

        const float v = x - w * d;
        data[writeIndex] = v;
        readIndex = (readIndex + 1) & mask;
        writeIndex = (writeIndex + 1) & mask;
        return d + w * v;
    }

    // Real-time. Zero-fills the ring and sets readIndex to writeIndex.
    void reset() noexcept;

    int32_t getSize() const noexcept { return size; }

private:
    uint32_t umask() const noexcept { return static_cast<uint32_t> (mask); }

    static float floorOf (float v) noexcept
    {
        const float t = static_cast<float> (static_cast<int32_t> (v));
        return t > v ? t - 1.0f : t;
    }

    std::unique_ptr<float[]> data;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    int32_t size = 0;
    int32_t mask = 0;
};
