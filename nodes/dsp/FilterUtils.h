#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// What the multimode filter and the editor's filter display share: the mode names, the vowel
// formant tables, the distribution of a Q over a cascade of sections, and the magnitude response
// of a filter setting. No state apart from the constant tables; safe on any thread.
namespace FilterUtils
{
enum Mode : int32_t
{
    lowpass = 0,
    highpass = 1,
    bandpass = 2,
    peak = 3,
    notch = 4,
    allpass = 5,
    bell = 6,
    lowshelf = 7,
    highshelf = 8,
    comb1 = 9,  // feed-forward comb cascade
    comb2 = 10, // feedback comb cascade
    formant = 11,
};

// The most sections a cascade holds.
inline constexpr int maxStages = 8;

// The Q (and formant Q) range every cascade is held to: a Q of 0 would give infinite damping, a
// negative one an unstable section.
inline constexpr float minQ = 0.01f;
inline constexpr float maxQ = 1000.0f;

// The comb amount: 0.1 gives no comb, 14 the strongest.
inline constexpr float minCombAmount = 0.1f;
inline constexpr float maxCombAmount = 14.0f;

// Mode names as the script and the page send them ("Lowpass" .. "Formant").
extern const std::unordered_map<std::string, Mode> modeMap;

// First and second formant (Hz) of eight vowels; entry i of both tables is one vowel.
inline constexpr float formant1Table[8] = { 240, 235, 390, 370, 610, 585, 850, 820 };
inline constexpr float formant2Table[8] = { 2400, 2100, 2300, 1900, 1900, 1710, 1610, 1530 };

// Real-time. The two formants (Hz) of the vowel a cutoff selects: 20 Hz is entry 0, 20000 Hz
// entry 7; higher cutoffs blend entry 7 back towards entry 0. The cutoff is held to 20 Hz and up.
void formantFrequencies (float cutoff, float& f1, float& f2) noexcept;

// Real-time. Writes `stages` section Qs (comb modes: feedback amounts) for a requested q into qs;
// nothing when stages < 1. q is first held to its range (NaN counts as the lowest value).
void fillArrayOfQs (Mode mode, float q, int stages, float* qs) noexcept;

// Linear magnitudes of a filter setting at count frequencies; qs holds the section Qs from
// fillArrayOfQs. stages is limited to maxStages; with stages < 1 every magnitude is 1.
void getMagnitudeForFrequencyArray (const float* frequencies, float* magnitudes, int count, float cutoff,
                                    float sampleRate, const float* qs, Mode mode, float gainDb, int stages) noexcept;

// The display curve: fills numPoints frequencies (one grid point on the cutoff; a log axis unless
// linear) between minFrequency and maxFrequency and their magnitudes, scaled from minDb .. maxDb
// to 0 .. 1 unless rawMagnitudes. qs is scratch for maxStages floats.
void getFilterCurve (float* magnitudes, float* frequencies, float* qs, float cutoff, float q, float gainDb, Mode mode,
                     int stages, int numPoints, bool linear, bool rawMagnitudes, float minFrequency,
                     float maxFrequency, float minDb, float maxDb, float sampleRate) noexcept;
} // namespace FilterUtils
