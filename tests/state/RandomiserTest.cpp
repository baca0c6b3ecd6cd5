/*
 * Draws values from a randomiser with a fixed seed and checks them against a small table of means
 * and deviations. A draw takes a parameter id and its range and gives either nothing, for ids that
 * are to be left alone, or a normalised value from 0 to 1. Words inside the id select special
 * rules for pitches, cutoffs and switches, while other ids follow their table entry or, without a
 * usable one, an even spread. Outcomes that are counted are checked with a tolerance, because the
 * exact counts depend on the seed.
 */
#include "state/BinaryData.h"
#include "state/Randomiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace
{
const juce::String statistics = R"({
    "fixedMean": {"mean": 12, "std": 0},
    "spread": {"mean": 50, "std": 10},
    "grainPITCHShift": {"mean": 3, "std": 4},
    "warpMode": {"mean": 0.5, "std": 0.5},
    "filterCutoff": {"mean": 200, "std": 5000},
    "notAnObject": 3,
    "noMean": {"std": 0}
})";

const juce::NormalisableRange<float> percent (0.0f, 100.0f);
} // namespace

TEST (Randomiser, SkipWordsInAnyLetterCase)
{
    Randomiser randomiser (statistics, 1);
    // None of these ids has a table entry, and neither have the three below that do give a value,
    // so the empty result comes from the name alone.
    for (const auto* id : { "timeAMix", "streamMute", "SOLOist", "masterGain", "VolumeB", "monoSwitch", "macro3", "DryMIX" })
        EXPECT_FALSE (randomiser.draw (id, percent).has_value()) << id;
    for (const auto* id : { "drive", "width", "balance" })
        EXPECT_TRUE (randomiser.draw (id, percent).has_value()) << id;
}

TEST (Randomiser, FixedValuesSnappedToTheRange)
{
    Randomiser randomiser (statistics, 2);
    const juce::NormalisableRange<float> stepped (0.0f, 20.0f, 5.0f);
    // A deviation of 0 leaves the mean untouched, so the result can be compared exactly.
    EXPECT_FLOAT_EQ (*randomiser.draw ("fixedMean", stepped), 0.5f); // 12 snaps to 10 of 0..20
    EXPECT_FLOAT_EQ (*randomiser.draw ("fixedMean", percent), 0.12f);
    EXPECT_FLOAT_EQ (*randomiser.draw ("noMean", percent), 0.0f); // a missing mean reads as 0

    const juce::NormalisableRange<float> narrow (20.0f, 30.0f);
    EXPECT_FLOAT_EQ (*randomiser.draw ("fixedMean", narrow), 0.0f); // clamped to the start

    // an id holding "arp", also inside a longer word, ends on 0 or 1
    const juce::NormalisableRange<float> toggle (0.0f, 1.0f, 1.0f);
    std::set<float> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert (*randomiser.draw ("warpMode", toggle));
    EXPECT_EQ (seen, (std::set<float> { 0.0f, 1.0f }));
}

TEST (Randomiser, PitchesComeFromTheirSetsAndTheWideSetOnlyOneTimeInTen)
{
    Randomiser randomiser (statistics, 3);
    const juce::NormalisableRange<float> semitones (-24.0f, 24.0f, 1.0f);
    const std::set<float> common { -12, -5, 7, 12, 19, 24 }, rare { 0, 2, 4, 9, 11 };

    std::map<float, int> counts;
    const int draws = 40000;
    // The normalised value is turned back into semitones and rounded, since the float round trip
    // may miss the whole number slightly.
    for (int i = 0; i < draws; ++i)
        ++counts[std::round (semitones.convertFrom0to1 (*randomiser.draw ("grainPITCHShift", semitones)))];

    int rareCount = 0;
    for (const auto& [value, count] : counts)
    {
        ASSERT_TRUE (common.count (value) || rare.count (value)) << value;
        if (rare.count (value))
        {
            rareCount += count;
            // 40000 * 0.1 / 11 is about 364, with 160 allowed to either side.
            EXPECT_NEAR (count, draws * 0.1 / 11, draws * 0.004) << value; // each one of eleven of the wide draws
        }
    }
    // Five of the eleven wide values are rare, which makes about 1818 draws, give or take 400.
    EXPECT_NEAR (rareCount, draws * 0.1 * 5 / 11, draws * 0.01);
}

TEST (Randomiser, CutoffsNeverEndBelowSixTenths)
{
    Randomiser randomiser (statistics, 4);
    const juce::NormalisableRange<float> hz (20.0f, 20000.0f);
    int lifted = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const float n = *randomiser.draw ("filterCutoff", hz);
        // In this range 0.6 stands for 12008 Hz, more than two deviations above the mean of 200.
        EXPECT_GE (n, 0.6f);
        lifted += n == 0.9f;
    }
    EXPECT_GT (lifted, 1000); // the mean sits low: most draws are lifted
}

TEST (Randomiser, WithoutStatisticsTheValueIsSpreadEvenly)
{
    Randomiser randomiser (statistics, 5);
    int bins[10] = {};
    for (int i = 0; i < 20000; ++i)
    {
        const float n = *randomiser.draw (i % 2 ? "lfoRate" : "notAnObject", percent);
        ASSERT_GE (n, 0.0f);
        ASSERT_LE (n, 1.0f);
        // A draw of exactly 1.0 would give index 10, so it is counted in the last bin.
        ++bins[std::min (9, (int) (n * 10))];
    }
    for (int bin : bins)
        EXPECT_NEAR (bin, 2000, 200);
}

TEST (Randomiser, SeedsAndTheStatisticsResource)
{
    Randomiser a (statistics, 6), b (statistics, 7);
    // The entry needs a deviation above 0 here: "fixedMean" would give the same value for both
    // seeds.
    EXPECT_NE (*a.draw ("spread", percent), *b.draw ("spread", percent));

    EXPECT_FALSE (Randomiser ("[1,2]", 1).hasStatistics());
    EXPECT_FALSE (Randomiser ("{broken", 1).hasStatistics());

    // the compiled-in statistics parse, and every entry has both numbers
    const auto resource = juce::JSON::parse (juce::String::fromUTF8 (BinaryData::parameter_analysis_json, BinaryData::parameter_analysis_jsonSize));
    // This has to stop the test, since getDynamicObject() gives a null pointer for anything but an
    // object.
    ASSERT_TRUE (resource.isObject());
    for (const auto& entry : resource.getDynamicObject()->getProperties())
    {
        EXPECT_TRUE (entry.value.hasProperty ("mean")) << entry.name.toString();
        EXPECT_TRUE (entry.value.hasProperty ("std")) << entry.name.toString();
        EXPECT_FALSE (Randomiser::isKeptAsItIs (entry.name.toString().toStdString())) << "an entry that is never used";
    }
}
