#include "nodes/dsp/DelayLine.h"
#include "nodes/dsp/EnvFollower.h"
#include "nodes/dsp/FastMath.h"
#include "nodes/dsp/LFQ.h"
#include "nodes/dsp/SyncUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
std::vector<float> ramp (int n, float start = 1.0f)
{
    std::vector<float> v (static_cast<size_t> (n));
    std::iota (v.begin(), v.end(), start);
    return v;
}

HostTransportInfo transport (double bpm, int numerator, int denominator)
{
    HostTransportInfo t;
    t.bpm = bpm;
    t.timeSigNumerator = numerator;
    t.timeSigDenominator = denominator;
    return t;
}
} // namespace

TEST (LFQ, SizeIsThePowerOfTwoAboveTheCapacity)
{
    struct Case { int capacity; int32_t size; };
    for (auto c : { Case { 48000, 65536 }, Case { 65536, 131072 }, Case { 1, 2 }, Case { 0, 1 }, Case { -5, 1 },
                    Case { 511, 512 }, Case { 512, 1024 } })
    {
        LFQ q (c.capacity);
        EXPECT_EQ (q.getSize(), c.size) << c.capacity;
        EXPECT_EQ (q.numReady(), 0);
        EXPECT_EQ (q.numFree(), c.size - 1);
    }
}

TEST (LFQ, HoldsAtMostSizeMinusOne)
{
    LFQ q (48000);
    const auto block = ramp (65535);
    EXPECT_TRUE (q.push (block.data(), 65535));
    EXPECT_EQ (q.numReady(), 65535);
    EXPECT_EQ (q.numFree(), 0);
    const float one = 1.0f;
    EXPECT_FALSE (q.push (&one, 1)) << "a full queue takes nothing";
    EXPECT_EQ (q.numReady(), 65535);
}

TEST (LFQ, PushAndPopAcrossTheEndOfTheRingKeepOrder)
{
    LFQ q (7); // size 8
    std::vector<float> sink (8);
    const auto first = ramp (6);
    ASSERT_TRUE (q.push (first.data(), 6));
    ASSERT_TRUE (q.pop (sink.data(), 6)); // both indices now at 6

    const auto second = ramp (5, 100.0f); // crosses the end: 2 at the end, 3 from 0
    ASSERT_TRUE (q.push (second.data(), 5));
    EXPECT_EQ (q.numReady(), 5);
    std::vector<float> out (5);
    ASSERT_TRUE (q.pop (out.data(), 5));
    EXPECT_EQ (out, second);
    EXPECT_EQ (q.numReady(), 0);
}

TEST (LFQ, PopScalesAndAccumulates)
{
    LFQ q (15);
    const std::vector<float> in { 2.0f, -4.0f, 8.0f };

    std::vector<float> copy (3, 99.0f);
    q.push (in.data(), 3);
    q.pop (copy.data(), 3, false, 1.0f);
    EXPECT_EQ (copy, in);

    std::vector<float> acc { 1.0f, 1.0f, 1.0f };
    q.push (in.data(), 3);
    q.pop (acc.data(), 3, true, 0.5f);
    EXPECT_EQ (acc, (std::vector<float> { 2.0f, -1.0f, 5.0f }));

    std::vector<float> scaled (3);
    q.pushValue (3.0f, 3);
    q.pop (scaled.data(), 3, false, 0.5f);
    EXPECT_EQ (scaled, (std::vector<float> { 1.5f, 1.5f, 1.5f }));
}

TEST (LFQ, CountsOutsideTheContractCopyNothing)
{
    LFQ q (7);
    const auto block = ramp (8);
    std::vector<float> out (8, -1.0f);
    EXPECT_FALSE (q.push (block.data(), 0));
    EXPECT_FALSE (q.push (block.data(), 8)) << "more than numFree";
    EXPECT_FALSE (q.pushValue (1.0f, -1));
    EXPECT_FALSE (q.pop (out.data(), 1)) << "nothing waiting";
    q.push (block.data(), 3);
    EXPECT_FALSE (q.pop (out.data(), 4));
    EXPECT_EQ (out[0], -1.0f);
    EXPECT_EQ (q.numReady(), 3);
}

