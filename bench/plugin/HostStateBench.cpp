// Host state restores with 25,000 to 200,000 state members through the processor (prepared, with
// the shipped DSP script, on the message thread), and the state object's merge patch of such a
// state against nlohmann-json's merge patch of the same texts. Prints the times and, per doubling
// of the size, the growth ratio (2 for linear work), and our merge against the peer's.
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

    std::printf ("%-9s %14s %7s %14s %14s %9s\n", "members", "restore ms", "growth", "merge ms", "peer merge ms", "peer/ours");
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

        auto ours = StateObject::parseJSON (first);
        const auto patch = StateObject::parseJSON (second);
        const double merge = bestMilliseconds ([&] { ours.applyMergePatch (patch); });

        auto peer = nlohmann::json::parse (first);
        const auto peerPatch = nlohmann::json::parse (second);
        const double peerMerge = bestMilliseconds ([&] { peer.merge_patch (peerPatch); });

        std::printf ("%-9d %14.1f %7.2f %14.2f %14.2f %9.2f\n", n, restore, previousRestore > 0.0 ? restore / previousRestore : 0.0,
                     merge, peerMerge, peerMerge / merge);
        previousRestore = restore;
    }

    PluginResources::setResourcesFolderOverride ({});
    root.deleteRecursively();
    return 0;
}
