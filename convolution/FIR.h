#pragma once

#include <cstdint>
#include <memory>

// Direct-form convolution with up to 64 taps and no latency: the head of a partitioned engine.
// Four copies of the reversed taps, shifted by 0..3 samples, keep every vector load aligned.
// Where the CPU has AVX2 and FMA, one copy and a mirrored history ring feed 8-wide FMAs instead.
class FIR
{
public:
    static constexpr int maxTaps = 64;

    // Copies the n taps; blockSize is the largest n that process() will be given.
    FIR (const float* taps, int n, int blockSize);

    FIR (const FIR&) = delete;
    FIR& operator= (const FIR&) = delete;

    // Real-time. out[i] (= or +=) sum over m of h[m] * x[t - m] for the n new inputs.
    void process (const float* in, float* out, int n, bool accumulate) noexcept;

    // Real-time. Zeroes the input history.
    void clear() noexcept;

    int getNumTaps() const noexcept { return numTaps; }
    bool usesWideKernel() const noexcept { return wide; }

    // Lets FIRs built afterwards use the 8-wide kernel where the CPU has it (default true).
    static void allowWideKernel (bool allowed) noexcept;
    int getHistorySize() const noexcept { return historySize; }
    float* getHistory() noexcept { return history; }

private:
    // count outputs (a multiple of 4) whose windows start at the aligned history index start.
    void processAligned (int start, float* out, int count, bool accumulate) noexcept;
    float dot (int base, const float* copy) const noexcept;
    // The same outputs from the mirrored history with 8-wide fused multiply-adds.
    void processWide (int start, float* out, int n, bool accumulate) noexcept;

    std::unique_ptr<float[]> storage;
    float* copies[4] {};
    float* history = nullptr;
    int numTaps = 0;
    int paddedLength = 0;
    int maxBlock = 1;
    int historySize = 0;
    int historyMask = 0;
    int writeIndex = 0;
    // The ring is followed by a mirror of itself, so any window reads contiguously.
    bool wide = false;
};
