/*
 * Exercises PartConv in three ways: the segment layout it picks, the accuracy of its output, and
 * the sharing and ending of its background threads. Most tests build an engine from a seeded noise
 * response, push a signal through run in fixed or random blocks, and compare the result with a
 * double-precision convolution. The thread tests look both at the partition sizes PartConv reports
 * and at the thread names the system lists. Kernel switches and the thread list are static, so
 * they reach across engines and tests: switches have to be put back, and engines have to be gone
 * where an empty list is expected.
 */
#include "convolution/PartConv.h"
#include "ReferenceConvolution.h"

#include <gtest/gtest.h>
#include <pffft.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace
{
using Segment = PartConv::Segment;

// Runs x through the engine in blocks whose sizes nextBlock() gives (limited to what is left).
std::vector<float> run (PartConv& engine, const std::vector<float>& x, const std::function<int()>& nextBlock,
                        const std::function<void (size_t)>& beforeBlock = {})
{
    std::vector<float> y (x.size(), 0.0f);
    size_t pos = 0;
    while (pos < x.size())
    {
        // nextBlock has to return at least 1; a zero would leave pos where it is and the loop
        // would never end.
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (nextBlock()), x.size() - pos));
        if (beforeBlock)
            beforeBlock (pos);
        engine.process (x.data() + pos, y.data() + pos, n, false);
        pos += static_cast<size_t> (n);
    }
    return y;
}

std::function<int()> fixedBlocks (int n)
{
    return [n] { return n; };
}

std::function<int()> randomBlocks (int maxBlock, uint32_t seed)
{
    // Copying a std::function copies its lambda, so the generator sits behind a shared pointer and
    // every copy draws from one sequence. A schedule used for several engines therefore carries on
    // where it stopped instead of starting again.
    auto rng = std::make_shared<std::mt19937> (seed);
    return [rng, maxBlock] { return std::uniform_int_distribution<int> (1, maxBlock) (*rng); };
}

std::vector<std::string> convThreadNames()
{
    std::vector<std::string> names;
    // Linux lists each thread of the process as a directory here, with its name in the file comm.
    // Names hold at most 15 characters, which "vorn-conv-12800" just fills; a longer one would not
    // come back whole.
    for (auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (entry.path() / "comm");
        std::string name;
        std::getline (comm, name);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test that leaves out the test's other threads.
        if (name.rfind ("vorn-conv-", 0) == 0)
            names.push_back (name);
    }
    // The order is that of text, not of numbers, so expected lists have to put 12800 before 2560
    // before 512.
    std::sort (names.begin(), names.end());
    return names;
}

