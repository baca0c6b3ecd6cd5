// The shipped effect through the processor: the CPU time per second of audio (every thread of the
// process) of every factory preset at block 512, measured side by side; the heaviest one at blocks
// 64, 128 and 512, flat out and paced at real time, against the block's budget and the goal; its
// block node type by node type; and the DSP script's rebuild time for a structural change against
// a change that only sets properties.
#include "graph/Runtime.h"
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginResources.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cxxabi.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double sampleRate = 48000.0;
// Impulse responses load and fade in, the controls glide to their values and the valve drive's
// start-up copy settles (about 2 s) before anything is measured: the cost of a running effect.
constexpr double warmUpSeconds = 2.5;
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

// CPU seconds of every thread of the process (the convolution workers included), and of the
// calling thread alone.
double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// One processor playing one state at one block size, fed a noise input.
struct Player
{
    Player (const std::string& state, int blockSizeToUse) : blockSize (blockSizeToUse), buffer (2, blockSizeToUse), random (1)
    {
        processor.setStateInformation (state.data(), (int) state.size());
        processor.prepareToPlay (sampleRate, blockSize);
    }

    ~Player() { processor.releaseResources(); }

    double budgetSeconds() const { return blockSize / sampleRate; }

    // Lets the impulse responses load and fade in.
    void warmUp()
    {
        const int blocks = (int) (warmUpSeconds * sampleRate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
            play();
        }
    }

    void fillInput()
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f) * (float) std::sin (0.0003 * (played * blockSize + i)));
        ++played;
    }

    // Wall seconds and the calling thread's CPU seconds of one processBlock.
    std::pair<double, double> play()
    {
        fillInput();
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        processor.processBlock (buffer, midi);
        return { std::chrono::duration<double> (Clock::now() - start).count(), threadCpuSeconds() - cpuStart };
    }

    CorvanePluginProcessor processor;
    int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::Random random;
    int64_t played = 0;
};

// Core-seconds of processing per second of audio (all threads, and the calling thread), and the
// slowest block as a share of its budget: its wall time (preemption by other processes included)
// and the calling thread's CPU time in it.
struct Load
{
    double cpuPerSecond = 0.0, callerCpuPerSecond = 0.0, worstBlockShare = 0.0, worstBlockCpuShare = 0.0;
};

// Flat out: blocks back to back. Paced: each block starts when the previous block's audio would
// have been played, as a host's audio thread does, so the worker threads run beside it.
Load measure (const std::string& state, int blockSize, bool paced)
{
    Player player (state, blockSize);
    player.warmUp();

    const int blocks = (int) (measuredSeconds * sampleRate / blockSize);
    const auto budget = std::chrono::duration<double> (player.budgetSeconds());
    Load load;
    const double cpuStart = processCpuSeconds(), callerStart = threadCpuSeconds();
    const auto start = Clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        if (paced)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (b * budget));
        const auto [wall, cpu] = player.play();
        load.worstBlockShare = std::max (load.worstBlockShare, wall / budget.count());
        load.worstBlockCpuShare = std::max (load.worstBlockCpuShare, cpu / budget.count());
    }

    const double audioSeconds = blocks * budget.count();
    load.cpuPerSecond = (processCpuSeconds() - cpuStart) / audioSeconds;
    load.callerCpuPerSecond = (threadCpuSeconds() - callerStart) / audioSeconds;
    return load;
}

// Every preset measured side by side: one player each, played in turns of chunkSeconds (the order
// rotating every round) for the given rounds; per preset its turns' CPU per second, all threads
// counted, sorted, so the median, not a noisy moment, picks the heaviest.
std::vector<std::vector<double>> sortedTurnLoads (const std::vector<Preset>& presets, int blockSize, int rounds, double chunkSeconds)
{
    std::vector<std::unique_ptr<Player>> players;
    for (auto& preset : presets)
        players.push_back (std::make_unique<Player> (preset.state, blockSize));
    for (auto& player : players)
        player->warmUp();

    const int chunkBlocks = std::max (1, (int) (chunkSeconds * sampleRate / blockSize));
    std::vector<std::vector<double>> turns (players.size());

    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < players.size(); ++k)
        {
            const auto p = (k + (std::size_t) round) % players.size();
            const double cpuStart = processCpuSeconds();
            for (int b = 0; b < chunkBlocks; ++b)
                players[p]->play();
            turns[p].push_back ((processCpuSeconds() - cpuStart) / (chunkBlocks * players[p]->budgetSeconds()));
        }

    for (auto& t : turns)
        std::sort (t.begin(), t.end());
    return turns;
}

std::string typeNameOf (const elem::GraphNode<float>& node)
{
    int status = 0;
    std::unique_ptr<char, void (*) (void*)> demangled (abi::__cxa_demangle (typeid (node).name(), nullptr, nullptr, &status), std::free);
    return status == 0 ? demangled.get() : typeid (node).name();
}

