// Hand-over queue pair cost against a locked deque, and JSON text of an instruction batch against
// nlohmann-json's own DOM round trip. Prints the ratios after the benchmark table, and the batch's
// parse alone against nlohmann-json's parse in interleaved rounds with its goal.
#include "graph/Json.h"
#include "graph/SingleWriterSingleReaderQueue.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Payload = std::shared_ptr<std::vector<float>>;

// Also scales the items-processed counters of both JSON benchmarks, so their rates count
// instructions, not whole batches.
constexpr int instructionsPerBatch = 1000;

// A batch shaped like the script's: creates, connections, property sets, roots and a commit.
std::string makeInstructionBatch()
{
    using namespace elem::js;
    static char const* const types[] = { "const", "phasor", "mul", "add", "svf", "delay", "meter", "corvaLFO" };

    Array batch;
    int nextId = 1;

    // Two places stay free for the roots and the commit. An id adds three to five entries, so for
    // other batch sizes the loop can pass its limit.
    while (static_cast<int> (batch.size()) < instructionsPerBatch - 2)
    {
        int const id = nextId++;
        // The type cycles with the id: id 1 is a "phasor", and "const" first appears at id 8.
        batch.push_back (Array { 0, id, types[id % 8] });
        batch.push_back (Array { 3, id, "value", 0.001 * id });
        batch.push_back (Array { 3, id, "name", "node-" + std::to_string (id) });

        if (id % 5 == 0)
            batch.push_back (Array { 3, id, "points", Array { 0.0, 0.25, 0.5, 0.75, 1.0 } });

        // Connects each node to the one before it, so both ends of a connection have been created
        // by then.
        if (id > 1)
            batch.push_back (Array { 2, id, id - 1, 0 });
    }

    // Cuts any overshoot so that the two closing entries give the exact count. With 1000, ids 1 to
    // 238 fill exactly 998 entries and nothing is cut.
    batch.resize (instructionsPerBatch - 2);
    batch.push_back (Array { 4, Array { 1, 2 } });
    batch.push_back (Array { 5 });
    return serialize (Value (std::move (batch)));
}

std::string const& instructionBatch()
{
    // Built once, on the first call. The benchmarks fetch the text before their timing loops, so
    // building it is not timed.
    static std::string const text = makeInstructionBatch();
    return text;
}

void BM_QueuePushPop (benchmark::State& state)
{
    elem::SingleWriterSingleReaderQueue<Payload> queue (32);
    // Allocated once outside the loop; the same payload goes in and comes back out, leaving the
    // queue empty for the next iteration.
    Payload element = std::make_shared<std::vector<float>> (64);

    for (auto _ : state)
    {
        queue.push (std::move (element));
        queue.pop (element);
        benchmark::DoNotOptimize (element.get());
    }
}
BENCHMARK (BM_QueuePushPop);

// Baseline: the same hand-over through a mutex and a deque.
void BM_LockedDequePushPop (benchmark::State& state)
{
    std::mutex mutex;
    std::deque<Payload> queue;
    Payload element = std::make_shared<std::vector<float>> (64);

    for (auto _ : state)
    {
        {
            // Two separate lock scopes, because a writer and a reader would each take the mutex
            // for themselves.
            std::lock_guard lock (mutex);
            queue.push_back (std::move (element));
        }
        {
            std::lock_guard lock (mutex);
            element = std::move (queue.front());
            queue.pop_front();
        }
        benchmark::DoNotOptimize (element.get());
    }
}
BENCHMARK (BM_LockedDequePushPop);

// Across two threads: the writer pushes a run of elements, the reader pops them as they come.
// Reported per element.
constexpr int elementsPerRun = 10'000;

// Both callables return false when they could do nothing (full or empty) and are then called
// again. A refused push must leave the element with the caller, since the retry passes the same
// one.
template <typename Push, typename Pop>
void crossThreadHandOver (benchmark::State& state, Push push, Pop pop)
{
    std::atomic<long> received { 0 };
    std::atomic<bool> stop { false };

    std::thread reader ([&] {
        Payload element;
        // Relaxed is enough: the flag only ends the loop and publishes no other data.
        while (! stop.load (std::memory_order_relaxed))
            if (pop (element))
                received.fetch_add (1, std::memory_order_release);
    });

    Payload const shared = std::make_shared<std::vector<float>> (64);
    long sent = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < elementsPerRun; ++i)
        {
            // A fresh copy of the shared pointer per element, so reference counting is part of the
            // cost on both sides of the comparison.
            Payload element = shared;
            while (! push (element))
                ;
            ++sent;
        }

        // An iteration ends only when the reader has taken everything, so its time covers complete
        // hand-overs. Both counters run on across iterations: after the third, the wait is for
        // 30000.
        while (received.load (std::memory_order_acquire) < sent)
            ;
    }

    // By now every element has been received, so stopping loses none. The join must come before
    // returning, because the reader uses locals of this function by reference.
    stop.store (true);
    reader.join();
    state.SetItemsProcessed (state.iterations() * elementsPerRun);
}

void BM_QueueCrossThread (benchmark::State& state)
{
    elem::SingleWriterSingleReaderQueue<Payload> queue (32);
    crossThreadHandOver (
        state, [&] (Payload& e) { return queue.push (std::move (e)); }, [&] (Payload& e) { return queue.pop (e); });
}
// Wall-clock time, since half of the work happens on the reader thread, which the main thread's
// CPU time leaves out.
BENCHMARK (BM_QueueCrossThread)->UseRealTime();

