/*
 * Picks one normalised value per call from a single seeded generator. The id decides the route:
 * kept, uniform when it has no statistics entry, or drawn in plain units and converted at the end.
 * Each draw advances the generator, so results depend on the seed and on the order of the calls.
 */
#include "state/Randomiser.h"

#include <array>
#include <cmath>

namespace
{
// Matched anywhere in the id, so "mute" also covers an id such as "oscMuted".
constexpr std::array keptWords { "macro", "mute", "solo", "mix", "gain", "volume", "mono" };
constexpr std::array pitchSteps { -12.0f, -5.0f, 7.0f, 12.0f, 19.0f, 24.0f };
constexpr std::array widePitchSteps { -12.0f, -5.0f, 7.0f, 12.0f, 19.0f, 24.0f, 0.0f, 2.0f, 4.0f, 9.0f, 11.0f };
constexpr double widePitchShare = 0.1;
constexpr float lowestCutoff = 0.6f;
constexpr float cutoffInstead = 0.9f;

bool containsIgnoringCase (const std::string& text, const char* word)
{
    return juce::String (text).containsIgnoreCase (word);
}
} // namespace

Randomiser::Randomiser (const juce::String& statisticsJson, std::uint32_t seed)
    : statistics (juce::JSON::parse (statisticsJson)), generator (seed)
{
}

bool Randomiser::isKeptAsItIs (const std::string& parameterId)
{
    for (const auto* word : keptWords)
        if (containsIgnoringCase (parameterId, word))
            return true;
    return false;
}

// Scales a 32-bit output into 0 up to but not including 1: 0x80000000 gives 0.5.
double Randomiser::uniform() { return static_cast<double> (generator()) * 0x1p-32; }

std::optional<float> Randomiser::draw (const std::string& parameterId, const juce::NormalisableRange<float>& range)
{
    if (isKeptAsItIs (parameterId))
        return std::nullopt;

    const auto entry = statistics.getProperty (juce::Identifier (juce::String (parameterId)), {});
    // This value is already normalised, so it leaves before the range conversion and the cutoff
    // rule.
    if (entry.getDynamicObject() == nullptr)
        return static_cast<float> (uniform());

    const auto mean = static_cast<float> (static_cast<double> (entry.getProperty ("mean", {})));
    const auto deviation = static_cast<float> (static_cast<double> (entry.getProperty ("std", {})));

    // A deviation of 0 (or one that is no number) places the value at the mean.
    float value = mean;
    if (deviation > 0.0f && std::isfinite (deviation))
        value = std::normal_distribution<float> (mean, deviation) (generator);

    if (containsIgnoringCase (parameterId, "pitch"))
    {
        // One draw in ten uses the wider set. The step replaces the value drawn around the mean.
        const bool wide = uniform() < widePitchShare;
        const auto count = wide ? widePitchSteps.size() : pitchSteps.size();
        const auto index = std::uniform_int_distribution<std::size_t> (0, count - 1) (generator);
        value = wide ? widePitchSteps[index] : pitchSteps[index];
    }
    else if (containsIgnoringCase (parameterId, "arp"))
    {
        value = static_cast<float> (std::uniform_int_distribution<int> (0, 1) (generator));
    }

    // Snapping comes first because value is in plain units: 12 in a linear range of -24 to 24
    // becomes 0.75.
    float normalised = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (range.snapToLegalValue (value)));
    // A cutoff of 0.45 is lifted to 0.9, while 0.7 stays.
    if (containsIgnoringCase (parameterId, "cutoff") && normalised < lowestCutoff)
        normalised = cutoffInstead;
    return normalised;
}