// The threads' names as the system lists them; a joined thread can take a moment to leave the list.
bool threadNamesBecome (std::vector<std::string> const& expected)
{
    // Polls up to 200 times, 10 ms apart, so a wrong list takes about two seconds to be reported.
    for (int i = 0; i < 200; ++i)
    {
        if (convThreadNames() == expected)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

// One row of the layout table: what the engine is built with and the segments it has to report, in
// order.
struct SchemeCase
{
    int sampleRate;
    int length;
    int blockSize;
    std::vector<Segment> segments; // audio-thread segment first; fftSize/numPartitions 0 = not checked
};

// The segment that runs on the audio thread; its partition size is 64 in every row.
Segment at (int offset, int length, int fftSize, int numPartitions)
{
    return { 64, offset, length, fftSize, numPartitions, false };
}

// A segment computed by a background worker, with partition size P.
Segment bg (int P, int offset, int length, int fftSize, int numPartitions)
{
    return { P, offset, length, fftSize, numPartitions, true };
}
} // namespace

TEST (PartConvScheme, ReproducesTheReferenceTable)
{
    // Segments join without gaps, and each background one starts at twice its partition size. In
    // the first row the head takes taps 0 to 63, then 64 + 960 = 1024 = 2 * 512, 1024 + 4096 =
    // 5120 = 2 * 2560, 5120 + 20480 = 25600 = 2 * 12800, and 25600 + 70400 = 96000 is the whole
    // response. Partition counts round up: 70400 / 12800 = 5.5 gives 6.
    const std::vector<SchemeCase> cases {
        { 48000, 96000, 512, { at (64, 960, 128, 15), bg (512, 1024, 4096, 1024, 8), bg (2560, 5120, 20480, 5120, 8), bg (12800, 25600, 70400, 25600, 6) } },
        { 48000, 48000, 512, { at (64, 960, 128, 15), bg (512, 1024, 4096, 1024, 8), bg (2560, 5120, 42880, 5120, 17) } },
        { 44100, 96000, 512, { at (64, 960, 128, 15), bg (512, 1024, 4096, 1024, 8), bg (2560, 5120, 20480, 5120, 8), bg (12800, 25600, 70400, 25600, 6) } },
        { 44100, 2000, 512, { at (64, 960, 128, 15), bg (512, 1024, 976, 1024, 2) } },
        { 96000, 192000, 256, { at (64, 1984, 128, 31), bg (1024, 2048, 8192, 2048, 8), bg (5120, 10240, 40960, 10240, 8), bg (25600, 51200, 140800, 51200, 6) } },
        { 48000, 10000, 2048, { at (64, 4032, 128, 63), bg (2048, 4096, 5904, 4096, 3) } },
        { 48000, 1000, 512, { at (64, 936, 128, 15) } },
        { 48000, 65, 512, { at (64, 1, 128, 1) } },
        { 48000, 64, 512, {} },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.length << " taps, block " << c.blockSize);
        const auto ir = convtest::noise (static_cast<size_t> (c.length), 1);
        PartConv engine (c.blockSize, ir.data(), c.length, c.sampleRate);
        // The direct head takes the first 64 taps, or all of a shorter response, which is why the
        // 64-tap row expects no segment.
        EXPECT_EQ (engine.getNumFIRTaps(), std::min (64, c.length));

        const auto segments = engine.getSegments();
        // A different count has to stop the test here, because the loop indexes both lists with
        // the same i.
        ASSERT_EQ (segments.size(), c.segments.size());
        for (size_t i = 0; i < segments.size(); ++i)
        {
            SCOPED_TRACE (testing::Message() << "segment " << i);
            EXPECT_EQ (segments[i].partitionSize, c.segments[i].partitionSize);
            EXPECT_EQ (segments[i].offset, c.segments[i].offset);
            EXPECT_EQ (segments[i].length, c.segments[i].length);
            EXPECT_EQ (segments[i].fftSize, c.segments[i].fftSize);
            EXPECT_EQ (segments[i].numPartitions, c.segments[i].numPartitions);
            EXPECT_EQ (segments[i].background, c.segments[i].background);
        }
    }
}

TEST (PartConvScheme, FFTSizeIsTheNextRealTransformSize)
{
    // The result is the first valid size from 2 * P up, and never below 32. For P = 1000 that
    // means 2000 or more: 2016 = 32 * 63 contains a factor 7, so 2048 is next.
    const std::vector<std::pair<int, int>> cases {
        { 1, 32 }, { 16, 32 }, { 17, 64 }, { 64, 128 }, { 512, 1024 }, { 2560, 5120 },
        { 12800, 25600 }, { 1'250'000, 2'500'000 }, { 1000, 2048 }, { 25600, 51200 }, { 60, 128 },
    };
    for (auto [P, N] : cases)
        EXPECT_EQ (UniformPartConv::fftSizeFor (P), N) << "P = " << P;

    // Every size reported valid is one the FFT accepts, and 48 or 2 * 7 * 32 are not valid.
    for (int N = 32; N <= 8192; N += 32)
        if (UniformPartConv::isValidFFTSize (N))
        {
            // pffft returns null for a length it cannot handle, and each setup it does return has
            // to be destroyed.
            PFFFT_Setup* s = pffft_new_setup (N, PFFFT_REAL);
            EXPECT_NE (s, nullptr) << N;
            if (s != nullptr)
                pffft_destroy_setup (s);
        }
    EXPECT_FALSE (UniformPartConv::isValidFFTSize (48));
    EXPECT_FALSE (UniformPartConv::isValidFFTSize (448));
    EXPECT_TRUE (UniformPartConv::isValidFFTSize (96));
}

