// The web-view helpers' cost (the helper with the web engine's processes, together) while the built
// bundle's editor is open in a host: shown with the transport stopped (silence rendered) and with
// it playing a sine, and hidden by the host while playing, at the manifest's size and at the
// largest. CPU in % of one core over 10 s each, and resident memory. Needs a display with a
// window manager.
#include "BundleHost.h"
#include "HelperCost.h"
#include "Screenshot.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace vorn::test;

namespace
{
constexpr auto measureTime = std::chrono::seconds (10);

// A host's transport, stopped or playing.
class Transport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing.load());
        info.setBpm (120.0);
        return info;
    }

    std::atomic<bool> playing { false };
};

void helperCost (benchmark::State& state)
{
    initialiseJuceOnce();
    if (juce::Desktop::getInstance().isHeadless())
    {
        state.SkipWithError ("no display");
        return;
    }
    ScopedDataFolder data;
    BundleHost host;
    if (const auto error = host.load(); error.isNotEmpty())
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    Transport transport;
    host.instance->setPlayHead (&transport);
    auto& editor = host.openEditor();
    const int width = (int) state.range (0), height = (int) state.range (1);
    editor.setSize (width, height);
    host.waitForPageShown();
    pumpMessagesFor (std::chrono::seconds (2));

    for (auto _ : state)
    {
        // the host renders on with the transport stopped: silence in, the meters at rest
        const auto audioAt = [&] (float amplitude) {
            return std::make_unique<SineAudioThread> (*host.instance, BundleHost::blockSize,
                                                      2.0 * juce::MathConstants<double>::pi * 220.0 / BundleHost::sampleRate, amplitude,
                                                      std::chrono::microseconds (BundleHost::blockSize * 1000000 / (int) BundleHost::sampleRate));
        };
        auto audio = audioAt (0.0f);
        const auto stopped = measureHelperCost (measureTime);
        audio = audioAt (0.3f);
        transport.playing = true;
        const auto playing = measureHelperCost (measureTime);
        transport.playing = false;
        host.window->setVisible (false);
        pumpMessagesFor (std::chrono::seconds (1));
        const auto hidden = measureHelperCost (measureTime);
        host.window->setVisible (true);
        audio.reset();

        state.SetIterationTime (3.0 * (double) measureTime.count());
        state.counters["stoppedCpuPercent"] = stopped.cpuPercent;
        state.counters["playingCpuPercent"] = playing.cpuPercent;
        state.counters["hiddenCpuPercent"] = hidden.cpuPercent;
        state.counters["residentMB"] = (double) stopped.residentKilobytes / 1024.0;
        state.counters["hiddenResidentMB"] = (double) hidden.residentKilobytes / 1024.0;
        std::printf ("[ helpers %dx%d ] %d processes: shown stopped %.1f %%, playing %.1f %%, hidden %.1f %% of a core; "
                     "resident %ld MB shown, %ld MB hidden\n",
                     width, height, stopped.processes, stopped.cpuPercent, playing.cpuPercent, hidden.cpuPercent,
                     stopped.residentKilobytes / 1024, hidden.residentKilobytes / 1024);
    }
    host.instance->setPlayHead (nullptr);
    host.unload();
}
} // namespace

BENCHMARK (helperCost)->Args ({ 1100, 720 })->Args ({ 1800, 1178 })->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_MAIN();
