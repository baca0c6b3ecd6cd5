#pragma once

#include "nodes/dsp/BitInverter.h"
#include "nodes/dsp/PowerAmp.h"
#include "nodes/dsp/PreAmp.h"
#include "nodes/dsp/StateVariableFilter.h"
#include "nodes/dsp/ThreeBandCompressor.h"

// One valve channel: triode preamplifier, bit inverter, three-band compressor, tone stack (300 Hz
// low shelf, 5500 Hz high shelf, 750 Hz bell), tetrode power stage with its make-up, and a 20 Hz
// output high-pass, run once per sample on the audio thread.
class DistortionChain
{
public:
    // The fifteen control values of one sample.
    struct Controls
    {
        float preDrive = 1.0f;      // a2: preamplifier drive, 1 .. 10
        float chargeShape = 0.0f;   // a3
        float biasShift = 0.0f;     // a4
        float triodeMix = 0.0f;     // a5: triode wet amount
        float compressorMix = 0.0f; // a6: 0 dry .. 1 compressed
        float makeup = 1.0f;        // a7: compressor makeup scale
        float driveDb = 0.0f;       // a8: gain into the compressor bands
        float lowShelfDb = 0.0f;    // a9
        float highShelfDb = 0.0f;   // a10
        float bellDb = 0.0f;        // a11
        float powerDrive = -1.0f;   // a12: -1 .. 1
        float load = 0.0f;          // a13: tetrode load setting
        float tetrodeMix = 0.0f;    // a14
        float grit = 0.0f;          // a15: bit inverter amount
    };

    explicit DistortionChain (float sampleRate);

    // Real-time. One sample (a1) through the chain.
    float process (float in, const Controls& c) noexcept;

    // Real-time. Clears every stage's state, the output high-pass's too, and sets the tone filters'
    // cutoffs again.
    void reset() noexcept;

    // Real-time. The compressor's per-block voicing (see ThreeBandCompressor::setVoicing).
    void setCompressorVoicing (float lowAttack, float lowRelease, float midAttack, float midRelease,
                               float highExpansionExponent) noexcept
    {
        compressor.setVoicing (lowAttack, lowRelease, midAttack, midRelease, highExpansionExponent);
    }

    // Stages, for tests.
    ThreeBandCompressor& getCompressor() noexcept { return compressor; }
    BitInverter& getBitInverter() noexcept { return bitInverter; }

    // Real-time. The tone stack alone: low shelf, high shelf and bell gains in dB.
    float processToneStack (float x, float lowShelfDb, float highShelfDb, float bellDb) noexcept;

private:
    float sampleRate;
    PreAmp preAmp;
    ThreeBandCompressor compressor;
    StateVariableFilter lowShelf, highShelf, bell;
    PowerAmp powerAmp;
    BitInverter bitInverter;
    StateVariableFilter outputHighPass;
};
