// The message thread's CPU per second with no editor open: the shipped script's graph (meters and
// a spectrum under an active root) rendered at 48 kHz in blocks of 512, with the 33 ms timer tick
// after every 33 ms of audio. Against the earlier form, in which every tick's node-event batch was
// also evaluated in the DSP script.
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginResources.h"
#include "state/PluginUtils.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int seconds = 10;
constexpr double tickIntervalSeconds = 0.033;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// The processor, with the batch also evaluated in the script when asked to.
class BatchToScriptProcessor : public CorvanePluginProcessor
{
public:
    void dispatch (const std::string& name, const ScriptPayload& payload, bool toScript) override
    {
        CorvanePluginProcessor::dispatch (name, payload, toScript || (batchToScript && name == "__receiveEventBatch__"));
    }
    bool batchToScript = false;
};

// Milliseconds of message-thread CPU per second of audio spent in the timer's ticks.
double timerCpuMsPerSecond (bool batchToScript)
{
    BatchToScriptProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    processor.stopTimer();
    processor.batchToScript = batchToScript;

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double tickSeconds = 0.0, audioSeconds = 0.0, nextTick = tickIntervalSeconds;
    int phase = 0;
    while (audioSeconds < seconds)
    {
        for (int i = 0; i < blockSize; ++i, ++phase)
            buffer.setSample (0, i, 0.5f * (float) std::sin (phase * 0.0576)), buffer.setSample (1, i, buffer.getSample (0, i));
        processor.processBlock (buffer, midi);
        audioSeconds += blockSize / sampleRate;
        if (audioSeconds >= nextTick)
        {
            nextTick += tickIntervalSeconds;
            const double start = threadCpuSeconds();
            processor.timerCallback();
            tickSeconds += threadCpuSeconds() - start;
        }
    }
    return 1000.0 * tickSeconds / audioSeconds;
}

void BM_TimerWithoutEditor (benchmark::State& state)
{
    double before = 0.0, after = 0.0;
    for (auto _ : state)
    {
        before = timerCpuMsPerSecond (true);
        after = timerCpuMsPerSecond (false);
    }
    state.counters["beforeMsPerSecond"] = before;
    state.counters["afterMsPerSecond"] = after;
    std::printf ("message-thread CPU of the timer, no editor open: batch also in the script %.3f ms/s, "
                 "batch for the page only %.3f ms/s (ratio %.2f)\n", before, after, before / after);
}
} // namespace

BENCHMARK (BM_TimerWithoutEditor)->Iterations (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = fs::temp_directory_path() / ("vorn-timer-bench-" + std::to_string (::getpid()));
    fs::create_directories (folder);
    setenv (PluginUtils::dataFolderOverrideVariable, (folder / "VORN").c_str(), 1);
    PluginResources::setResourcesFolderOverride (juce::File (VORN_DIST_DIR));

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    PluginResources::setResourcesFolderOverride ({});
    unsetenv (PluginUtils::dataFolderOverrideVariable);
    std::error_code ignored;
    fs::remove_all (folder, ignored);
    return 0;
}
