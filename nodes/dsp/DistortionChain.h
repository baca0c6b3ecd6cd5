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

    // One tone filter's coefficients.
    struct ToneCoefficients
    {
        double a1 = 0.0, a2 = 0.0, a3 = 0.0, m0 = 1.0, m1 = 0.0, m2 = 0.0;
    };

    // What a sample derives from the controls a2 .. a15: computed once per change of the controls
    // and shared by the chains of one sample rate.
    struct Coefficients
    {
        PreAmp::Coefficients preAmp;
        double triodeMix = 0.0;
        float grit = 0.0f;
        float compressorMix = 0.0f;
        ThreeBandCompressor::Gains compressor;
        ToneCoefficients lowShelf, highShelf, bell;
        float powerDrive = 1.0f;
        double load = 0.0;
        double tetrodeMix = 0.0;
        float powerMakeup = 1.0f;
    };

    explicit DistortionChain (float sampleRate);

    // Real-time. One sample (a1) through the chain.
    float process (float in, const Controls& c) noexcept;

    // Real-time. The coefficients of a sample's controls (the same for every chain of this sample rate).
    void prepare (const Controls& c, Coefficients& out) const noexcept;

    // Real-time. One sample through the chain with controls given by their coefficients; the same
    // result as process with the controls.
    float process (float in, const Coefficients& c) noexcept;

    // Real-time. One sample through each of count chains (at most maxTogether) of this sample rate
    // with the same coefficients, stage by stage across the chains so that their independent work
    // overlaps; each result is that of process.
    static constexpr int maxTogether = 4;
    static void processTogether (DistortionChain* const* chains, const float* in, float* out, int count,
                                 const Coefficients& c) noexcept;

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
    // The tetrode, its make-up and the output high-pass.
    float powerStage (float y, const Coefficients& c) noexcept;

    float sampleRate;
    PreAmp preAmp;
    ThreeBandCompressor compressor;
    StateVariableFilter lowShelf, highShelf, bell;
    PowerAmp powerAmp;
    BitInverter bitInverter;
    StateVariableFilter outputHighPass;
};