// With a unit impulse as input the output is the response itself, so sample t shows tap t alone
// and an error can be traced to the segment that holds it.
TEST (PartConvAccuracy, UnitImpulseReproducesTheResponseAcrossSegmentBoundaries)
{
    const int length = 30000;
    const auto ir = convtest::decayingNoise (length, 7, 8000.0);
    // Both kernels of the head and of the spectra products: 4-wide and, where the CPU has it, 8-wide.
    for (bool wide : { false, true })
    for (int block : { 1, 64, 512 })
    {
        SCOPED_TRACE (testing::Message() << "block " << block << ", wide kernels allowed " << wide);
        // The switches are set only around the construction and put back before the run, so the
        // test relies on the kernel being settled when the engine is built. Left off, they would
        // carry over into later tests.
        FIR::allowWideKernel (wide);
        FDL::allowWideKernel (wide);
        PartConv engine (block, ir.data(), length, 48000);
        FIR::allowWideKernel (true);
        FDL::allowWideKernel (true);
        // The 100 samples past the last tap show that the output returns to silence.
        std::vector<float> x (length + 100, 0.0f);
        x[0] = 1.0f;
        const auto y = run (engine, x, fixedBlocks (block));

        // These taps lie on both sides of 64, 1024, 5120 and 25600, where segments meet in the 48
        // kHz layouts for blocks of 512. Checking them one by one names the tap that fails; the
        // loop below covers the whole response but reports only the largest error.
        for (int t : { 0, 1, 62, 63, 64, 65, 1022, 1023, 1024, 1025, 5118, 5119, 5120, 5121, 25599, 25600, length - 1 })
            EXPECT_NEAR (y[static_cast<size_t> (t)], ir[static_cast<size_t> (t)], 1e-6f) << "tap " << t;
        double maxError = 0.0;
        for (int t = 0; t < length; ++t)
            maxError = std::max (maxError, std::abs (static_cast<double> (y[static_cast<size_t> (t)] - ir[static_cast<size_t> (t)])));
        EXPECT_LT (maxError, 1e-6);
        for (size_t t = length; t < y.size(); ++t)
            EXPECT_NEAR (y[t], 0.0f, 1e-6f);
    }
}

TEST (PartConvAccuracy, WhiteNoiseMatchesDoublePrecisionConvolution)
{
    struct BlockCase
    {
        // The largest block the engine is built for; blocks may hand out smaller ones but never
        // larger.
        int blockSize;
        std::function<int()> blocks;
        const char* name;
    };
    const std::vector<BlockCase> blockCases {
        { 1, fixedBlocks (1), "1" },
        { 37, fixedBlocks (37), "37" },
        { 64, fixedBlocks (64), "64" },
        { 128, fixedBlocks (128), "128" },
        { 512, fixedBlocks (512), "512" },
        { 2048, fixedBlocks (2048), "2048" },
        { 512, randomBlocks (512, 3), "changing 1..512" },
        { 2048, randomBlocks (2048, 4), "changing 1..2048" },
    };

    for (double seconds : { 0.5, 2.0, 10.0 })
    {
        const auto irLength = static_cast<size_t> (seconds * 48000.0);
        // The decay time is 0.3 of the length, so the last taps still have about exp (-3.3), or 4
        // percent, of the starting level and a wrong late segment shows in the error.
        const auto ir = convtest::decayingNoise (irLength, 11, 0.3 * static_cast<double> (irLength));
        // The signal covers the whole response, so every segment contributes.
        const size_t signalLength = convtest::underSanitizer ? std::min<size_t> (irLength + 4800, 120000) : irLength + 4800;
        // The 10 s response has 480000 taps and gets 484800 samples of signal, or 120000 in a
        // sanitizer build.
        const auto x = convtest::noise (signalLength, 5);
        // The reference depends only on the signal and the response, so it is computed once per
        // length and serves every block schedule.
        const auto reference = convtest::convolve (x, ir);

        for (auto const& c : blockCases)
        {
            // Blocks of one sample cost a process call per sample, 100800 of them for the 2 s
            // response, so a sanitizer build keeps them for the shortest response only.
            if (convtest::underSanitizer && c.blockSize == 1 && seconds > 0.5)
                continue;
            SCOPED_TRACE (testing::Message() << seconds << " s response, blocks " << c.name);
            // Each schedule needs a new engine, since a used one still holds the tail of the
            // previous run.
            PartConv engine (c.blockSize, ir.data(), static_cast<int> (irLength), 48000);
            const auto y = run (engine, x, c.blocks);
            EXPECT_LT (convtest::relativeRMSError (y, reference), 1e-5);
        }
    }
}

