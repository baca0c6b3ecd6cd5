#pragma once

#include "nodes/dsp/InstantClearableBuffer.h"

#include <memory>
#include <vector>

struct PFFFT_Setup;

// Frequency-domain delay line: the spectra of the last K input blocks multiplied with the spectra
// of the K partitions of an impulse-response segment. Spectra stay in the FFT's internal order.
class FDL
{
public:
    // ir holds length taps, split into partitions of P; N is the FFT size (valid for a real
    // transform, at least 2 * P).
    FDL (int P, int N, const float* ir, int length);
    ~FDL();

    FDL (const FDL&) = delete;
    FDL& operator= (const FDL&) = delete;

    // Real-time. in holds P samples; out receives N samples: this block convolved with the
    // segment, including what earlier blocks contribute to the same span.
    void perform (const float* in, float* out) noexcept;

    // Real-time. Zeroes every input spectrum, the accumulator and the staging buffer.
    void clearAllBuffers() noexcept;

    bool usesWideKernel() const noexcept { return wide; }
    // Lets FDLs built afterwards use the one-pass AVX2 sum where the CPU and the FFT library's
    // spectrum layout allow it (default true).
    static void allowWideKernel (bool allowed) noexcept;

    int getPartitionSize() const noexcept { return partitionSize; }
    int getNumPartitions() const noexcept { return numPartitions; }
    int getFFTSize() const noexcept { return fftSize; }
    int getLength() const noexcept { return length; }

private:
    struct AlignedFree
    {
        void operator() (float* p) const noexcept;
    };
    using AlignedArray = std::unique_ptr<float[], AlignedFree>;
    // count floats, 64-byte aligned; zeroed unless the caller overwrites all of them itself.
    static AlignedArray allocate (int count, bool zeroed = true);

    std::vector<std::unique_ptr<InstantClearableBuffer>> inputSpectra;
    std::vector<AlignedArray> irSpectra;
    std::unique_ptr<InstantClearableBuffer> accumulator;
    std::unique_ptr<InstantClearableBuffer> staging;
    int partitionSize = 0;
    int numPartitions = 0;
    int fftSize = 0;
    int length = 0;
    int position = 0;
    // Shared by every FDL of the same FFT size in the process: transforms only read it.
    std::shared_ptr<PFFFT_Setup> setup;
    AlignedArray work;
    // Where the CPU has AVX2 and FMA and the FFT library lays its spectra out as the kernel reads
    // them (checked against the library's own products when the FDL is built), all K products are
    // summed in one pass over the spectra; the pointer lists are filled per block.
    bool wide = false;
    std::vector<const float*> blockInputs;
    std::vector<const float*> blockIRs;
};
