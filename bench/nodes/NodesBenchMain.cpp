// main of nodes_bench: runs every registered benchmark, then prints for each one the ns per
// sample, the share of the real-time budget of one block at 48 kHz, and the ratio to the
// block-copy baseline measured in the same run. Other bench files here only register benchmarks.
#include "bench/nodes/NodesBench.h"
#include "bench/support/TimeUnits.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
struct Row
{
    std::string name;
    double nsPerSample = 0.0;
    double blockSamples = 0.0;
};

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto block = run.counters.find ("block");
            const double samples = block != run.counters.end() ? block->second.value : 1.0;
            const double nsPerIteration = run.GetAdjustedRealTime() * vorn::bench::nanosecondsPer (run.time_unit);
            rows.push_back ({ run.benchmark_name(), nsPerIteration / samples, samples });
        }
    }

    void printSummary() const
    {
        double baseline = 0.0;
        for (const auto& r : rows)
            if (r.name == vorn::bench::baselineName)
                baseline = r.nsPerSample;

        std::printf ("\n%-48s %12s %14s %12s\n", "benchmark", "ns/sample", "% of budget", "x baseline");
        for (const auto& r : rows)
        {
            // One block must render in block / sampleRate seconds: per sample, 1e9 / sampleRate ns.
            const double budgetNs = 1.0e9 / vorn::bench::benchSampleRate;
            std::printf ("%-48s %12.2f %13.3f%% %12.1f\n", r.name.c_str(), r.nsPerSample,
                         100.0 * r.nsPerSample / budgetNs, baseline > 0.0 ? r.nsPerSample / baseline : 0.0);
        }
        const double blockSamples = rows.empty() ? vorn::bench::benchBlockSize : rows.front().blockSamples;
        std::printf ("(budget: %.0f ns per sample, one block of %g samples in %.3f ms)\n",
                     1.0e9 / vorn::bench::benchSampleRate, blockSamples, blockSamples * 1.0e3 / vorn::bench::benchSampleRate);
    }

private:
    std::vector<Row> rows;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