TEST (PartConvAccuracy, LongHostBlocksGiveTheSamplesOfBlocksOf64)
{
    // One engine per schedule, all built for the same largest block, so all share one scheme:
    // every segment must give the same samples whatever the host block, bit for bit.
    struct ScheduleCase
    {
        std::function<int()> blocks;
        const char* name;
    };
    const std::vector<ScheduleCase> schedules {
        { fixedBlocks (512), "512" },
        { fixedBlocks (500), "500" },
        { fixedBlocks (192), "192" },
        { fixedBlocks (1), "1" },
        { randomBlocks (512, 9), "changing 1..512" },
    };
    // At this block size 1000 taps need only the head and the audio-thread segment, while 24000
    // taps also bring in background workers.
    for (int irLength : { 1000, 24000 })
    {
        const auto ir = convtest::decayingNoise (static_cast<size_t> (irLength), 13, 0.3 * irLength);
        const auto x = convtest::noise (static_cast<size_t> (irLength) + 6000, 17);
        // Built for 512 like the others although it is fed 64 at a time: the constructor's block
        // size shapes the layout, and another layout would round differently.
        PartConv reference (512, ir.data(), irLength, 48000);
        const auto expected = run (reference, x, fixedBlocks (64));
        for (auto const& c : schedules)
        {
            SCOPED_TRACE (testing::Message() << irLength << " taps, blocks " << c.name);
            PartConv engine (512, ir.data(), irLength, 48000);
            const auto y = run (engine, x, c.blocks);
            // Counts the equal samples from the start, with no tolerance. Only a full match
            // reaches y.size(); otherwise the failure message shows the index of the first sample
            // that differs.
            size_t firstDifference = 0;
            while (firstDifference < y.size() && y[firstDifference] == expected[firstDifference])
                ++firstDifference;
            EXPECT_EQ (firstDifference, y.size());
        }
    }
}

TEST (PartConvEdgeCases, ShortResponsesUseTheDirectHeadOnly)
{
    const auto x = convtest::noise (3000, 21);
    // Both head kernels: the 4-wide aligned one and, where the CPU has it, the 8-wide one.
    for (bool wide : { false, true })
    for (int taps = 0; taps <= 65; ++taps)
    {
        SCOPED_TRACE (testing::Message() << taps << " taps, wide kernel allowed " << wide);
        FIR::allowWideKernel (wide);
        const auto ir = convtest::noise (static_cast<size_t> (taps), static_cast<uint32_t> (100 + taps));
        // Compared with the list from before the construction, so the check is only that this
        // engine adds no thread.
        const auto threadsBefore = PartConv::getThreadPartitionSizes();
        PartConv engine (128, ir.data(), taps, 48000);
        // 65 is the first length that needs a segment: 64 taps fill the head and one is left over.
        EXPECT_EQ (engine.getAudioThreadSegment() != nullptr, taps == 65);
        EXPECT_TRUE (engine.getWorkers().empty());
        EXPECT_EQ (PartConv::getThreadPartitionSizes(), threadsBefore);

        const auto y = run (engine, x, randomBlocks (128, static_cast<uint32_t> (taps)));
        const auto reference = convtest::convolve (x, ir);
        // An absolute error is used because the response with 0 taps has an all-zero reference,
        // which leaves nothing to measure against.
        double maxError = 0.0;
        for (size_t t = 0; t < x.size(); ++t)
            maxError = std::max (maxError, std::abs (static_cast<double> (y[t]) - reference[t]));
        EXPECT_LT (maxError, 2e-6);
    }
    // The switch is static, so the last value set in the loop is replaced by an explicit one for
    // later tests.
    FIR::allowWideKernel (true);
}

TEST (PartConvEdgeCases, AccumulateAddsAndOverwriteReplaces)
{
    const auto ir = convtest::noise (3000, 2);
    const auto x = convtest::noise (512, 3);
    // Two engines, because each process call moves an engine's history on; a second call on the
    // same one would convolve a later block.
    PartConv a (512, ir.data(), 3000, 48000);
    PartConv b (512, ir.data(), 3000, 48000);

    // The starting values tell the modes apart: a trace of 123 in the first buffer would mean it
    // was added to, and a missing 0.5 in the second that it was overwritten.
    std::vector<float> replaced (512, 123.0f), added (512, 0.5f);
    a.process (x.data(), replaced.data(), 512, false);
    b.process (x.data(), added.data(), 512, true);
    for (size_t i = 0; i < 512; ++i)
        EXPECT_NEAR (added[i], replaced[i] + 0.5f, 1e-5f) << i;

    // Comparing the two engines alone would pass if both were wrong in the same way, so one is
    // also held against the reference.
    const auto reference = convtest::convolve (x, ir);
    EXPECT_LT (convtest::relativeRMSError (replaced, reference), 1e-6);
}

