#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

// Draws new values for host parameters: around the typical value the parameter statistics give,
// from fixed sets for pitches and arpeggiator switches, and uniformly for the rest. Parameters
// whose ids name levels, routing or macros are left alone. One instance per randomisation.
class Randomiser
{
public:
    /** statisticsJson: an object with {"mean", "std"} in plain units per parameter id. */
    Randomiser (const juce::String& statisticsJson, std::uint32_t seed);

    /** False when the statistics are not a JSON object: nothing is to be changed then. */
    bool hasStatistics() const { return statistics.getDynamicObject() != nullptr; }

    /** The new normalised value of a float parameter, or nothing when it is to keep its value. */
    std::optional<float> draw (const std::string& parameterId, const juce::NormalisableRange<float>& range);

    /** True when the id contains, in any letter case, one of the words of parameters never randomised. */
    static bool isKeptAsItIs (const std::string& parameterId);

private:
    double uniform();

    juce::var statistics;
    std::mt19937 generator;
};
