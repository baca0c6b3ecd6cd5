/*
 * Checks a LimiterNode by running blocks through it and comparing the output with softClip of what
 * the stages should leave. Tests set properties by key, fill the rig's input, run the node and
 * read the rig's output. Keys end in 1, 2 or 3 to pick a stage, so one stage can be set alone and
 * its output worked out by hand. The last test uses the node from two threads, one setting
 * properties and one processing.
 */
#include "nodes/LimiterNode.h"
#include "nodes/dsp/FastMath.h"

#include "support/AllocationCounter.h"
#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using vorn::test::FxNodeRig;
using vorn::test::Noise;
using Value = elem::js::Value;

namespace
{
constexpr float fs = 48000.0f;
constexpr std::size_t block = 256;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST (LimiterNode, DefaultsAreTheSoftClipperAlone)
{
    LimiterNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (1, 1, block);
    Noise noise;
    for (int b = 0; b < 20; ++b)
    {
        noise.fill (rig.in (0), block, 4.0f);
        // Written after fill, which would overwrite them. These two samples pin softClip itself to
        // numbers: std::tanh gives 0.76159 for 1 and 0.96403 for 2, outside the 1e-5 tolerance, so
        // a switch to the exact function fails here even though the loop below would still agree.
        rig.in (0)[0] = 1.0f;
        rig.in (0)[1] = 2.0f;
        rig.run (node, block);
        for (std::size_t i = 0; i < block; ++i)
            ASSERT_EQ (rig.out (0)[i], softClip (rig.in (0)[i])) << i;
        EXPECT_NEAR (rig.out (0)[0], 0.76169f, 1e-5f);
        EXPECT_NEAR (rig.out (0)[1], 0.96386f, 1e-5f);
    }
    rig.set (0, 0.0f);
    rig.run (node, block);
    for (std::size_t i = 0; i < block; ++i)
        ASSERT_EQ (rig.out (0)[i], 0.0f);
}

// A steady level L above full scale leaves a stage as L^(1/ratio).
TEST (LimiterNode, AStageTurnsASteadyLevelIntoItsRatioRoot)
{
    struct Case
    {
        const char* key;
        double ratio;
        float level, stageOutput;
    };
    const Case cases[] = {
        { "ratio1", 2.0, 4.0f, 2.0f },
        { "ratio2", 4.0, 16.0f, 2.0f },
        { "ratio3", 2.0, 0.5f, 0.5f }, // below full scale: unchanged
        { "ratio1", 1.0, 3.0f, 3.0f },
    };
    for (auto const& c : cases)
    {
        LimiterNode node (1, fs, static_cast<int> (block));
        ASSERT_EQ (node.setProperty (c.key, Value (c.ratio)), 0);
        FxNodeRig rig (1, 1, block);
        rig.set (0, c.level);
        // Ten blocks are 2560 samples, about 53 ms, which lets the envelope settle before the last
        // sample is read. With ratio2 = 4 and a level of 16 the stage leaves 16^(1/4) = 2.
        for (int b = 0; b < 10; ++b)
            rig.run (node, block);
        EXPECT_NEAR (rig.out (0)[block - 1], softClip (c.stageOutput), 1e-5f) << c.key;
    }
}

TEST (LimiterNode, SettingsTakeNumbersOnlyAndEveryKeyIsStored)
{
    LimiterNode node (1, fs, static_cast<int> (block));
    ASSERT_EQ (node.setProperty ("ratio2", Value (2.0)), 0);
    // Code 5 marks a value of the wrong type, and a string of digits counts as one. A rejected
    // value leaves the stored one alone, or leaves the key undefined if it was never set.
    EXPECT_EQ (node.setProperty ("ratio2", Value ("10")), 5);
    EXPECT_EQ (node.setProperty ("atk1", Value (true)), 5);
    EXPECT_EQ (node.getPropertyWithDefault ("ratio2", Value()), Value (2.0));
    EXPECT_TRUE (node.getPropertyWithDefault ("atk1", Value()).isUndefined());
    EXPECT_EQ (node.setProperty ("name", Value ("limiter")), 0);
    EXPECT_EQ (node.getPropertyWithDefault ("name", Value()), Value ("limiter"));

    // The second stage kept ratio 2: a steady 4 comes out as softClip (2).
    FxNodeRig rig (1, 1, block);
    rig.set (0, 4.0f);
    for (int b = 0; b < 10; ++b)
        rig.run (node, block);
    EXPECT_NEAR (rig.out (0)[block - 1], softClip (2.0f), 1e-5f);
}

TEST (LimiterNode, AttackAndReleaseTimes)
{
    // With a 10 ms attack the first stage's envelope rises towards a level of 4 over about
    // 10 ms; with a 0 ms attack it is there at once.
    for (double atk : { 0.0, 10.0 })
    {
        LimiterNode node (1, fs, static_cast<int> (block));
        node.setProperty ("ratio1", Value (2.0));
        node.setProperty ("atk1", Value (atk));
        node.setProperty ("rel1", Value (100.0));
        FxNodeRig rig (1, 1, 480);
        rig.set (0, 4.0f);
        rig.run (node, 480);
        const float first = rig.out (0)[0];
        const float after10ms = rig.out (0)[479];
        if (atk == 0.0)
        {
            EXPECT_NEAR (first, softClip (2.0f), 1e-5f);
        }
        else
        {
            // After one sample the envelope is near 4 / 480 = 0.008, far below full scale, so the
            // stage does not act yet and the input of 4 reaches the clipper whole.
            EXPECT_GT (first, softClip (3.9f));
            // After one time constant the envelope is at 4 (1 - 1/e); the stage divides by its root.
            const float envelope = 4.0f * (1.0f - std::exp (-1.0f));
            // In numbers: envelope 2.528, root 1.590, so 4 / 1.590 = 2.516 enters the clipper.
            EXPECT_NEAR (after10ms, softClip (4.0f / std::sqrt (envelope)), 2e-3f);
        }
    }
}

TEST (LimiterNode, NoInputGivesSilence)
{
    LimiterNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (0, 1, block);
    rig.markOutputs();
    rig.run (node, block);
    for (std::size_t i = 0; i < block; ++i)
        ASSERT_EQ (rig.out (0)[i], 0.0f);
}

// Ratios of 0 or below, negative and zero times, NaN settings and non-finite input samples: the
// output stays finite and inside the clipper's range.
TEST (LimiterNode, OutputStaysFiniteForAnySetting)
{
    struct Case
    {
        const char* name;
        double atk, rel, ratio;
    };
    const Case cases[] = {
        { "zeroRatio", 0.05, 0.05, 0.0 },       { "negativeRatio", 0.5, 0.5, -0.001 },
        { "tinyRatio", 0.5, 0.5, 1.0e-6 },      { "negativeTimes", -3.0, -1.0, 4.0 },
        { "zeroTimes", 0.0, 0.0, 8.0 },         { "notANumber", kNaN, kNaN, kNaN },
        { "infinite", kInf, -kInf, kInf },      { "halfRatio", 1.0, 10.0, 0.5 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        LimiterNode node (1, fs, static_cast<int> (block));
        for (const char* stage : { "1", "2", "3" })
        {
            node.setProperty (std::string ("atk") + stage, Value (c.atk));
            node.setProperty (std::string ("rel") + stage, Value (c.rel));
            node.setProperty (std::string ("ratio") + stage, Value (c.ratio));
        }
        FxNodeRig rig (1, 1, block);
        Noise noise;
        for (int b = 0; b < 20; ++b)
        {
            noise.fill (rig.in (0), block, 8.0f);
            // Written after fill and in every block, so the stages meet bad samples again in
            // whatever state the last block left. The zero at index 8 tests the sample right after
            // an infinity.
            rig.in (0)[5] = kNaN;
            rig.in (0)[6] = kInf;
            rig.in (0)[7] = -kInf;
            rig.in (0)[8] = 0.0f;
            rig.run (node, block);
            for (std::size_t i = 0; i < block; ++i)
            {
                ASSERT_TRUE (std::isfinite (rig.out (0)[i])) << b << " " << i;
                ASSERT_LE (std::fabs (rig.out (0)[i]), 1.0f);
            }
        }
    }
}

TEST (LimiterNode, ProcessingDoesNotAllocate)
{
    LimiterNode node (1, fs, static_cast<int> (block));
    node.setProperty ("ratio1", Value (4.0));
    node.setProperty ("ratio3", Value (20.0));
    FxNodeRig rig (1, 1, block);
    Noise noise;
    noise.fill (rig.in (0), block, 3.0f);
    vorn::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 50; ++b)
        rig.run (node, block);
    EXPECT_EQ (counter.total(), 0u);
}

TEST (LimiterNodeConcurrency, SettingsChangeWhileProcessing)
{
    LimiterNode node (1, fs, static_cast<int> (block));
    std::atomic<bool> stop { false };
    // A plain bool is enough: only the audio thread writes it, and the main thread reads it after
    // join.
    bool finite = true;
    // The lambda holds references to node, stop and finite, so join must come before any of them
    // goes out of scope.
    std::thread audio ([&] {
        FxNodeRig rig (1, 1, block);
        Noise noise;
        while (! stop.load())
        {
            noise.fill (rig.in (0), block, 3.0f);
            rig.run (node, block);
            for (std::size_t i = 0; i < block; ++i)
                finite = finite && std::isfinite (rig.out (0)[i]);
        }
    });
    // The stage number cycles while the values run on: k = 20 sets ratio3 to 4 and atk3 to 0.2.
    // Ratios span 1 to 17 and attack times 0 to 0.49 ms.
    for (int k = 0; k < 20000; ++k)
    {
        node.setProperty ("ratio" + std::to_string (k % 3 + 1), Value (1.0 + k % 17));
        node.setProperty ("atk" + std::to_string (k % 3 + 1), Value (0.01 * (k % 50)));
    }
    stop = true;
    audio.join();
    EXPECT_TRUE (finite);
}