// One producer and one consumer thread with block sizes that keep crossing the end of the ring:
// every sample arrives once, in order.
TEST (LFQConcurrency, ProducerAndConsumerThreadsKeepOrder)
{
    LFQ q (1000);
    constexpr int total = 200000;

    std::thread producer ([&] {
        std::vector<float> block (300);
        int next = 0;
        int n = 1;
        while (next < total)
        {
            n = n % 300 + 1;
            const int count = std::min (n, total - next);
            if (q.numFree() < count)
            {
                std::this_thread::yield();
                continue;
            }
            for (int k = 0; k < count; ++k)
                block[static_cast<size_t> (k)] = static_cast<float> (next + k);
            ASSERT_TRUE (q.push (block.data(), count));
            next += count;
        }
    });

    std::vector<float> block (257);
    int expected = 0;
    int n = 7;
    while (expected < total)
    {
        n = n % 257 + 1;
        const int count = std::min (n, q.numReady());
        if (count == 0)
        {
            std::this_thread::yield();
            continue;
        }
        ASSERT_TRUE (q.pop (block.data(), count));
        for (int k = 0; k < count; ++k)
            ASSERT_EQ (block[static_cast<size_t> (k)], static_cast<float> (expected + k));
        expected += count;
    }
    producer.join();
    EXPECT_EQ (q.numReady(), 0);
}

TEST (DelayLine, SizeIsThePowerOfTwoAtOrAboveTheCapacity)
{
    struct Case { int capacity; int32_t size; };
    for (auto c : { Case { 98304, 131072 }, Case { 131072, 131072 }, Case { 1000, 1024 }, Case { 1, 1 },
                    Case { 0, 1 }, Case { -3, 1 } })
    {
        DelayLine d (c.capacity);
        EXPECT_EQ (d.getSize(), c.size) << c.capacity;
        EXPECT_EQ (d.read (0.0f), 0.0f) << "zero-filled";
    }
}

TEST (DelayLine, TickWritesBeforeItReads)
{
    struct Case { float delay; float expected; };
    // Ticks of 1, 2, 3, 4 from index 0; the value returned by the last tick.
    for (auto c : { Case { 0.0f, 4.0f }, Case { 1.0f, 3.0f }, Case { 0.5f, 3.5f }, Case { 2.25f, 1.75f },
                    Case { 3.0f, 1.0f }, Case { 4.0f, 0.0f } })
    {
        DelayLine d (16);
        float y = 0.0f;
        for (float x : { 1.0f, 2.0f, 3.0f, 4.0f })
            y = d.tick (x, c.delay);
        EXPECT_FLOAT_EQ (y, c.expected) << "delay " << c.delay;
    }
}

TEST (DelayLine, ReadBeforeIndexZeroWrapsToTheEnd)
{
    DelayLine d (8);
    for (int i = 0; i < 8; ++i)
        d.tick (static_cast<float> (i + 1), 0.0f); // 1..8; both indices back at 0
    EXPECT_EQ (d.getReadIndex(), 0);
    EXPECT_FLOAT_EQ (d.read (1.0f), 8.0f);
    EXPECT_FLOAT_EQ (d.read (1.5f), 7.5f);
    // A read-first comb with a delay below one sample reaches back the whole ring for its second point.
    EXPECT_FLOAT_EQ (d.read (0.5f), 0.5f * (1.0f + 8.0f));
}

TEST (DelayLine, OutOfRangeDelaysReadTheNearestSampleTheRingHolds)
{
    // After ticks of 1 .. 12 into a ring of 8 the line holds 5 .. 12, and the indices point at the
    // 5, the oldest sample. A read-first reader reads it at delays 0 and 8 (the longest, since
    // the next write replaces it); tick writes 13 there first, so its longest delay is 7, giving 6.
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float delay; float read; float tick; };
    for (auto c : { Case { 1.0f, 12.0f, 12.0f }, Case { -1.0e9f, 5.0f, 13.0f }, Case { nan, 5.0f, 13.0f },
                    Case { 7.0f, 6.0f, 6.0f }, Case { 7.5f, 5.5f, 6.0f }, Case { 8.0f, 5.0f, 6.0f },
                    Case { 1.0e9f, 5.0f, 6.0f }, Case { inf, 5.0f, 6.0f } })
    {
        DelayLine d (8);
        for (int i = 1; i <= 12; ++i)
            d.tick (static_cast<float> (i), 0.0f);
        EXPECT_FLOAT_EQ (d.read (c.delay), c.read) << "read, delay " << c.delay;
        EXPECT_FLOAT_EQ (d.tick (13.0f, c.delay), c.tick) << "tick, delay " << c.delay;
    }
}

