/*
 * Feeds tones and clicks through TimeStretcher and measures frame size, pitch, level, spacing,
 * latency and the number of samples written. The helper stretch configures a stretcher, sets its
 * transpose factor and then calls process block by block. No stretch factor is ever set on the
 * stretcher: it is the ratio of output count to input count in those calls. rms and envelopePeaks
 * turn the output into numbers, and since sound comes out one frame late, the tone measurements
 * start well after the beginning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "graph/nodes/SampleSeqNode.h"
#include "graph/nodes/TimeStretcher.h"
#include "support/AllocationCounter.h"
#include "BufferNodeRig.h"
#include "ToneMeasures.h"

namespace
{
using Signal = std::vector<float>;
constexpr double sampleRate = 48000.0;
constexpr int blockLength = 5760; // 0.12 s at 48 kHz
// A quarter of blockLength.
constexpr int interval = 1440;    // 0.03 s

// Feeds the input through a mono stretcher in blocks of outBlock output samples, each taking
// outBlock / stretch input samples (with the carry the sequencers use).
Signal stretch (Signal const& input, double stretchFactor, float transpose, std::size_t outputLength, int outBlock = 512)
{
    // A new stretcher for each call, so no sound from an earlier case leaks into the next.
    elem::TimeStretcher stretcher;
    stretcher.configure (1, blockLength, interval);
    stretcher.setTransposeFactor (transpose);
    Signal output (outputLength, 0.0f);
    std::size_t taken = 0;
    double carry = 0;

    // Only whole blocks are rendered, and what is left at the end stays zero: 96000 samples hold
    // 187 blocks of 512, which leaves 256 zeros.
    for (std::size_t done = 0; done + std::size_t (outBlock) <= outputLength; done += std::size_t (outBlock))
    {
        // At stretch 1.5 a block of 512 needs 341.33 input samples: 341 are taken and 0.33 goes
        // into carry. When carry reaches 1, a block takes 342, so the input does not fall behind
        // the output over time.
        auto const x = double (outBlock) / stretchFactor;
        auto k = static_cast<std::size_t> (x);
        carry += x - double (k);
        if (carry >= 1.0)
            carry -= 1.0, ++k;

        // Starts as zeros, so once the input has run out the stretcher is still given k samples,
        // now of silence.
        Signal chunk (k, 0.0f);
        for (std::size_t i = 0; i < k && taken + i < input.size(); ++i)
            chunk[i] = input[taken + i];
        taken += k;

        float const* in[] { chunk.data() };
        float* out[] { output.data() + done };
        stretcher.process (in, int (k), out, outBlock);
    }

    return output;
}

// Covers from up to but not including to. to must be greater than from, because the sum is divided
// by their difference, and no greater than the signal's length.
double rms (Signal const& s, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double (s[i]) * s[i];
    return std::sqrt (sum / double (to - from));
}

TEST (TimeStretcher, FrameSizesAreOnesTheFftTakes)
{
    EXPECT_EQ (elem::TimeStretcher::frameSizeFor (5760), 5760); // 48 kHz
    // 5292 is 0.12 s at 44.1 kHz and is rounded up to a larger size; 5760 above is kept as it is.
    EXPECT_EQ (elem::TimeStretcher::frameSizeFor (5292), 5760); // 44.1 kHz
    EXPECT_EQ (elem::TimeStretcher::frameSizeFor (11520), 11520);
    EXPECT_EQ (elem::TimeStretcher::frameSizeFor (1), 32);

    // The stretching sequencers make one at any sample rate.
    for (double rate : { 1.0, 8.0, 22050.0, 384000.0 })
    {
        // At very low rates a length given in seconds can come to less than one sample, so the
        // frame size and the interval both need a lower limit.
        elem::SampleSeqNode<float, true> node (1, rate, 64);
        auto const& made = node.getStretchStage().getStretcher();
        EXPECT_GE (made.getFrameSize(), 32) << rate;
        EXPECT_GE (made.getInterval(), 1) << rate;
    }

    elem::TimeStretcher s;
    EXPECT_THROW (s.configure (0, 5760, 1440), std::invalid_argument);
    // The same object is configured after the refused call, so a throw must leave it usable. Only
    // the frame is rounded up, the interval stays 1323, and the latency follows the rounded frame,
    // not the 5292 asked for.
    s.configure (2, 5292, 1323);
    EXPECT_EQ (s.getFrameSize(), 5760);
    EXPECT_EQ (s.getInterval(), 1323);
    EXPECT_EQ (s.getLatencySamples(), 5760);
}

TEST (TimeStretcher, ShiftsASineByTheTransposeFactor)
{
    struct Case
    {
        double frequency;
        double semitones;
        double stretchFactor;
    };

    // Pitch and duration must not affect each other: 440 Hz raised by 12 semitones has to give 880
    // Hz at stretch 1 and at stretch 2 alike.
    Case const cases[] { { 440, 12, 1 }, { 440, -12, 1 }, { 440, 7, 1 }, { 1000, 0, 1 }, { 440, 12, 2 }, { 300, 5, 0.5 }, { 2500, -5, 1.5 } };

    for (auto const& c : cases)
    {
        auto const transpose = static_cast<float> (std::pow (2.0, c.semitones / 12.0));
        // Stretch 0.5 uses the most input, 4 s for 2 s of output, so the 5 s sine does not run out
        // in any case.
        auto const out = stretch (vorn::test::sine (c.frequency, 5 * 48000, sampleRate), c.stretchFactor, transpose, 2 * 48000);
        auto const expected = c.frequency * transpose;
        // Sample 20000 lies well past the latency of 5760, so neither the silent start nor the
        // onset is measured.
        auto const got = vorn::test::measuredFrequency (out, 20000, 96000, sampleRate);
        // The tolerance is half a percent, while one semitone is about 6 percent, so a wrong shift
        // cannot pass.
        EXPECT_NEAR (got / expected, 1.0, 0.005) << c.frequency << " Hz shifted " << c.semitones << " at stretch " << c.stretchFactor << ": " << got;
        EXPECT_NEAR (rms (out, 20000, 96000), 0.5 / std::sqrt (2.0), 0.1) << "level, " << c.semitones;
    }
}

// Samples at which a smoothed envelope of s has its maxima, at least minGap apart.
std::vector<std::size_t> envelopePeaks (Signal const& s, std::size_t minGap)
{
    Signal env (s.size(), 0.0f);
    float e = 0;
    // Jumps up with the signal and decays by 0.999 per sample, to about 37 percent after 1000
    // samples, which bridges the zero crossings between the swings of a smeared click.
    for (std::size_t i = 0; i < s.size(); ++i)
        env[i] = e = std::max (std::abs (s[i]), e * 0.999f);
    // symmetric smoothing: run back over it too
    for (std::size_t i = s.size() - 1; i-- > 0;)
        env[i] = std::max (env[i], env[i + 1] * 0.999f);

    std::vector<std::size_t> peaks;
    for (std::size_t i = 1; i + 1 < s.size(); ++i)
    {
        // The threshold keeps faint ripples from counting as peaks.
        bool isMax = env[i] > 0.05f;
        // Compares with half of minGap on both sides, with the start held at 0 because the index
        // is unsigned. An equal value is allowed only at or after i, so a flat top yields one
        // peak, at its first sample.
        for (std::size_t j = i > minGap / 2 ? i - minGap / 2 : 0; isMax && j < std::min (s.size(), i + minGap / 2); ++j)
            isMax = env[j] < env[i] || (env[j] == env[i] && j >= i);
        if (isMax)
            peaks.push_back (i);
    }
    return peaks;
}

TEST (TimeStretcher, StretchTwoDoublesTheSpacingOfAClickTrain)
{
    constexpr std::size_t spacing = 9600; // 0.2 s
    Signal clicks (20 * spacing, 0.0f);
    for (std::size_t i = spacing; i < clicks.size(); i += spacing)
        clicks[i] = 1.0f;

    // 192000 output samples at stretch 2 take 96000 input samples, so the clicks from 9600 to
    // 86400 are fed in and the later ones are not.
    auto const out = stretch (clicks, 2.0, 1.0f, 10 * spacing * 2);
    auto const peaks = envelopePeaks (out, spacing);
    // The lines below read peaks[1] and divide by peaks.size() - 2, so they depend on this check
    // stopping the test.
    ASSERT_GE (peaks.size(), 5u);

    // On average twice the spacing; each smeared click peaks within one interval of its place.
    auto const mean = double (peaks.back() - peaks[1]) / double (peaks.size() - 2);
    // The first peak is left out, so nine peaks would give seven gaps. The average may be off by
    // 96 samples, less than the single clicks may be.
    EXPECT_NEAR (mean, 2.0 * spacing, 0.01 * spacing);
    for (std::size_t k = 2; k < peaks.size(); ++k)
        EXPECT_NEAR (double (peaks[k] - peaks[1]), double (k - 1) * 2.0 * spacing, interval) << k;
}

TEST (TimeStretcher, LatencyIsTheFrameSize)
{
    // A click at stretch 1 comes out one frame later.
    Signal click (96000, 0.0f);
    click[10000] = 1.0f;
    auto const out = stretch (click, 1.0, 1.0f, 96000);
    // The wide gap asks for a peak that is the highest within 10000 samples on either side, so the
    // ripples of one smeared click do not count separately.
    auto const peaks = envelopePeaks (out, 20000);
    ASSERT_EQ (peaks.size(), 1u);
    auto const measured = double (peaks[0]) - 10000.0;
    std::printf ("stretcher latency: %.0f samples measured, %d stated (%.1f ms at 48 kHz)\n", measured, blockLength, 1000.0 * blockLength / sampleRate);
    // Five percent of the frame is 288 samples, which allows for the click being smeared.
    EXPECT_NEAR (measured, blockLength, 0.05 * blockLength);
}

TEST (TimeStretcher, WritesExactlyTheOutputCountWithoutAllocating)
{
    elem::TimeStretcher stretcher;
    stretcher.configure (2, blockLength, interval);
    auto const input = vorn::test::sine (440, 40000, sampleRate);
    // 3000 is the largest output count among the calls, and the 40000 input samples cover the
    // largest input count, 30000.
    Signal left (3000, 777.0f), right (3000, 777.0f);
    float const* in[] { input.data(), input.data() };

    struct Call
    {
        int inputCount, outputCount;
        bool second;
    };

    // One stretcher takes these in sequence: equal counts, no input, more input than output, far
    // more input than a frame for 17 samples, far more output than input, and no output at all.
    Call const calls[] { { 512, 512, true }, { 0, 512, true }, { 2048, 512, true }, { 30000, 17, true }, { 5, 3000, false }, { 1, 0, true } };

    for (auto const& c : calls)
    {
        std::fill (left.begin(), left.end(), 777.0f);
        std::fill (right.begin(), right.end(), 777.0f);
        // A null pointer stands for a missing second output, although the stretcher is configured
        // for two channels.
        float* out[] { left.data(), c.second ? right.data() : nullptr };

        vorn::test::ScopedAllocationCounter counter;
        stretcher.process (in, c.inputCount, out, c.outputCount);
        EXPECT_EQ (counter.total(), 0u);

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            auto const written = int (i) < c.outputCount;
            // The marker must be gone below outputCount and intact from there on, which catches
            // both a gap and an overrun.
            EXPECT_EQ (left[i] != 777.0f, written) << c.inputCount << "/" << c.outputCount << " at " << i;
            EXPECT_EQ (right[i] != 777.0f, written && c.second) << c.inputCount << "/" << c.outputCount << " at " << i;
            if (written)
            {
                // NaN also differs from 777 and would pass the check above, so finiteness is
                // tested separately.
                ASSERT_TRUE (std::isfinite (left[i]));
            }
        }
    }
}
} // namespace