TEST (PartConvEdgeCases, TooLongBlockIsRefusedWithAMessage)
{
    const auto ir = convtest::noise (20000, 9);
    PartConv engine (256, ir.data(), 20000, 48000);
    const auto x = convtest::noise (257, 10);

    // The value 42 marks untouched samples: a refused block must not write to the output, not even
    // zeros.
    std::vector<float> out (257, 42.0f);
    testing::internal::CaptureStderr();
    engine.process (x.data(), out.data(), 257, false);
    // The text is compared exactly, newline included, so rewording the message in the engine fails
    // here.
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "ERROR: numSamples > blockSize_\n");
    for (float v : out)
        EXPECT_EQ (v, 42.0f);

    // The refused block left no trace: a full-size block still convolves from silence.
    testing::internal::CaptureStderr();
    // 256 is the largest size allowed and must pass without a message. It leaves out[256] alone,
    // which is why the comparison below takes only the first 256 samples.
    engine.process (x.data(), out.data(), 256, false);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    const auto reference = convtest::convolve (std::vector<float> (x.begin(), x.begin() + 256), ir);
    EXPECT_LT (convtest::relativeRMSError (std::vector<float> (out.begin(), out.begin() + 256), reference), 1e-6);
}

TEST (PartConvConcurrency, ThreadsAreSharedAndJoinedWithTheirLastWorker)
{
    // The list covers the whole process, so this holds only if the engines of earlier tests have
    // been destroyed.
    ASSERT_TRUE (PartConv::getThreadPartitionSizes().empty());
    const auto longIR = convtest::noise (96000, 1);
    const auto shortIR = convtest::noise (48000, 2);

    // 96000 taps need background partitions of 512, 2560 and 12800, and 48000 taps only the first
    // two, so the engines have two sizes in common.
    auto a = std::make_unique<PartConv> (512, longIR.data(), 96000, 48000);
    auto b = std::make_unique<PartConv> (512, shortIR.data(), 48000, 48000);
    EXPECT_EQ (PartConv::getThreadPartitionSizes(), (std::vector<int> { 512, 2560, 12800 }));
    // Equal pointers show that workers with the same partition size run on one thread instead of
    // one per engine.
    EXPECT_EQ (a->getWorkers()[0]->getThread(), b->getWorkers()[0]->getThread());
    EXPECT_EQ (a->getWorkers()[1]->getThread(), b->getWorkers()[1]->getThread());
    EXPECT_TRUE (threadNamesBecome ({ "vorn-conv-12800", "vorn-conv-2560", "vorn-conv-512" }));

    // Both keep running while they share.
    const auto x = convtest::noise (20000, 3);
    const auto yb = run (*b, x, fixedBlocks (512));
    EXPECT_LT (convtest::relativeRMSError (yb, convtest::convolve (x, shortIR)), 1e-5);

    // Only the 12800 thread loses its last worker here; the other two still serve the second
    // engine.
    a.reset();
    EXPECT_EQ (PartConv::getThreadPartitionSizes(), (std::vector<int> { 512, 2560 }));
    EXPECT_TRUE (threadNamesBecome ({ "vorn-conv-2560", "vorn-conv-512" }));

    // The survivor still runs on the shared threads.
    PartConv fresh (512, shortIR.data(), 48000, 48000);
    // A new engine starts from silence, as the reference assumes, while b still carries the tail
    // of its earlier run.
    const auto y = run (fresh, x, fixedBlocks (512));
    EXPECT_LT (convtest::relativeRMSError (y, convtest::convolve (x, shortIR)), 1e-5);

    // The new engine still has workers of both sizes, so removing b ends no thread.
    b.reset();
    EXPECT_EQ (PartConv::getThreadPartitionSizes(), (std::vector<int> { 512, 2560 }));
}

TEST (PartConvConcurrency, LastEngineGoneLeavesNoThread)
{
    {
        // The inner scope destroys the engine before the checks that follow it.
        const auto ir = convtest::noise (48000, 1);
        PartConv engine (512, ir.data(), 48000, 48000);
        EXPECT_TRUE (threadNamesBecome ({ "vorn-conv-2560", "vorn-conv-512" }));
    }
    EXPECT_TRUE (PartConv::getThreadPartitionSizes().empty());
    EXPECT_TRUE (threadNamesBecome ({}));
}

