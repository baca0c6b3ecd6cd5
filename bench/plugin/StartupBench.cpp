// Start-up cost of the processor with the shipped manifest and script: construction with an empty
// data folder and with 1,000 presets, the first prepareToPlay (graph, script and the impulse-response
// analyser), the scan of 1,000 preset files against a bare listing that reads the same bytes, and
// preset save and load against a bare container write and read of the same file.
#include "convolution/MIR.h"
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginResources.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>
#include <algorithm>
#include <memory>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// fillPresets puts 100 files in each bank folder, so 1000 presets make Bank 0 to Bank 9.
constexpr int presetCount = 1000;
constexpr int repetitions = 5;

// The cheapest of a few runs, in milliseconds (the machine may be shared).
double bestMs (const std::function<void()>& run)
{
    // Larger than any real timing, so the first run always replaces it.
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i)
    {
        const auto start = Clock::now();
        run();
        best = std::min (best, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    return best;
}

// A data folder of its own, and the shipped resources, for the whole run.
struct Environment
{
    Environment()
    {
        // The process id keeps two benchmark runs at the same time out of each other's folder.
        // Only this outer folder is created here; the VORN folder inside it does not exist yet.
        folder = fs::temp_directory_path() / ("vorn-startup-bench-" + std::to_string (::getpid()));
        fs::create_directories (folder);
        setenv (PluginUtils::dataFolderOverrideVariable, (folder / "VORN").c_str(), 1);
        PluginResources::setResourcesFolderOverride (juce::File (VORN_BENCH_DIST));
    }
    ~Environment()
    {
        unsetenv (PluginUtils::dataFolderOverrideVariable);
        // With an error code, remove_all reports a failed delete instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all (folder, ignored);
    }
    fs::path base() const { return folder / "VORN"; }

    void fillPresets() const
    {
        const auto user = base() / "Presets/User";
        for (int i = 0; i < presetCount; ++i)
        {
            // Integer division picks the bank: preset 250 goes to Bank 2.
            const auto sub = user / ("Bank " + std::to_string (i / 100));
            fs::create_directories (sub);
            const auto metadata = R"({"name":"Preset )" + std::to_string (i) + R"(","tags":["pad","warm"],"author":"bench","factory":false,"createdAt":1767000000000,"version":"2.0.24"})";
            // The payload is 4002 bytes, much larger than the metadata, so reading whole files
            // costs visibly more than reading metadata alone.
            FileIO::save ((sub / ("Preset " + std::to_string (i) + ".preset")).string(), metadata, std::string (4000, ' ') + "{}");
        }
    }

    fs::path folder;
};

// Held by pointer so that main can destroy it at a chosen moment, while JUCE is still running, and
// not during static destruction.
std::unique_ptr<Environment> currentEnvironment;

Environment& environment()
{
    // Created on first use, so any benchmark can run alone under a filter and still find the
    // folder and resources set up.
    if (currentEnvironment == nullptr)
        currentEnvironment = std::make_unique<Environment>();
    return *currentEnvironment;
}

void BM_Construction (benchmark::State& state)
{
    auto& env = environment();
    std::error_code ignored;
    // Clears what an earlier benchmark left, so the first figure really is for a folder without
    // presets. The outer folder stays.
    fs::remove_all (env.base(), ignored);
    for (auto _ : state)
    {
        // The processor is a temporary of the lambda, so its destruction is timed along with its
        // construction, here and in the full case.
        const double empty = bestMs ([] { CorvanePluginProcessor processor; });
        // Must come after the empty measurement, which would otherwise see the presets too.
        env.fillPresets();
        const double full = bestMs ([] { CorvanePluginProcessor processor; });
        state.counters["ratio"] = full / empty;
        std::printf ("construction: empty data folder %.2f ms, with %d presets %.2f ms (ratio %.2f)\n", empty, presetCount, full, full / empty);
    }
}

void BM_FirstPrepare (benchmark::State& state)
{
    // Called for its side effect: the data folder variable and the resources folder have to be set
    // before a processor is constructed.
    environment();
    for (auto _ : state)
    {
        double prepare = 1e300;
        // Written out instead of using bestMs because construction must stay outside the timed
        // span. Each round needs a fresh processor, or prepareToPlay would no longer be the first
        // call.
        for (int i = 0; i < repetitions; ++i)
        {
            CorvanePluginProcessor processor;
            const auto start = Clock::now();
            processor.prepareToPlay (48000.0, 512);
            prepare = std::min (prepare, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
            processor.stopTimer();
        }
        // Timed on its own, not inside prepareToPlay, so the share compares two separate minima.
        // With 40 ms for prepare and 10 ms here it would be 0.25.
        const double analyser = bestMs ([] { MIR mir (48000.0, 1250000); });
        state.counters["analyser_share"] = analyser / prepare;
        std::printf ("first prepareToPlay %.2f ms, of which the analyser's set-up %.2f ms (share %.2f)\n", prepare, analyser, analyser / prepare);
    }
}

void BM_PresetLibraryScan (benchmark::State& state)
{
    auto& env = environment();
    env.fillPresets();
    CorvanePluginProcessor processor;
    for (auto _ : state)
    {
        const double scan = bestMs ([&] { processor.updatePresetLibrary (false); });
        // the baseline lists the same tree and reads every metadata block, nothing more
        const double listing = bestMs ([&] {
            std::string metadata;
            size_t bytes = 0;
            for (const auto& entry : fs::recursive_directory_iterator (env.base() / "Presets"))
                if (entry.is_regular_file() && FileIO::loadMetadata (entry.path().string(), metadata))
                    bytes += metadata.size();
            // Uses the byte total, so the compiler cannot drop the summing as dead code.
            benchmark::DoNotOptimize (bytes);
        });
        state.counters["ratio"] = scan / listing;
        std::printf ("scan of %d presets %.2f ms, bare listing and metadata reads %.2f ms (ratio %.2f)\n", presetCount, scan, listing, scan / listing);
    }
}

void BM_PresetSaveAndLoad (benchmark::State& state)
{
    // a library of presetCount presets, as after BM_PresetLibraryScan
    auto& env = environment();
    // Bank 0 stands for the whole library, since fillPresets writes it first. The check avoids
    // writing all the files again after an earlier benchmark, yet fills the folder when this one
    // runs alone.
    if (! fs::exists (env.base() / "Presets/User/Bank 0"))
        env.fillPresets();
    CorvanePluginProcessor processor;
    const auto stored = std::string ("Presets/User/Bench.preset");
    const auto saveRequest = R"({"path":")" + stored + R"(","name":"bench","tags":["a"],"factory":false})";
    // One untimed save creates the file, so every timed save overwrites an existing one and the
    // load below has something to read.
    processor.savePreset (saveRequest);

    std::string metadata, payload;
    // The baseline then writes and reads exactly the bytes the processor produced.
    FileIO::load ((env.base() / stored).string(), metadata, payload);
    const auto copy = (env.base() / "Presets/User/Copy.preset").string();

    constexpr double goalRatio = 3.0;
    // An odd count has a true middle value: 15 / 2 is index 7, the eighth of the sorted times.
    constexpr int rounds = 15;
    const auto timeMs = [] (const std::function<void()>& run) {
        const auto start = Clock::now();
        run();
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    };
    // Takes its values by copy, so sorting leaves the caller's list in round order.
    const auto median = [] (std::vector<double> values) {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    };

    for (auto _ : state)
    {
        std::vector<double> save, bareSave, load, bareLoad, send;
        // One run of each operation per round spreads a slow spell of the machine over all five
        // lists. Within a round the bare write must precede the bare read, because the first round
        // creates the copy.
        for (int round = 0; round < rounds; ++round)
        {
            save.push_back (timeMs ([&] { processor.savePreset (saveRequest); }));
            bareSave.push_back (timeMs ([&] { FileIO::save (copy, metadata, payload); }));
            load.push_back (timeMs ([&] { processor.loadPreset (stored); }));
            bareLoad.push_back (timeMs ([&] { FileIO::load (copy, metadata, payload); }));
            send.push_back (timeMs ([&] { processor.dispatchPresetLibrary(); }));
        }
        const double saveMs = median (save), bareSaveMs = median (bareSave), loadMs = median (load), bareLoadMs = median (bareLoad);
        state.counters["save_ratio"] = saveMs / bareSaveMs;
        state.counters["load_ratio"] = loadMs / bareLoadMs;
        std::printf ("with %d presets, medians of %d interleaved rounds:\n"
                     "  preset save %.3f ms vs bare container write %.3f ms: ratio %.2f (goal <= %.0f)\n"
                     "  preset load %.3f ms vs bare read %.3f ms: ratio %.2f (goal <= %.0f)\n"
                     "  of the save, the library's encoding for the page %.3f ms\n",
                     presetCount, rounds, saveMs, bareSaveMs, saveMs / bareSaveMs, goalRatio, loadMs, bareLoadMs, loadMs / bareLoadMs,
                     goalRatio, median (send));
    }
}
} // namespace

// One iteration is enough because each body repeats its own measurements; more would only repeat
// the printed report.
BENCHMARK (BM_Construction)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FirstPrepare)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetLibraryScan)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetSaveAndLoad)->Iterations (1)->Unit (benchmark::kMillisecond);
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // the message manager for prepareToPlay, until the data folder is gone
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Runs after the last processor is gone and before the JUCE initialiser ends; it unsets the
    // variable and deletes the folder.
    currentEnvironment.reset();
    benchmark::Shutdown();
    return 0;
}
