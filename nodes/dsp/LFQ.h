#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Lock-free single-producer single-consumer ring of floats. Carries audio between two threads
// (audio thread to message thread for displays, audio thread to and from convolution workers).
// One slot always stays empty, so a queue of size N holds at most N - 1 samples.
class LFQ
{
public:
    // The size is the smallest power of two strictly greater than capacity, so at least
    // capacity samples fit. The storage is not cleared.
    explicit LFQ (int capacity);

    LFQ (const LFQ&) = delete;
    LFQ& operator= (const LFQ&) = delete;

    // Samples waiting to be popped. Either thread.
    int32_t numReady() const;
    // Samples that can be pushed: size - 1 - numReady(). Either thread.
    int32_t numFree() const;

    // Producer only. Copies n samples; does nothing (returns false) unless 1 <= n <= numFree().
    bool push (const float* src, int n);
    // Producer only. Writes n copies of value; same contract as push.
    bool pushValue (float value, int n);

    // Consumer only. dest[k] = v * gain (or dest[k] += v * gain when accumulate) for the n oldest
    // samples; does nothing (returns false) unless 1 <= n <= numReady().
    bool pop (float* dest, int n, bool accumulate, float gain);
    bool pop (float* dest, int n) { return pop (dest, n, false, 1.0f); }

    // Consumer only. Drops every waiting sample.
    void clear();

    int32_t getSize() const noexcept { return size; }

private:
    std::unique_ptr<float[]> data;
    std::atomic<int32_t> readIndex { 0 };
    std::atomic<int32_t> writeIndex { 0 };
    int32_t size = 0;
    int32_t mask = 0;
};
