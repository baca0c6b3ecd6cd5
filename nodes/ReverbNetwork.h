#pragma once

#include "nodes/AllPassChain.h"
#include "nodes/AllPassDelay.h"
#include "nodes/SimpleLFO.h"
#include "nodes/dsp/DelayLine.h"
#include "nodes/dsp/EnvFollower.h"
#include "nodes/dsp/StateVariableFilter.h"

#include <array>
#include <cstdint>
#include <memory>

// Stereo diffusion network of the chorus: four lines (two per channel), each a cascade of four
// modulated all-pass delays and a modulated feedback delay whose output returns into the lines of
// its channel, with an optional dispersion stage in the first two lines. It runs on the input
// divided by a slow envelope of its level and multiplies its output by the same level.
class ReverbNetwork
{
public:
    static constexpr int numLines = 4;
    static constexpr int numStages = 4;

    explicit ReverbNetwork (float sampleRate);

    // Real-time. One stereo sample (io is only read); returns the wet stereo sample. The controls
    // are the node's smoothed, scaled ones: the cube of the length, the line spread, the share of
    // all-pass sections with gain and their gain, the position on the modulation curve, the depth of
    // the all-pass modulation, the feedback gain, the length, the shortening of the tier-1 feedback
    // delays, and the dispersion stage's switch, frequency (Hz) and Q.
    std::array<float, 2> process (const std::array<float, 2>& io, float lengthCubed, float spread,
                                  float allpassAmount, float allpassGain, float modulation, float depth,
                                  float feedbackGain, float length, float delaySpread, bool dispersionOn,
                                  float dispersionHz, float dispersionQ) noexcept;

    // Real-time. Release time in seconds of the dispersion duck followers (attack 2 us, unity input gain).
    void setDuckRelease (float seconds) noexcept;

    // Real-time. Clears every ring, LFO phase, follower and filter state; coefficients are kept.
    void reset() noexcept;

    float getMaxDelay() const noexcept { return maxDelay; }

    // The control curves that process derives from its arguments, once per sample.
    // V0 scales the feedback modulation, V1 is the depth and V3 the rate (Hz) of the all-pass
    // length modulation, V2 the rate (Hz) of the feedback modulation.
    struct ModulationCurve
    {
        float v0, v1, v2, v3;
    };
    static ModulationCurve modulationCurve (float modulation) noexcept;
    // Length ratios of the four all-pass stages; stage s takes ratio 3 - s.
    static std::array<float, numStages> delayRatios (float spread) noexcept;
    // Gains of the eight all-pass sections (tier r takes 4r .. 4r + 3): the first ones at full gain,
    // the next at the fraction the amount reaches into it.
    static std::array<float, 2 * numStages> allpassGains (float allpassAmount, float allpassGain) noexcept;

private:
    // What a sample derives from the controls alone.
    struct Shape
    {
        float offsets[numLines] {};
        std::array<float, 2 * numStages> gains {};
        ModulationCurve curve {};
        float md = 0.0f;
        std::array<float, numStages> ratios {};
        float allpassLength = 0.0f, feedbackLength = 0.0f, feedbackDepth = 0.0f, drive = 0.0f;
        float tierOneShortening = 1.0f;
        double chainK = 0.0, bellQ = 0.0;
    };

    // The shape of the controls, rebuilt only when one of them has moved.
    const Shape& shapeOf (float lengthCubed, float spread, float allpassAmount, float allpassGain, float modulation,
                          float length, float delaySpread, float dispersionQ) noexcept;

    float sampleRate;
    float maxDelay;
    float allpassLengthMin, allpassLengthMax;
    float feedbackLengthMin, feedbackLengthMax;
    float modulationDepth;
    float normaliserRelease;

    std::array<std::array<std::unique_ptr<AllPassDelay>, numStages>, numLines> allpassDelays;
    std::array<std::unique_ptr<DelayLine>, numLines> feedbackDelays;
    float feedback[2][2] {};
    std::array<std::unique_ptr<SimpleLFO>, numLines> delayLfos;
    std::array<std::unique_ptr<SimpleLFO>, numLines> feedbackLfos;
    std::array<std::unique_ptr<AllPassChain>, 2> dispersion;
    std::array<std::unique_ptr<EnvFollower>, 2> levelFollowers;
    std::array<std::unique_ptr<EnvFollower>, 2> normalisers;
    std::array<std::unique_ptr<EnvFollower>, 2> duckFollowers;
    float previousOutput[2] {};
    std::array<std::unique_ptr<StateVariableFilter>, 2> bells;

    Shape shape;
    bool shapeMade = false;
    uint32_t shapeKey[8] {};
    // Per channel: the normaliser's attack time (bit pattern) its coefficient was made of, and the
    // dispersion frequency (bit pattern) the bell's prewarped cutoff was made of.
    bool attackMade[2] {};
    uint32_t attackKey[2] {};
    float attackCoefficient[2] {};
    bool bellMade[2] {};
    uint32_t bellKey[2] {};
    double bellPrewarped[2] {};
};