TEST (DelayLine, NewestSamplesAndQueueTransferWrap)
{
    LFQ q (7);
    DelayLine d (8);
    std::vector<float> newest (5);

    const auto a = ramp (6);
    q.push (a.data(), 6);
    d.pushSamplesFromLFQ (&q);
    EXPECT_EQ (d.getWriteIndex(), 6);
    EXPECT_EQ (d.getReadIndex(), 0) << "only the write index moves";

    const auto b = ramp (5, 10.0f); // 2 at the end, 3 from index 0
    q.push (b.data(), 5);
    d.pushSamplesFromLFQ (&q);
    EXPECT_EQ (q.numReady(), 0);
    EXPECT_EQ (d.getWriteIndex(), 3);
    d.copyNewest (newest.data(), 5);
    EXPECT_EQ (newest, b);

    d.pushSamplesFromLFQ (&q); // empty queue: nothing happens
    EXPECT_EQ (d.getWriteIndex(), 3);
}

TEST (SyncUtils, DivisionLengthsAt120BpmInFourFour)
{
    const auto host = transport (120.0, 4, 4);
    struct Case { int index; float samples; };
    for (auto c : { Case { 13, 24000.0f }, Case { 0, 1000.0f }, Case { 2, 2250.0f }, Case { 18, 96000.0f },
                    Case { 1, 1500.0f }, Case { -1, 1500.0f }, Case { 9, 8000.0f }, Case { 10, 12000.0f },
                    Case { 17, 72000.0f }, Case { 19, 192000.0f }, Case { 22, 1536000.0f } })
        EXPECT_FLOAT_EQ (syncDivisionLength (c.index, &host, 48000.0f), c.samples) << "index " << c.index;
}

TEST (SyncUtils, BeatFollowsTheDenominatorAndFallsBackToHalfTheSampleRate)
{
    const auto sixEight = transport (120.0, 6, 8);
    const auto noTempo = transport (0.0, 4, 4);
    const auto noDenominator = transport (90.0, 4, 0);
    struct Case { const HostTransportInfo* host; float sampleRate; float beat; };
    for (auto c : { Case { &sixEight, 48000.0f, 12000.0f }, Case { nullptr, 44100.0f, 22050.0f },
                    Case { &noTempo, 44100.0f, 22050.0f }, Case { &noDenominator, 96000.0f, 48000.0f } })
    {
        EXPECT_FLOAT_EQ (syncUtils::beatLength (c.host, c.sampleRate), c.beat);
        EXPECT_FLOAT_EQ (syncDivisionLength (13, c.host, c.sampleRate), c.beat);
    }
}

TEST (SyncUtils, IndexesOutsideTheDefinedRangeAreLimited)
{
    const auto host = transport (120.0, 4, 4);
    EXPECT_FLOAT_EQ (syncDivisionLength (-100, &host, 48000.0f), syncDivisionLength (-1, &host, 48000.0f));
    EXPECT_FLOAT_EQ (syncDivisionLength (1000, &host, 48000.0f), syncDivisionLength (46, &host, 48000.0f));
    EXPECT_TRUE (std::isfinite (syncDivisionLength (46, &host, 48000.0f)));
}

TEST (SyncUtils, ControlMappings)
{
    struct Case { int actual; int expected; };
    for (auto c : { Case { syncUtils::hostSyncIndex (0.0f), 22 }, Case { syncUtils::hostSyncIndex (1.0f), 0 },
                    Case { syncUtils::hostSyncIndex (1.0f - 9.0f / 22.0f), 9 },
                    Case { syncUtils::hostSyncIndex (9.0f / 22.0f), 13 },
                    Case { syncUtils::hostSyncIndex (5.0f), 0 }, Case { syncUtils::hostSyncIndex (-5.0f), 22 },
                    Case { syncUtils::hostSyncIndex (std::nanf ("")), 22 },
                    Case { syncUtils::convolutionPreDelayIndex (0.0f), -1 },
                    Case { syncUtils::convolutionPreDelayIndex (1.0f), 18 },
                    Case { syncUtils::convolutionPreDelayIndex (-0.5f), -1 },
                    Case { syncUtils::convolutionPreDelayIndex (3.0f), 18 },
                    Case { syncUtils::timeGrainLengthIndex (0.5f), 7 }, // 6.5 rounds away from zero
                    Case { syncUtils::grainDensityIndex (0.0f), 18 }, Case { syncUtils::grainDensityIndex (1.0f), 0 },
                    Case { syncUtils::grainDelayTimeIndex (0.25f), 5 }, // 4.5 rounds away from zero
                    Case { syncUtils::roundToInt (-2.5f), -3 }, Case { syncUtils::roundToInt (1.0e20f), 2147483520 } })
        EXPECT_EQ (c.actual, c.expected);
    EXPECT_EQ (syncUtils::stretchSync.size(), 7u);
    EXPECT_EQ (syncUtils::stretchSync[4], 1.0f);
}

