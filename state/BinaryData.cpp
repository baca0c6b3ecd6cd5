#include "state/BinaryData.h"

// Typical plain values of the shipped manifest's parameters that randomisation draws around; the
// others are drawn uniformly.
static const char parameterAnalysisJsonText[] = R"json({
    "drive": {
        "mean": 25.0,
        "std": 18.0
    },
    "chorusDepth": {
        "mean": 40.0,
        "std": 20.0
    },
    "chorusFeedback": {
        "mean": 30.0,
        "std": 15.0
    },
    "chorusDispersion": {
        "mean": 0.0,
        "std": 0.5
    },
    "width": {
        "mean": 10.0,
        "std": 30.0
    },
    "balance": {
        "mean": 0.0,
        "std": 8.0
    }
})json";

namespace BinaryData
{
const char* const parameter_analysis_json = parameterAnalysisJsonText;
const int parameter_analysis_jsonSize = static_cast<int> (sizeof (parameterAnalysisJsonText) - 1);
} // namespace BinaryData
