// CPU cost of the partitioned convolution engine against zita-convolver on the same impulse
// responses and block sizes (both with zero latency: zita's smallest partition is the block), and
// the time to prepare a response. The audio loop runs flat out (every block right after the
// previous one, so late background partitions are waited for) and paced at a multiple of real
// time, as in a host, where background partitions have the time between blocks.
#include "convolution/BufferLoadWorker.h"
#include "convolution/PartConv.h"
#include "graph/AudioBufferResource.h"

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr double audioSeconds = 1.5;
// Runs per engine, alternating with the baseline; the cheapest counts (the machine may be shared).
constexpr int repetitions = 5;
// How much faster than real time the audio loop runs.
constexpr double paceFactor = 4.0;

double cpuSeconds (clockid_t clock)
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return static_cast<double> (ts.tv_sec) + 1e-9 * static_cast<double> (ts.tv_nsec);
}

std::vector<float> decayingNoise (size_t n, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = dist (rng) * static_cast<float> (std::exp (-3.0 * static_cast<double> (i) / static_cast<double> (n)));
    return v;
}

struct Cost
{
    double process = 0.0; // CPU seconds of all threads per second of stereo audio
    double audio = 0.0;   // CPU seconds of the audio thread in the callback per second of stereo audio
};

// Runs the block callback for audioSeconds of audio, paced or flat out, and measures its CPU time.
template <typename Block>
Cost measure (int blockSize, bool paced, Block&& block)
{
    const int blocks = static_cast<int> (audioSeconds * sampleRate / blockSize);
    const auto blockDuration = std::chrono::duration<double> (blockSize / (sampleRate * paceFactor));
    // Warm up: fill the background pipelines once.
    for (int i = 0; i < 64; ++i)
        block();

    // The audio thread's figure counts its CPU time inside the callback only: waking from the
    // pacing sleep costs far more than the work and would drown it (the clock reads that remain
    // are in the idle loop's figure too and are subtracted).
    const double process0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
    double audio = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i)
    {
        const double before = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
        block();
        audio += cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - before;
        if (paced)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration * (i + 1)));
    }
    const double seconds = blocks * static_cast<double> (blockSize) / sampleRate;
    return { (cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - process0) / seconds, audio / seconds };
}

Cost runEngine (const std::vector<float>& ir, int blockSize, bool paced)
{
    PartConv left (blockSize, ir.data(), static_cast<int> (ir.size()), sampleRate);
    PartConv right (blockSize, ir.data(), static_cast<int> (ir.size()), sampleRate);
    auto inL = decayingNoise (static_cast<size_t> (blockSize), 1), inR = decayingNoise (static_cast<size_t> (blockSize), 2);
    std::vector<float> outL (static_cast<size_t> (blockSize)), outR (static_cast<size_t> (blockSize));
    return measure (blockSize, paced, [&] {
        left.process (inL.data(), outL.data(), blockSize, false);
        right.process (inR.data(), outR.data(), blockSize, false);
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
    });
}

