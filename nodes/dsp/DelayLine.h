#pragma once

#include <cstdint>
#include <memory>

class LFQ;

// Power-of-two ring of floats with a write and a read index, read with linear interpolation.
// Used by one thread at a time; its indices are plain integers.
class DelayLine
{
public:
    // The size is the smallest power of two at or above capacity (at least 1); zero-filled.
    explicit DelayLine (int capacity);

    DelayLine (const DelayLine&) = delete;
    DelayLine& operator= (const DelayLine&) = delete;

    // Real-time. The sample `delay` samples before readIndex, linearly interpolated, for readers
    // that read before they write. The delay is limited to 0 .. size (a NaN counts as 0): at size
    // it reads the oldest sample, which the next write replaces.
    float read (float delay) const noexcept { return readUnclamped (limited (delay, static_cast<float> (size))); }

    // Real-time. As read, for a delay the caller keeps within 0 .. size.
    float readUnclamped (float delay) const noexcept
    {
        const float pos = static_cast<float> (readIndex) - delay;
        const float fl = floorOf (pos);
        const int32_t i = static_cast<int32_t> (fl);
        const float a = data[static_cast<uint32_t> (i) & static_cast<uint32_t> (mask)];
        const float b = data[static_cast<uint32_t> (i + 1) & static_cast<uint32_t> (mask)];
        return a + (b - a) * (pos - fl);
    }

    // Real-time. data[writeIndex] = x.
    void write (float x) noexcept { data[writeIndex] = x; }

    // Real-time. Advances both indices by one.
    void advance() noexcept
    {
        readIndex = (readIndex + 1) & mask;
        writeIndex = (writeIndex + 1) & mask;
    }

    // Real-time. write(x), then read(delay), then advance(): a delay of 0 returns x. The write
    // has replaced the sample size ticks back, so the delay is limited to 0 .. size - 1: a longer
    // one reads the oldest sample the ring still holds.
    float tick (float x, float delay) noexcept
    {
        write (x);
        const float y = readUnclamped (limited (delay, static_cast<float> (size - 1)));
        advance();
        return y;
    }

    // Real-time. Copies the n most recently written samples, oldest first (n is limited to size).
    void copyNewest (float* dest, int n) const noexcept;

    // Moves every sample waiting in the queue in at writeIndex; readIndex is unchanged.
    // Runs on the queue's consumer thread. The line must hold at least queue.getSize() - 1 samples.
    void pushSamplesFromLFQ (LFQ* queue) noexcept;

    // Zeroes the samples and sets both indices to 0. Real-time safe (no allocation).
    void clear() noexcept;

    int32_t getSize() const noexcept { return size; }
    int32_t getReadIndex() const noexcept { return readIndex; }
    int32_t getWriteIndex() const noexcept { return writeIndex; }
    float* getData() noexcept { return data.get(); }
    const float* getData() const noexcept { return data.get(); }

private:
    static float limited (float delay, float maxDelay) noexcept
    {
        if (! (delay > 0.0f))
            return 0.0f;

        return delay > maxDelay ? maxDelay : delay;
    }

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
