// Host state restores with 25,000 to 200,000 state members through the processor (prepared, with
// the shipped DSP script, on the message thread), and the state object's merge patch of such a
// state against nlohmann-json's merge patch of the same texts. Prints the times and, per doubling
// of the size, the growth ratio (2 for linear work), and our merge against the peer's (medians of
// interleaved rounds) with the goal: ours at or below the peer's.
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginResources.h"
#include "state/PluginUtils.h"
#include "state/StateObject.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
const int sizes[] = { 25000, 50000, 100000, 200000 };

// The fastest of a few runs, in milliseconds.
double bestMilliseconds (const std::function<void()>& run, int runs = 3)
{
    double best = 1.0e30;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min (best, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

constexpr int mergeRounds = 5;

double milliseconds (const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

std::string stateWithMembers (int members, int salt)
{
    std::string text = "{\"mix\":" + std::to_string (salt % 2 == 0 ? 10 : 90);
    for (int i = 0; i < members; ++i)
        text += ",\"m" + std::to_string (i) + "\":" + std::to_string (i + salt);
    return text + "}";
}

juce::File repositoryDist()
{
    return juce::File (VORN_DIST_DIR);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto root = juce::File::createTempFile ("vorn-state-bench");
    root.createDirectory();
    setenv (PluginUtils::dataFolderOverrideVariable, root.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    repositoryDist().copyDirectoryTo (root.getChildFile ("resources"));
    PluginResources::setResourcesFolderOverride (root.getChildFile ("resources"));

    std::printf ("merge: medians of %d interleaved rounds, ours against nlohmann-json's merge_patch of the same texts\n", mergeRounds);
    std::printf ("%-9s %14s %7s %14s %14s %11s %6s\n", "members", "restore ms", "growth", "merge ms", "peer merge ms", "ours/peer", "goal");
    double previousRestore = 0.0;
    for (const int n : sizes)
    {
        const auto first = stateWithMembers (n, 0), second = stateWithMembers (n, 1);

        CorvanePluginProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        int salt = 0;
        const double restore = bestMilliseconds ([&] {
            const auto& blob = salt++ % 2 == 0 ? first : second;
            processor.setStateInformation (blob.data(), (int) blob.size());
        });

        // Each round merges the two texts alternately into fresh copies of the first, ours then
        // the peer's, so that both see the same machine; medians over the rounds.
        const auto patch = StateObject::parseJSON (second);
        const auto peerPatch = nlohmann::json::parse (second);
        std::vector<double> ours, peer;
        for (int round = 0; round < mergeRounds; ++round)
        {
            auto target = StateObject::parseJSON (first);
            ours.push_back (milliseconds ([&] { target.applyMergePatch (patch); }));
            auto peerTarget = nlohmann::json::parse (first);
            peer.push_back (milliseconds ([&] { peerTarget.merge_patch (peerPatch); }));
        }
        const double merge = median (ours), peerMerge = median (peer);

        std::printf ("%-9d %14.1f %7.2f %14.2f %14.2f %11.2f %6s\n", n, restore, previousRestore > 0.0 ? restore / previousRestore : 0.0,
                     merge, peerMerge, merge / peerMerge, "<= 1");
        previousRestore = restore;
    }

    PluginResources::setResourcesFolderOverride ({});
    root.deleteRecursively();
    return 0;
}