struct Zita
{
    Zita (std::vector<float>& ir, int blockSize, bool start = true)
    {
        const auto n = static_cast<uint32_t> (ir.size());
        const auto b = static_cast<uint32_t> (blockSize);
        ok = conv.configure (2, 2, n, b, b, Convproc::MAXPART, 0.5f) == 0
             && conv.impdata_create (0, 0, 1, ir.data(), 0, static_cast<int32_t> (n)) == 0
             && conv.impdata_create (1, 1, 1, ir.data(), 0, static_cast<int32_t> (n)) == 0
             && (! start || conv.start_process (0, SCHED_OTHER) == 0);
        started = ok && start;
    }
    ~Zita()
    {
        if (! started)
        {
            conv.cleanup();
            return;
        }
        // The threads stop at the next cycles, so keep cycling until they have.
        conv.stop_process();
        for (int i = 0; i < 10000 && ! conv.check_stop(); ++i)
        {
            conv.process (false);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        conv.cleanup();
    }
    Convproc conv;
    bool ok = false;
    bool started = false;
};

Cost runZita (std::vector<float>& ir, int blockSize, bool paced)
{
    Zita zita (ir, blockSize);
    if (! zita.ok)
        return { NAN, NAN };
    auto inL = decayingNoise (static_cast<size_t> (blockSize), 1), inR = decayingNoise (static_cast<size_t> (blockSize), 2);
    return measure (blockSize, paced, [&] {
        std::copy (inL.begin(), inL.end(), zita.conv.inpdata (0));
        std::copy (inR.begin(), inR.end(), zita.conv.inpdata (1));
        // sync: wait for late partitions, as the engine's audio thread does
        zita.conv.process (true);
        benchmark::DoNotOptimize (zita.conv.outdata (0));
        benchmark::DoNotOptimize (zita.conv.outdata (1));
    });
}

void BM_StereoConvolution (benchmark::State& state)
{
    const double irSeconds = static_cast<double> (state.range (0)) / 10.0;
    const int blockSize = static_cast<int> (state.range (1));
    const bool paced = state.range (2) != 0;
    auto ir = decayingNoise (static_cast<size_t> (irSeconds * sampleRate), 7);

    Cost engine { 1e9, 1e9 }, zita { 1e9, 1e9 }, idle { 1e9, 1e9 };
    auto keepCheapest = [] (Cost& best, Cost c) {
        best.process = std::min (best.process, c.process);
        best.audio = std::min (best.audio, c.audio);
    };
    for (auto _ : state)
        for (int r = 0; r < repetitions; ++r)
        {
            // The paced loop alone (sleeping and waking per block) costs the same for both.
            keepCheapest (idle, measure (blockSize, paced, [] {}));
            keepCheapest (engine, runEngine (ir, blockSize, paced));
            keepCheapest (zita, runZita (ir, blockSize, paced));
        }
    auto net = [&idle] (Cost c) { return Cost { std::max (1e-6, c.process - idle.process), std::max (1e-6, c.audio - idle.audio) }; };
    const Cost e = net (engine), z = net (zita);
    state.counters["engine_cpu_per_s"] = e.process;
    state.counters["engine_audio_cpu_per_s"] = e.audio;
    state.counters["zita_cpu_per_s"] = z.process;
    state.counters["zita_audio_cpu_per_s"] = z.audio;
    state.counters["ratio_process"] = e.process / z.process;
    state.counters["ratio_audio"] = e.audio / z.audio;
    // short responses at large blocks, paced: at most zita's cost
    const bool hasGoal = paced && blockSize == 512 && irSeconds <= 0.5;
    std::printf ("%-8s IR %4.1f s, block %4d (CPU s per s of stereo audio, idle loop %.4f/%.4f subtracted): "
                 "process %.4f vs zita %.4f (ratio %.2f%s); audio thread %.4f vs zita %.4f (ratio %.2f)\n",
                 paced ? "paced x4" : "flat out", irSeconds, blockSize, idle.process, idle.audio, e.process, z.process, e.process / z.process,
                 hasGoal ? ", goal <= 1.0" : "", e.audio, z.audio, e.audio / z.audio);
}

void BM_Preparation (benchmark::State& state)
{
    const double irSeconds = static_cast<double> (state.range (0));
    const float sourceRate = 44100.0f;
    const auto source = decayingNoise (static_cast<size_t> (irSeconds * sourceRate), 3);
    auto resource = std::make_shared<elem::AudioBufferResource> (source.data(), source.size());
    const BufferData request (resource, 0, 100, 0, 0, 200, sourceRate, false, "ir:0", "IR", false);
    const int blockSize = 512;
    using clock = std::chrono::steady_clock;
    const auto since = [] (clock::time_point t) { return std::chrono::duration<double, std::milli> (clock::now() - t).count(); };

    // The spectra and the baseline's set-up alternate and the median of each counts: the first of
    // either in a process pays for fresh memory pages that later ones find in the heap, so a
    // single run in a fixed order favours whichever comes second.
    std::vector<double> resampleRuns, spectraRuns, threadRuns, zitaRuns;
    double firstSpectraMs = 0, firstZitaMs = 0;
    for (auto _ : state)
        for (int r = 0; r < repetitions; ++r)
        {
            auto t0 = clock::now();
            auto ir = BufferLoadWorker::prepareImpulseResponse (request, static_cast<float> (sampleRate));
            resampleRuns.push_back (since (t0));

            // Spectra: an engine built while another keeps the scheme's threads running.
            std::vector<int> partitionSizes;
            {
                PartConv keeper (blockSize, ir.data(), static_cast<int> (ir.size()), sampleRate);
                for (auto const& segment : keeper.getSegments())
                    if (segment.background)
                        partitionSizes.push_back (segment.partitionSize);
                const auto t2 = clock::now();
                PartConv engine (blockSize, ir.data(), static_cast<int> (ir.size()), sampleRate);
                spectraRuns.push_back (since (t2));
                if (r == 0)
                    firstSpectraMs = spectraRuns.back();
            }
            // Thread start: the scheme's threads started from none.
            {
                std::vector<std::unique_ptr<StaticConvThread>> threads;
                const auto t3 = clock::now();
                for (int P : partitionSizes)
                    threads.push_back (std::make_unique<StaticConvThread> (P));
                threadRuns.push_back (since (t3));
            }

            const auto z0 = clock::now();
            {
                // The baseline's set-up of the same response (partitions and spectra), no threads.
                Zita zita (ir, blockSize, false);
                zitaRuns.push_back (since (z0));
                if (r == 0)
                    firstZitaMs = zitaRuns.back();
                benchmark::DoNotOptimize (zita.ok);
            }
        }
    const auto median = [] (std::vector<double> runs) {
        std::sort (runs.begin(), runs.end());
        return runs.empty() ? 0.0 : runs.size() % 2 == 1 ? runs[runs.size() / 2] : 0.5 * (runs[runs.size() / 2 - 1] + runs[runs.size() / 2]);
    };
    const double resampleMs = median (resampleRuns), spectraMs = median (spectraRuns), threadsMs = median (threadRuns),
                 zitaMs = median (zitaRuns);
    const double totalMs = resampleMs + spectraMs + threadsMs;
    state.counters["resample_ms"] = resampleMs;
    state.counters["spectra_ms"] = spectraMs;
    state.counters["thread_start_ms"] = threadsMs;
    state.counters["zita_setup_ms"] = zitaMs;
    std::printf ("prepare %2.0f s IR (44.1 -> 48 kHz, stretch 200): resample %.2f ms, spectra %.2f ms, thread start %.2f ms "
                 "(total %.2f ms); spectra vs zita set-up %.2f ms (ratio %.2f, goal <= 1.0); medians of %d; first runs %.2f vs %.2f ms\n",
                 irSeconds, resampleMs, spectraMs, threadsMs, totalMs, zitaMs, spectraMs / zitaMs, repetitions, firstSpectraMs, firstZitaMs);
}
} // namespace

BENCHMARK (BM_StereoConvolution)
    ->ArgsProduct ({ { 1, 5, 20, 50, 100 }, { 64, 128, 512 }, { 0, 1 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK (BM_Preparation)->Arg (3)->Arg (10)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
