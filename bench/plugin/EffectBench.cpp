// The shipped effect through the processor: the CPU time per second of audio of every factory
// preset at block 512, then of the heaviest one at blocks 64, 128 and 512 against the block's
// real-time budget; and the DSP script's rebuild time for a structural change against a change
// that only sets properties.
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginResources.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double warmUpSeconds = 0.5; // impulse responses load and fade in meanwhile
constexpr double measuredSeconds = 3.0;

using Clock = std::chrono::steady_clock;

struct Preset
{
    std::string name, state;
};

std::string payloadOf (const juce::File& file)
{
    std::string metadata, data;
    FileIO::load (file.getFullPathName().toStdString(), metadata, data);
    return data;
}

// The generated content: presets read from their files, impulse responses installed into the data
// folder, where the presets name them.
std::vector<Preset> generateContent (const juce::File& content)
{
    juce::ChildProcess generator;
    generator.start (juce::StringArray { "python3", juce::File (VORN_SCRIPTS_DIR).getChildFile ("generate-factory-content.py").getFullPathName(),
                                         content.getFullPathName() });
    generator.readAllProcessOutput();

    {
        CorvanePluginProcessor installer;
        for (auto& family : content.getChildFile ("Impulse Responses").findChildFiles (juce::File::findDirectories, false))
            installer.addIRFolder (family.getFullPathName().toStdString(), "Corvane", true, true, true);
    }

    std::vector<Preset> presets;
    auto files = content.getChildFile ("Presets").findChildFiles (juce::File::findFiles, true, "*.preset");
    files.sort();
    for (auto& file : files)
        presets.push_back ({ file.getFileNameWithoutExtension().toStdString(), payloadOf (file) });
    return presets;
}

// Seconds of processing per second of audio, and the slowest block's share of its budget.
struct Load
{
    double cpuPerSecond = 0.0, worstBlockShare = 0.0;
};

Load measure (const std::string& state, int blockSize)
{
    CorvanePluginProcessor processor;
    processor.setStateInformation (state.data(), (int) state.size());
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);
    const double budget = blockSize / sampleRate;
    Load load;
    double processing = 0.0;
    const int warmUpBlocks = (int) (warmUpSeconds * sampleRate / blockSize);
    const int blocks = (int) (measuredSeconds * sampleRate / blockSize);

    for (int b = 0; b < warmUpBlocks + blocks; ++b)
    {
        if (b < warmUpBlocks)
            while (juce::dispatchNextMessageOnSystemQueue (true)) {} // lets the loads finish
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f) * (float) std::sin (0.0003 * (b * blockSize + i)));
        const auto start = Clock::now();
        processor.processBlock (buffer, midi);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        if (b >= warmUpBlocks)
        {
            processing += seconds;
            load.worstBlockShare = std::max (load.worstBlockShare, seconds / budget);
        }
    }
    processor.releaseResources();
    load.cpuPerSecond = processing / (blocks * budget);
    return load;
}

// Milliseconds per call of one delta through the processor to the script and the runtime.
double deltaMilliseconds (CorvanePluginProcessor& processor, const std::string& a, const std::string& b, int calls)
{
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        processor.applyStateUpdateDeltaOnly (i % 2 == 0 ? a : b);
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count() / calls;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto root = juce::File::createTempFile ("vorn-effect-bench");
    root.createDirectory();
    const auto data = root.getChildFile ("data");
    setenv (PluginUtils::dataFolderOverrideVariable, data.getFullPathName().toRawUTF8(), 1);
    PluginResources::setResourcesFolderOverride (juce::File (VORN_DIST_DIR));

    const auto presets = generateContent (root.getChildFile ("content"));
    if (presets.empty())
    {
        std::printf ("no factory presets generated\n");
        return 1;
    }

    std::printf ("%-24s %12s %12s\n", "preset (block 512)", "cpu s/s", "worst block");
    const Preset* heaviest = &presets.front();
    double most = -1.0;
    for (auto& preset : presets)
    {
        const auto load = measure (preset.state, 512);
        std::printf ("%-24s %12.4f %11.1f%%\n", preset.name.c_str(), load.cpuPerSecond, 100.0 * load.worstBlockShare);
        if (load.cpuPerSecond > most)
        {
            most = load.cpuPerSecond;
            heaviest = &preset;
        }
    }

    std::printf ("\nheaviest: %s\n%-8s %12s %14s %12s %12s\n", heaviest->name.c_str(), "block", "budget us", "mean block us",
                 "cpu s/s", "worst block");
    for (const int blockSize : { 64, 128, 512 })
    {
        const auto load = measure (heaviest->state, blockSize);
        const double budgetUs = 1.0e6 * blockSize / sampleRate;
        std::printf ("%-8d %12.1f %14.1f %12.4f %11.1f%%\n", blockSize, budgetUs, load.cpuPerSecond * budgetUs, load.cpuPerSecond,
                     100.0 * load.worstBlockShare);
    }

    // Rebuild: a modulation routed and removed again; baseline: a value the script sets as a property.
    CorvanePluginProcessor processor;
    processor.setStateInformation (heaviest->state.data(), (int) heaviest->state.size());
    processor.prepareToPlay (sampleRate, 512);
    const int calls = 40;
    const double rebuild = deltaMilliseconds (processor, R"({"modulations":[{"source":"lfo2","target":"width","amount":30}]})",
                                            R"({"modulations":[]})", calls);
    const double property = deltaMilliseconds (processor, R"({"lfo1":{"rate":20}})", R"({"lfo1":{"rate":40}})", calls);
    std::printf ("\n%-28s %10.3f ms\n%-28s %10.3f ms\n%-28s %10.1f\n", "rebuild (modulation routed)", rebuild,
                 "property change (LFO rate)", property, "rebuild / property change", rebuild / property);
    processor.releaseResources();

    PluginResources::setResourcesFolderOverride ({});
    root.deleteRecursively();
    return 0;
}