TEST (FastMath, FastExp2IsExactAtWholeNumbersAndLinearBetween)
{
    struct Case { float v; float expected; };
    for (auto c : { Case { 0.0f, 1.0f }, Case { 1.0f, 2.0f }, Case { -1.0f, 0.5f }, Case { 3.0f, 8.0f },
                    Case { 0.5f, 1.5f }, Case { -126.0f, std::ldexp (1.0f, -126) } })
        EXPECT_EQ (fastExp2 (c.v), c.expected) << c.v;
}

TEST (FastMath, FastGainOfDecibels)
{
    struct Case { float db; float expected; };
    for (auto c : { Case { 0.0f, 1.0f }, Case { -6.0f * 0.5f, 0.7508544921875f }, Case { 6.0206f, 2.0f } })
        EXPECT_NEAR (fastDbToGain (c.db), c.expected, c.expected == 2.0f ? 1.0e-5f : 0.0f) << c.db;
}

TEST (FastMath, FastGainOutsideTheFloatRangeIsZeroOrAFiniteMaximum)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (float db : { -800.0f, -1000.0f, -1.0e30f, -inf, std::nanf ("") })
        EXPECT_EQ (fastDbToGain (db), 0.0f) << db;
    for (float db : { 800.0f, 1000.0f, 1.0e30f, inf })
    {
        const float g = fastDbToGain (db);
        EXPECT_TRUE (std::isfinite (g)) << db;
        EXPECT_EQ (g, std::numeric_limits<float>::max()) << db;
    }

    // Never negative, never NaN, never falling as the level rises.
    float previous = 0.0f;
    for (float db = -1000.0f; db <= 1000.0f; db += 0.37f)
    {
        const float g = fastDbToGain (db);
        ASSERT_TRUE (g >= previous && std::isfinite (g)) << db;
        previous = g;
    }
}

TEST (FastMath, SoftClip)
{
    struct Case { float y; float expected; float tolerance; };
    for (auto c : { Case { 0.0f, 0.0f, 0.0f }, Case { 1.0f, 0.76169f, 1e-5f }, Case { -1.0f, -0.76169f, 1e-5f },
                    Case { 2.0f, 0.96386f, 1e-5f }, Case { 1.0e-6f, 0.97124e-6f, 1e-10f },
                    Case { 1000.0f, 1.0f, 1e-6f }, Case { -1000.0f, -1.0f, 1e-6f },
                    Case { 1.0e30f, 1.0f, 0.0f }, Case { -std::numeric_limits<float>::infinity(), -1.0f, 0.0f } })
        EXPECT_NEAR (softClip (c.y), c.expected, c.tolerance) << c.y;
    for (float y = 0.0f; y < 50.0f; y += 0.1f)
        ASSERT_EQ (softClip (-y), -softClip (y));
}

TEST (FastMath, OnePoleCoefficientNeverExceedsOne)
{
    struct Case { float seconds; float expected; };
    for (auto c : { Case { 0.0f, 0.0f }, Case { -0.01f, 0.0f }, Case { -1.0e-9f, 0.0f }, Case { std::nanf (""), 0.0f },
                    Case { 0.02f, std::exp (-1.0f / (0.02f * 48000.0f)) },
                    Case { std::numeric_limits<float>::infinity(), 1.0f } })
        EXPECT_EQ (onePoleCoefficient (c.seconds, 48000.0f), c.expected) << c.seconds;
}

TEST (EnvFollower, AttackAndRelease)
{
    EnvFollower f (48000.0f);
    EXPECT_EQ (f.value, 0.0f);
    EXPECT_EQ (f.attack, 0.99f);
    EXPECT_EQ (f.release, 0.99f);
    EXPECT_EQ (f.inputGain, 1.0f);

    f.attack = 0.0f;
    EXPECT_EQ (f.process (0.5f), 0.5f) << "attack 0 follows a rise at once";
    EXPECT_EQ (f.process (-0.8f), 0.8f) << "peak of the magnitude";
    float expected = 0.8f;
    for (int i = 0; i < 10; ++i)
    {
        expected = 0.0f + (expected - 0.0f) * 0.99f;
        EXPECT_FLOAT_EQ (f.process (0.0f), expected);
    }
    f.reset();
    EXPECT_EQ (f.value, 0.0f);

    f.setAttackTime (-1.0f); // would be a coefficient above 1
    f.setReleaseTime (-1.0f);
    EXPECT_EQ (f.attack, 0.0f);
    EXPECT_EQ (f.release, 0.0f);
    for (int i = 0; i < 1000; ++i)
        ASSERT_LE (f.process (i % 2 ? 1.0f : 0.0f), 1.0f);
}