// The block of the processor's current graph, node by node: microseconds per block by node type,
// over the given blocks, rendered step by step with the processor's transport and a noise input.
std::map<std::string, double> perNodeTypeMicroseconds (Player& player, int blocks)
{
    const auto n = (std::size_t) player.blockSize;
    std::vector<std::vector<float>> in (4, std::vector<float> (n)), out (2, std::vector<float> (n));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (auto& ch : in)
        inputs.push_back (ch.data());
    for (auto& ch : out)
        outputs.push_back (ch.data());

    elem::HostContext<float> host;
    host.inputData = inputs.data();
    host.numInputChannels = inputs.size();
    host.outputData = outputs.data();
    host.numOutputChannels = outputs.size();
    host.numSamples = n;
    host.userData = player.processor.transportInfo.get();

    std::map<std::string, double> micros;
    std::shared_lock<std::shared_mutex> lock (player.processor.runtimeMutex);
    juce::ScopedNoDenormals noDenormals;
    auto* sequence = const_cast<elem::GraphRenderSequence<float>*> (player.processor.runtime->getCurrentSequence());
    if (sequence == nullptr)
        return micros;

    sequence->bindHost (host);
    std::vector<std::string> names;
    for (auto& root : sequence->roots)
        for (auto& node : root.nodes)
            names.push_back (typeNameOf (*node));

    for (int b = 0; b < blocks; ++b)
    {
        player.fillInput();
        for (std::size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < 4; ++ch)
                in[(std::size_t) ch][i] = player.buffer.getSample (ch % 2, (int) i);

        std::size_t k = 0;
        for (auto& root : sequence->roots)
        {
            const bool heard = root.root->getTargetGain() > 0.5f;
            for (std::size_t s = 0; s < root.steps.size(); ++s, ++k)
            {
                if (! heard)
                    continue;
                const auto start = Clock::now();
                root.runStep (s);
                micros[names[k]] += std::chrono::duration<double, std::micro> (Clock::now() - start).count();
            }
        }
    }

    for (auto& entry : micros)
        entry.second /= blocks;
    return micros;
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

    // Goals for the whole effect: the heaviest preset, paced, every thread counted.
    const std::map<int, double> goalCpuPerSecond { { 64, 0.08 }, { 512, 0.06 } };

    const int rounds = 7;
    const auto turns = sortedTurnLoads (presets, 512, rounds, 0.25);
    std::printf ("every preset side by side at block 512, flat out, all threads: cpu s/s of %d turns each\n", rounds);
    std::printf ("%-24s %12s %12s %12s\n", "preset", "median", "lowest", "highest");
    const auto median = [&turns] (std::size_t p) { return turns[p][turns[p].size() / 2]; };
    std::size_t heaviestIndex = 0;
    for (std::size_t p = 0; p < presets.size(); ++p)
    {
        std::printf ("%-24s %12.4f %12.4f %12.4f\n", presets[p].name.c_str(), median (p), turns[p].front(), turns[p].back());
        if (median (p) > median (heaviestIndex))
            heaviestIndex = p;
    }
    const Preset* heaviest = &presets[heaviestIndex];

    std::printf ("\nheaviest: %s (cpu s/s: all threads; caller: the calling thread alone; slowest block: its wall time "
                 "and the calling thread's cpu time in it)\n",
                 heaviest->name.c_str());
    std::printf ("%-6s %-9s %10s %14s %10s %10s %10s %10s %8s\n", "block", "mode", "budget us", "mean block us", "cpu s/s",
                 "caller", "wall", "cpu", "goal");
    for (const int blockSize : { 64, 128, 512 })
        for (const bool paced : { false, true })
        {
            const auto load = measure (heaviest->state, blockSize, paced);
            const double budgetUs = 1.0e6 * blockSize / sampleRate;
            const auto goal = goalCpuPerSecond.find (blockSize);
            char goalText[32] = "";
            if (paced && goal != goalCpuPerSecond.end())
                std::snprintf (goalText, sizeof (goalText), "<= %.2f", goal->second);
            std::printf ("%-6d %-9s %10.1f %14.1f %10.4f %10.4f %9.1f%% %9.1f%% %8s\n", blockSize, paced ? "paced" : "flat out",
                         budgetUs, load.cpuPerSecond * budgetUs, load.cpuPerSecond, load.callerCpuPerSecond,
                         100.0 * load.worstBlockShare, 100.0 * load.worstBlockCpuShare, goalText);
        }

    {
        Player player (heaviest->state, 512);
        player.warmUp();
        const auto micros = perNodeTypeMicroseconds (player, 200);
        double total = 0.0;
        for (auto& entry : micros)
            total += entry.second;
        std::vector<std::pair<std::string, double>> byCost (micros.begin(), micros.end());
        std::sort (byCost.begin(), byCost.end(), [] (auto& a, auto& b) { return a.second > b.second; });
        std::printf ("\n%s at block 512, node by node on the calling thread (%.1f us per block)\n%-48s %10s %8s\n",
                     heaviest->name.c_str(), total, "node type", "us/block", "share");
        for (auto& [name, us] : byCost)
            std::printf ("%-48s %10.2f %7.1f%%\n", name.c_str(), us, total > 0.0 ? 100.0 * us / total : 0.0);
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
