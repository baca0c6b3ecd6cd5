/*
 * Compiles a JSON text of per-parameter means and spreads into the binary and publishes it as a
 * pointer and a byte count. The text lives in an array that only this file can name; other code
 * reaches it through the two constants declared in the header, which belong together, since the
 * count tells a parser where the text ends. Nothing here parses or checks the JSON, so a slip in
 * the text shows up only when a reader parses it. A spread follows from the parameter's range: a
 * sixth of a range of 100 gives the 16.6667 seen in many entries.
 */
#include "state/BinaryData.h"

// Typical plain values (the defaults) and spreads (a sixth of the range) of the shipped manifest's
// parameters that randomisation draws around; the others are drawn uniformly.
static const char parameterAnalysisJsonText[] = R"json({
    "balance": {
        "mean": 0.0,
        "std": 33.3333
    },
    "width": {
        "mean": 0.0,
        "std": 33.3333
    },
    "voltDrive": {
        "mean": 40.0,
        "std": 16.6667
    },
    "voltCharacter": {
        "mean": 50.0,
        "std": 16.6667
    },
    "voltGrit": {
        "mean": 20.0,
        "std": 16.6667
    },
    "voltTone": {
        "mean": 50.0,
        "std": 16.6667
    },
    "voltMid": {
        "mean": 50.0,
        "std": 16.6667
    },
    "voltFeedbackMode": {
        "mean": 0.0,
        "std": 0.1667
    },
    "voltFeedback": {
        "mean": 0.0,
        "std": 16.6667
    },
    "voltRotation": {
        "mean": 0.0,
        "std": 16.6667
    },
    "voltFrequency": {
        "mean": 110.0,
        "std": 330.0
    },
    "voltDetune": {
        "mean": 0.0,
        "std": 16.6667
    },
    "voltAmount": {
        "mean": 100.0,
        "std": 16.6667
    },
    "filterCutoff": {
        "mean": 20000.0,
        "std": 3330.0
    },
    "filterQ": {
        "mean": 0.707,
        "std": 2.3167
    },
    "filterSpread": {
        "mean": 0.0,
        "std": 33.3333
    },
    "filterMode": {
        "mean": 0.0,
        "std": 1.8333
    },
    "filterSteepness": {
        "mean": 1.0,
        "std": 1.1667
    },
    "chorusAmount": {
        "mean": 60.0,
        "std": 16.6667
    },
    "chorusSpread": {
        "mean": 50.0,
        "std": 16.6667
    },
    "chorusFeedback": {
        "mean": 30.0,
        "std": 16.6667
    },
    "chorusLength": {
        "mean": 35.0,
        "std": 16.6667
    },
    "chorusSmoothingMs": {
        "mean": 50.0,
        "std": 166.6667
    },
    "chorusModulation": {
        "mean": 30.0,
        "std": 16.6667
    },
    "chorusDepth": {
        "mean": 40.0,
        "std": 16.6667
    },
    "chorusDispersion": {
        "mean": 0.0,
        "std": 0.1667
    },
    "chorusDispersionHz": {
        "mean": 800.0,
        "std": 3330.0
    },
    "chorusDispersionResonance": {
        "mean": 20.0,
        "std": 16.6667
    },
    "convAPreDelay": {
        "mean": 0.0,
        "std": 16.6667
    },
    "timeStretch": {
        "mean": 100.0,
        "std": 33.3333
    },
    "timePlayback": {
        "mean": 1.0,
        "std": 0.5
    },
    "timeVoice": {
        "mean": 0.0,
        "std": 0.1667
    },
    "timeLength": {
        "mean": 60.0,
        "std": 16.6667
    },
    "timeGrain": {
        "mean": 30.0,
        "std": 16.6667
    },
    "timeStretchSync": {
        "mean": 0.0,
        "std": 0.1667
    },
    "timeLengthSync": {
        "mean": 0.0,
        "std": 0.1667
    },
    "timeGrainSync": {
        "mean": 0.0,
        "std": 0.1667
    },
    "timeDeclick": {
        "mean": 1.0,
        "std": 0.1667
    },
    "timeFreeze": {
        "mean": 0.0,
        "std": 0.1667
    },
    "grainsDensity": {
        "mean": 40.0,
        "std": 16.6667
    },
    "grainsJitter": {
        "mean": 20.0,
        "std": 16.6667
    },
    "grainsSize": {
        "mean": 15.0,
        "std": 16.6667
    },
    "grainsSizeVariation": {
        "mean": 20.0,
        "std": 16.6667
    },
    "grainsSpray": {
        "mean": 50.0,
        "std": 166.6667
    },
    "grainsPitch": {
        "mean": 0.0,
        "std": 8.0
    },
    "grainsPitchVariation": {
        "mean": 0.0,
        "std": 16.6667
    },
    "grainsPattern": {
        "mean": 0.0,
        "std": 1.5
    },
    "grainsWindow": {
        "mean": 2.0,
        "std": 0.8333
    },
    "grainsReverse": {
        "mean": 0.0,
        "std": 16.6667
    },
    "grainsPan": {
        "mean": 50.0,
        "std": 33.3333
    },
    "grainsDelayEnabled": {
        "mean": 0.0,
        "std": 0.1667
    },
    "grainsDelayTime": {
        "mean": 30.0,
        "std": 16.6667
    },
    "grainsFeedback": {
        "mean": 30.0,
        "std": 15.0
    },
    "grainsFeedbackHighpass": {
        "mean": 100.0,
        "std": 330.0
    },
    "grainsFeedbackLowpass": {
        "mean": 8000.0,
        "std": 3300.0
    },
    "grainsSizeSync": {
        "mean": 0.0,
        "std": 0.1667
    },
    "grainsDensitySync": {
        "mean": 0.0,
        "std": 0.1667
    },
    "grainsDelaySync": {
        "mean": 0.0,
        "std": 0.1667
    },
    "grainsDelaySmoothing": {
        "mean": 1.0,
        "std": 0.1667
    },
    "limiterAttack": {
        "mean": 1.0,
        "std": 8.325
    },
    "limiterRelease": {
        "mean": 100.0,
        "std": 166.5
    },
    "limiterRatio": {
        "mean": 4.0,
        "std": 3.1667
    }
})json";

namespace BinaryData
{
// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this file, and users of the header would fail to link. The pointer
// refers to static storage, so it stays valid for the whole run and must not be freed. It is
// constant-initialised, so initialisers of static objects elsewhere can already use it.
const char* const parameter_analysis_json = parameterAnalysisJsonText;
// sizeof counts the zero byte that ends the literal, so one is taken off: for a text of {} it
// would be 3, and the size 2. This works because the operand is the array itself; applied to the
// pointer above, sizeof would give the size of a pointer, 8 on a 64-bit platform, whatever the
// text's length. The count is in bytes, not characters, and follows the text by itself when
// entries are added or removed.
const int parameter_analysis_jsonSize = static_cast<int> (sizeof (parameterAnalysisJsonText) - 1);
} // namespace BinaryData
