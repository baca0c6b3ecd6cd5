#pragma once

#include "nodes/dsp/Biquad.h"
#include "nodes/dsp/CompressorBand.h"
#include "nodes/dsp/CrossoverFilter.h"

// Three-band compressor of the distortion chain: splits at 80 Hz and 2300 Hz (the low band through
// a 2300 Hz all-pass, so the bands add up to the input through two all-passes), compresses or
// expands each band and blends the made-up bands with the plain band sum. Audio thread.
class ThreeBandCompressor
{
public:
    struct Bands
    {
        float low = 0.0f, mid = 0.0f, high = 0.0f;
    };

    // What a sample derives from makeup and driveDb: the gain into the bands and the wet gain of
    // each band.
    struct Gains
    {
        float drive = 1.0f, low = 0.0f, mid = 0.0f, high = 0.0f;
    };

    explicit ThreeBandCompressor (float sampleRate);

    // Sets the all-pass and the two split frequencies.
    void prepare() noexcept;

    // Envelope times, thresholds and slopes of the three bands; expansion of the low and mid bands.
    void setCharge() noexcept;

    // Real-time. The envelope times (s) of the low and mid bands and the high band's expansion
    // exponent; the chain's owner sets them once per block.
    void setVoicing (float lowAttack, float lowRelease, float midAttack, float midRelease,
                     float highExpansionExponent) noexcept;

    // Real-time. The band split of one sample, without gain.
    Bands processFiltersSVF (float in) noexcept;

    // Real-time. One sample: mix 0 gives the band sum, 1 the compressed bands; makeup scales them;
    // driveDb is the gain into the detectors and bands.
    float processCharge (float in, float mix, float makeup, float driveDb) noexcept;

    // Real-time. The gains of a makeup and driveDb.
    static Gains gainsFor (float makeup, float driveDb) noexcept;

    // Real-time. processCharge with makeup and driveDb given by their gains; the same result.
    float processCharge (float in, float mix, const Gains& gains) noexcept;

    // Real-time. Zeroes the band envelopes, the all-pass and the splits.
    void reset() noexcept;

private:
    float sampleRate;
    CompressorBand low, mid, high;
    Biquad allpass;
    CrossoverFilter lowSplit, highSplit;
};
