#pragma once

#include "convolution/FDL.h"
#include "nodes/dsp/InstantClearableBuffer.h"

#include <memory>

// Uniformly partitioned FFT convolution with overlap-add: blocks of exactly P samples in, P out,
// no delay beyond collecting the block.
class UniformPartConv
{
public:
    UniformPartConv (int P, const float* ir, int length);

    UniformPartConv (const UniformPartConv&) = delete;
    UniformPartConv& operator= (const UniformPartConv&) = delete;

    // Real-time. n must equal P.
    void process (const float* in, float* out, int n) noexcept;
    // Real-time. The same for one block of P samples, adding the output to out.
    void processAdding (const float* in, float* out) noexcept;

    // Real-time. Zeroes the work buffer, the overlap ring and the delay line's spectra.
    void clearAllBuffers() noexcept;

    // The FFT size for partition P: the smallest real-transform size of the FFT at or above
    // max(32, 2 * P), i.e. a multiple of 32 whose rest after the factor 32 has only factors 2, 3, 5.
    static int fftSizeFor (int P) noexcept;
    static bool isValidFFTSize (int N) noexcept;

    int getPartitionSize() const noexcept { return partitionSize; }
    int getFFTSize() const noexcept { return fftSize; }
    const FDL& getFDL() const noexcept { return *fdl; }

private:
    // Runs one block of P through the delay line and overlap-add; out receives (or, with
    // accumulate, adds) the P finished samples.
    void processBlock (const float* in, float* out, bool accumulate) noexcept;

    std::unique_ptr<InstantClearableBuffer> work;
    std::unique_ptr<InstantClearableBuffer> overlap;
    int fftSize = 0;
    int partitionSize = 0;
    int ringLength = 0;
    int writePosition = 0;
    int readPosition = 0;
    std::unique_ptr<FDL> fdl;
};