void BM_LockedDequeCrossThread (benchmark::State& state)
{
    std::mutex mutex;
    std::deque<Payload> queue;
    crossThreadHandOver (
        state,
        [&] (Payload& e) {
            std::lock_guard lock (mutex);
            // Bounds the deque at 31 elements, so a writer that runs ahead has to spin here too
            // instead of growing the container.
            if (queue.size() >= 31)
                return false;
            // Moved only after the size check, so a refused element is still intact for the retry.
            queue.push_back (std::move (e));
            return true;
        },
        [&] (Payload& e) {
            std::lock_guard lock (mutex);
            if (queue.empty())
                return false;
            e = std::move (queue.front());
            queue.pop_front();
            return true;
        });
}
BENCHMARK (BM_LockedDequeCrossThread)->UseRealTime();

void BM_JsonParseSerializeBatch (benchmark::State& state)
{
    auto const& text = instructionBatch();

    for (auto _ : state)
    {
        // The parsed value is a temporary, so freeing it is timed as well, as it is for the
        // baseline's DOM.
        auto written = elem::js::serialize (elem::js::parseJSON (text));
        benchmark::DoNotOptimize (written.data());
    }

    state.SetItemsProcessed (state.iterations() * instructionsPerBatch);
    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (text.size()));
}
BENCHMARK (BM_JsonParseSerializeBatch);

// Baseline: nlohmann-json's DOM parse and dump of the same text.
void BM_NlohmannParseDumpBatch (benchmark::State& state)
{
    auto const& text = instructionBatch();

    for (auto _ : state)
    {
        auto written = nlohmann::json::parse (text).dump();
        benchmark::DoNotOptimize (written.data());
    }

    state.SetItemsProcessed (state.iterations() * instructionsPerBatch);
    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (text.size()));
}
BENCHMARK (BM_NlohmannParseDumpBatch);

// The batch's parse alone, ours against nlohmann-json's DOM parse of the same text, side by side:
// each round times a run of parses of ours, then one of the peer's; medians over the rounds.
void printInterleavedParse()
{
    constexpr int rounds = 7;
    constexpr int parsesPerRun = 50;
    auto const& text = instructionBatch();

    // Returns the mean time of one parse in microseconds; averaging over 50 keeps the clock reads
    // negligible.
    auto timeRun = [] (auto&& parse) {
        auto const start = std::chrono::steady_clock::now();
        for (int i = 0; i < parsesPerRun; ++i)
            parse();
        return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count() / parsesPerRun;
    };

    std::vector<double> ours, peer;
    // Alternating the two lets slow drifts, such as a changing clock speed, reach both alike.
    for (int round = 0; round < rounds; ++round)
    {
        ours.push_back (timeRun ([&] { benchmark::DoNotOptimize (elem::js::parseJSON (text)); }));
        peer.push_back (timeRun ([&] { benchmark::DoNotOptimize (nlohmann::json::parse (text)); }));
    }
    // Takes a copy to sort. With 7 rounds the result is the value at index 3; an empty list is not
    // allowed.
    auto const median = [] (std::vector<double> values) {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    };
    double const oursUs = median (ours), peerUs = median (peer);
    std::printf ("batch parse, medians of %d interleaved rounds: ours %.1f us, nlohmann-json DOM parse %.1f us: "
                 "ours/nlohmann %.2f (goal <= 1)\n",
                 rounds, oursUs, peerUs, oursUs / peerUs);
}

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Stores only plain iteration runs, not aggregates such as a mean. The key is the bare
    // function name, without suffixes like "/real_time", which is why printRatio can look up the
    // cross-thread benchmarks by function name. A repeated run overwrites the earlier one.
    void ReportRuns (std::vector<Run> const& runs) override
    {
        for (auto const& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                nsPerIteration[run.run_name.function_name] = run.GetAdjustedRealTime();

        ConsoleReporter::ReportRuns (runs);
    }

    // Prints baseline time over our time, so above 1 means ours is faster: 20 ns against 60 ns
    // gives 3.00x. If either benchmark did not run, for instance because of a filter, it prints
    // nothing.
    void printRatio (char const* what, std::string const& subject, std::string const& baseline) const
    {
        auto const s = nsPerIteration.find (subject);
        auto const b = nsPerIteration.find (baseline);

        if (s == nsPerIteration.end() || b == nsPerIteration.end() || s->second <= 0.0)
            return;

        std::printf ("%s: %.3g %s per iteration, baseline %.3g; baseline / ours = %.2fx\n", what, s->second,
                     benchmark::GetTimeUnitString (timeUnit), b->second, b->second / s->second);
    }

    // Only labels the printed times and converts nothing, so it has to match the unit the
    // benchmarks are registered with; they keep the library's default, nanoseconds.
    benchmark::TimeUnit timeUnit = benchmark::kNanosecond;

private:
    std::map<std::string, double> nsPerIteration;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    // Initialize has removed the library's own flags from argv, so whatever is left is unknown.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    // Builds the batch here if a filter left out both JSON benchmarks.
    std::printf ("\ninstruction batch: %d instructions, %zu bytes of JSON\n", instructionsPerBatch, instructionBatch().size());
    reporter.printRatio ("queue push+pop pair (vs mutex+deque)", "BM_QueuePushPop", "BM_LockedDequePushPop");
    reporter.printRatio ("queue hand-over across two threads, per 10000 elements (vs mutex+deque)", "BM_QueueCrossThread",
                         "BM_LockedDequeCrossThread");
    reporter.printRatio ("batch parse+serialize (vs nlohmann DOM parse+dump)", "BM_JsonParseSerializeBatch",
                         "BM_NlohmannParseDumpBatch");
    // Runs whatever the benchmark filter says, as it is not a registered benchmark.
    printInterleavedParse();

    benchmark::Shutdown();
    return 0;
}