TEST (PartConvConcurrency, ClearDuringPlaybackKeepsSegmentsInStep)
{
    const int length = 40000;
    const auto ir = convtest::decayingNoise (length, 31, 15000.0);
    const auto x = convtest::noise (90000, 32);
    // The hook compares for equality with a block start, so the position is rounded down to a
    // multiple of 100; otherwise the clear would never happen. 30000 is no multiple of 64, so the
    // clear falls 48 samples into a 64-sample partition.
    const size_t clearAt = 30000 - 30000 % 100;

    PartConv engine (100, ir.data(), length, 48000);
    // The hook runs between two process calls on the same thread, so the clear never overlaps a
    // call to process.
    const auto y = run (engine, x, fixedBlocks (100), [&] (size_t pos) {
        if (pos == clearAt)
            engine.clearAllBuffers();
    });

    // After the clear the engine behaves as if it had heard nothing before.
    std::vector<float> after (x.begin() + static_cast<std::ptrdiff_t> (clearAt), x.end());
    // The reference starts at the clear, so any sample of the earlier signal left in a segment, or
    // a segment out of step with the others, shows up as error.
    const auto reference = convtest::convolve (after, ir);
    std::vector<float> yAfter (y.begin() + static_cast<std::ptrdiff_t> (clearAt), y.end());
    EXPECT_LT (convtest::relativeRMSError (yAfter, reference), 1e-5);
}

TEST (PartConvConcurrency, SlowedWorkerDelaysButNeverStallsTheAudioThread)
{
    const int length = 20000;
    const auto ir = convtest::decayingNoise (length, 41, 5000.0);
    const auto x = convtest::noise (40000, 42);
    PartConv engine (256, ir.data(), length, 48000);
    auto& worker = *engine.getWorkers().front();

    std::vector<float> y;
    // The audio side runs in its own thread so that this one can put a time limit on it.
    auto audio = std::async (std::launch::async, [&] {
        y = run (engine, x, fixedBlocks (256), [&] (size_t pos) {
            // 5120 = 20 * 256 is a block start, so the stall happens exactly once.
            if (pos == 5120)
            {
                // A worker stalled for 50 ms: the audio thread waits in its pop until it is back.
                std::thread staller ([&] {
                    // Holding the worker's mutex keeps out whatever else needs it for the 50 ms.
                    std::lock_guard<std::mutex> lock (worker.getMutex());
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
                });
                staller.detach();
                // Gives the new thread time to take the mutex before the next block is processed.
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    });
    // y is written by the other thread and may only be read once the future is ready.
    ASSERT_EQ (audio.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    // A stall may cost time but no samples: the output has to match as if nothing had happened.
    EXPECT_LT (convtest::relativeRMSError (y, convtest::convolve (x, ir)), 1e-5);
}

TEST (PartConvConcurrency, LostWakeUpNeverLeavesTheAudioThreadWaiting)
{
    // A worker fed without any wake-up (as if every notification fell between the thread's test
    // and its wait): a pop that needs its output still returns.
    const int P = 512;
    // The worker is given a plain pointer to this thread, so the thread has to outlive it.
    auto thread = std::make_unique<StaticConvThread> (P);
    const auto ir = convtest::noise (4 * P, 51);
    // The segment has 4 * P = 2048 taps and starts at 2 * P = 1024, which is the delay its output
    // shows.
    auto worker = std::make_shared<FDLWorker> (P, ir.data(), 4 * P, 2 * P, thread.get());
    thread->assignFDLWorker (worker);
    // Let the thread adopt its list and go to sleep.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));

    const auto x = convtest::noise (8 * P, 52);
    std::vector<float> y (x.size());
    auto audio = std::async (std::launch::async, [&] {
        for (size_t pos = 0; pos < x.size(); pos += P)
        {
            // Push and pop alternate block by block without a call to wake here, so a pop has to
            // get its output without help from this loop.
            worker->pushSamples (x.data() + pos, P);
            worker->popSamples (y.data() + pos, P, false, 1.0f);
        }
    });
    if (audio.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the audio thread is still waiting for the worker";
        // Rescue it so the test can end.
        while (audio.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
            thread->wake();
    }

    // The output is the segment's convolution delayed by its offset.
    auto reference = convtest::convolve (x, ir);
    // The 1024 zeros make the reference longer than y; relativeRMSError compares only as far as
    // the shorter of the two.
    reference.insert (reference.begin(), 2 * P, 0.0);
    EXPECT_LT (convtest::relativeRMSError (y, reference), 1e-5);

    // The order matters: the worker is stopped and this reference to it dropped before the thread
    // it points to is destroyed.
    worker->stop();
    worker.reset();
    thread.reset();
}
