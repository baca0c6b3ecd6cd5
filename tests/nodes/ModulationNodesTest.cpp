/*
 * Drives the LFO, host sync, parameter and envelope follower nodes directly, without a runtime,
 * and checks their single output sample by sample. Each fixture holds one node and a Rig; a test
 * writes control channels, host fields, properties or readouts, runs a block and reads the
 * returned samples. Node state carries over between runs, so many checks depend on what the block
 * before left behind, and reset or a fresh node marks a clean start. The closing tests cover
 * allocation, empty blocks, and properties, events and processing on separate threads.
 */
#include "graph/HostTransportInfo.h"
#include "nodes/EnvFollowerNode.h"
#include "nodes/HostSyncNode.h"
#include "nodes/LFONode.h"
#include "nodes/ParamNode.h"
#include "nodes/dsp/StateVariableFilter.h"
#include "support/AllocationCounter.h"
#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int blockSize = 512;

// A node with one output, rendered numSamples at a time.
class Rig : public vorn::test::FxNodeRig
{
public:
    explicit Rig (size_t numInputs, size_t numSamples = blockSize) : FxNodeRig (numInputs, 1, numSamples) {}

    // Renders one block (allocates nothing) and returns output 0.
    const std::vector<float>& run (elem::GraphNode<float>& node, bool withHost = true)
    {
        // The marker makes samples that the node fails to write visible. The returned vector is
        // the rig's own buffer, so the next run overwrites it; tests that compare two blocks take
        // a copy.
        markOutputs();
        FxNodeRig::run (node, out (0).size(), withHost);
        return out (0);
    }
};

// Compares exactly, so a NaN sample gives false. An empty vector gives true.
bool allEqual (const std::vector<float>& v, float x)
{
    for (float s : v)
        if (s != x)
            return false;
    return true;
}

// The isfinite test is needed for NaN, which would pass both range comparisons unnoticed.
bool allFiniteWithin (const std::vector<float>& v, float lo, float hi)
{
    for (float s : v)
        if (! std::isfinite (s) || s < lo || s > hi)
            return false;
    return true;
}

// Builds n entries from y (k). The LFO uses 128, so other lengths serve to test short and overlong
// lists; k / 127.0 reaches 1 at the last entry of a full table.
elem::js::Value points (int n, float (*y) (int))
{
    elem::js::Array a;
    for (int k = 0; k < n; ++k)
        a.push_back (elem::js::Object { { "x", k / 127.0 }, { "y", static_cast<double> (y (k)) } });
    return a;
}

float risingY (int k) { return static_cast<float> (k) / 127.0f; }
float fallingY (int k) { return 1.0f - static_cast<float> (k) / 127.0f; }

class LFOFixture : public ::testing::Test
{
protected:
    LFOFixture()
    {
        rig.set (4, 100.0f); // depth 100 %
    }

    int setPoints (const elem::js::Value& v) { return lfo->setProperty ("points", v, resources); }

    // Declared before lfo, which is initialised from it; the order must stay.
    std::shared_ptr<elem::GraphNode<float>> node = LFONode::create (1, sampleRate, blockSize);
    LFONode* lfo = static_cast<LFONode*> (node.get());
    elem::SharedResourceMap resources;
    Rig rig { 5 };
};
} // namespace

TEST_F (LFOFixture, SilentWithoutATableOrWithTooFewInputs)
{
    EXPECT_TRUE (allEqual (rig.run (*lfo), 0.0f)) << "before any points";
    ASSERT_EQ (setPoints (points (128, risingY)), 0);
    // The table is set by now, so the silence can only be due to the missing fifth input.
    Rig four (4);
    four.set (0, 0.5f);
    EXPECT_TRUE (allEqual (four.run (*lfo), 0.0f));
}

TEST_F (LFOFixture, PlaysTheTableAtThePhase)
{
    ASSERT_EQ (setPoints (points (128, risingY)), 0);
    rig.set (0, 0.5f);
    rig.set (3, 20.0f); // 100 ms smoothing: the first sample still takes the value at once
    // Phase 0.5 times 128 is position 64, exactly on a point, so the value is 64 / 127 with no
    // interpolation.
    const auto& out = rig.run (*lfo);
    EXPECT_FLOAT_EQ (out[0], 64.0f / 127.0f);
    EXPECT_FLOAT_EQ (out[blockSize - 1], 64.0f / 127.0f);

    // The halved depth shows in the first sample although smoothing is still on, so depth is not
    // slowed by it.
    rig.set (4, 50.0f);
    EXPECT_FLOAT_EQ (rig.run (*lfo)[0], 0.5f * 64.0f / 127.0f) << "depth scales";

    // Between points the table is interpolated; whole negative phases wrap.
    rig.set (4, 100.0f);
    // Smoothing has to be off here, or the output would glide from the old value to the new one.
    rig.set (3, 0.0f);
    // The phase wraps to 0.25390625, and times 128 that is position 32.5, halfway between points
    // 32 and 33.
    rig.set (0, 0.25f + 0.5f / 128.0f - 3.0f);
    EXPECT_NEAR (rig.run (*lfo)[0], 32.5f / 127.0f, 1.0e-5f);
}

TEST_F (LFOFixture, OffsetPlaysTheTableLater)
{
    ASSERT_EQ (setPoints (points (128, risingY)), 0);
    for (size_t i = 0; i < blockSize; ++i)
        rig.in (0)[i] = static_cast<float> (i) / blockSize;
    // A copy, because the second run writes to the same buffer.
    const auto plain = rig.run (*lfo);

    lfo->reset();
    rig.set (1, 25.0f);
    const auto offset = rig.run (*lfo);
    // 25 % of a 512-sample cycle is 128 samples, so sample 128 with offset equals sample 0
    // without. The first quarter is skipped because it plays the part before the wrap, which has
    // no counterpart in the plain block.
    for (size_t i = blockSize / 4; i < blockSize; ++i)
        ASSERT_NEAR (offset[i], plain[i - blockSize / 4], 1.0e-6f) << i;
}

TEST_F (LFOFixture, RandomBlendHoldsOneValuePerCycle)
{
    ASSERT_EQ (setPoints (points (128, risingY)), 0);
    // At 100 % the table's shape no longer shows, and the output is the held random value alone.
    rig.set (2, 100.0f);
    // One cycle over 256 samples, starting a little past the wrap.
    for (size_t i = 0; i < blockSize; ++i)
        rig.in (0)[i] = static_cast<float> (i) / 256.0f;
    const auto out = rig.run (*lfo);
    EXPECT_FLOAT_EQ (out[0], 0.11781356f) << "the first random value after construction";

    // The upper index wraps to 0 at position 127 (sample 254): a new value from there on.
    for (size_t i = 1; i < 254; ++i)
        ASSERT_NEAR (out[i], out[0], 1.0e-6f) << i;
    EXPECT_GT (std::fabs (out[254] - out[0]), 1.0e-3f);
    // The position moves half a point per sample, so the next change is due at 254 + 256 = 510;
    // the loop stops just before it.
    for (size_t i = 255; i < 254 + 256; ++i)
        ASSERT_NEAR (out[i], out[254], 1.0e-6f) << i;

    lfo->reset();
    EXPECT_FLOAT_EQ (rig.run (*lfo)[0], 0.11781356f) << "reset restarts the sequence";
}

TEST_F (LFOFixture, NewestTableWinsAndBadPointsKeepTheCurrentOne)
{
    rig.set (0, 0.25f);
    ASSERT_EQ (setPoints (points (128, risingY)), 0);
    // Two tables are set with no block between them, and the next block must play the second. At
    // phase 0.25 the falling table gives 1 - 32 / 127 = 0.748 and the rising one 0.252, so one
    // sample tells them apart.
    ASSERT_EQ (setPoints (points (130, fallingY)), 0) << "entries beyond 128 are ignored";
    const float falling = rig.run (*lfo)[0];
    EXPECT_FLOAT_EQ (falling, 1.0f - 32.0f / 127.0f);

    struct Case { elem::js::Value value; int result; };
    // A value that is not an array returns 5, an array with fewer than 128 entries returns 6.
    for (auto& c : { Case { elem::js::Value (1.0), 5 }, Case { elem::js::Value ("points"), 5 },
                     Case { points (127, risingY), 6 }, Case { elem::js::Array {}, 6 } })
        EXPECT_EQ (setPoints (c.value), c.result);

    // Faults inside a list of full length surface as exceptions and not as result codes. All three
    // lists are otherwise rising, so a partly accepted one would change the value checked below.
    auto withBadEntry = points (128, risingY);
    withBadEntry.getArray()[5] = elem::js::Value (3.0);
    EXPECT_THROW (setPoints (withBadEntry), std::bad_variant_access);
    auto withoutY = points (128, risingY);
    withoutY.getArray()[100].getObject().erase ("y");
    EXPECT_THROW (setPoints (withoutY), std::out_of_range);
    auto stringY = points (128, risingY);
    stringY.getArray()[0].getObject()["y"] = "high";
    EXPECT_THROW (setPoints (stringY), std::bad_variant_access);

    EXPECT_FLOAT_EQ (rig.run (*lfo)[0], falling) << "still the last good table";
    EXPECT_EQ (lfo->setProperty ("other", elem::js::Value (1.0), resources), 0);
    EXPECT_EQ (lfo->getProperties().count ("other"), 0u) << "other keys are ignored";
}

TEST_F (LFOFixture, NonFiniteOrNegativeControlsDoNotStick)
{
    ASSERT_EQ (setPoints (points (128, risingY)), 0);
    for (size_t i = 0; i < blockSize; ++i)
        rig.in (0)[i] = static_cast<float> (i) / 100.0f;
    rig.set (2, 50.0f);

    // A negative smoothing time would make the smoothing coefficient exceed 1.
    rig.set (3, -10.0f);
    // 200 blocks give a coefficient above 1 time to grow without bound; a single block might stay
    // in range.
    for (int block = 0; block < 200; ++block)
        ASSERT_TRUE (allFiniteWithin (rig.run (*lfo), 0.0f, 1.0f)) << block;

    rig.set (3, 2.0f);
    // One NaN sample in the random blend control. That block's output is not checked, only that
    // the following one is finite again.
    rig.in (2)[10] = std::numeric_limits<float>::quiet_NaN();
    rig.run (*lfo);
    rig.in (2)[10] = 50.0f;
    // Unlike the NaN above, the infinite phase is in the very block being checked, so it must not
    // reach the output at all.
    rig.in (0)[3] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE (allFiniteWithin (rig.run (*lfo), 0.0f, 1.0f)) << "recovers in the next block";
    // A finite phase that still does not fit a 64-bit integer, so wrapping must not depend on
    // converting its whole part to one.
    rig.in (0)[3] = 1.0e20f;
    EXPECT_TRUE (allFiniteWithin (rig.run (*lfo), 0.0f, 1.0f));
}

namespace
{
class HostSyncFixture : public ::testing::Test
{
protected:
    std::shared_ptr<elem::GraphNode<float>> node = HostSyncNode::create (2, sampleRate, blockSize);
    Rig rig { 2 };

    // The phase increment per sample over one block of a fresh node (whose phase starts at 0,
    // where a float phase is most precise).
    float step()
    {
        // Dividing the last sample by 511 holds only if the phase does not wrap within the block.
        // The fastest case here, 1000 samples per cycle, ends at 0.511. The new node stays in the
        // fixture, so later runs continue from it.
        node = HostSyncNode::create (2, sampleRate, blockSize);
        const auto& out = rig.run (*node);
        return out[blockSize - 1] / static_cast<float> (blockSize - 1);
    }
};
} // namespace

TEST_F (HostSyncFixture, FreeRateRunsFromATenthOfAHertzToTenHertz)
{
    struct Case { float rate; float hz; };
    // The middle rate gives 2.58 Hz, well below the linear midpoint of 5.05, so the mapping is
    // curved.
    for (auto c : { Case { 0.0f, 0.1f }, Case { 1.0f, 10.0f }, Case { 0.5f, 2.58f } })
    {
        EXPECT_FLOAT_EQ (HostSyncNode::freeRateHz (c.rate), c.hz) << c.rate;
        rig.set (1, c.rate);
        EXPECT_NEAR (step() * sampleRate / c.hz, 1.0f, 1.0e-4f) << c.rate;
    }
    // Continues with the node left by the last step call, which runs at rate 0.5 and therefore at
    // 2.58 Hz.
    const float last = rig.run (*node)[blockSize - 1];
    EXPECT_NEAR (rig.run (*node)[0], last + 2.58f / sampleRate, 1.0e-6f) << "the phase is kept across blocks";
}

TEST_F (HostSyncFixture, SyncedCycleLengthsAt120BpmInFourFour)
{
    rig.set (0, 1.0f);
    struct Case { float rate; float samplesPerCycle; };
    // Synced rates are steps of 1 / 22. One beat at 120 BPM is 24000 samples, so step 13 is a
    // third of a beat, step 9 one beat, step 22 a 24th of a beat, step 4 four beats and step 0 is
    // 64 beats.
    for (auto c : { Case { 1.0f - 9.0f / 22.0f, 8000.0f }, Case { 9.0f / 22.0f, 24000.0f }, Case { 1.0f, 1000.0f },
                    Case { 4.0f / 22.0f, 96000.0f }, Case { 0.0f, 1536000.0f } })
    {
        rig.set (1, c.rate);
        EXPECT_NEAR (step() * c.samplesPerCycle, 1.0f, 1.0e-4f) << c.rate;
    }
}

TEST_F (HostSyncFixture, SyncedPhaseFollowsTheHostPosition)
{
    rig.set (0, 1.0f);
    rig.set (1, 9.0f / 22.0f); // one beat
    rig.host.isPlaying = true;
    rig.host.ppqPosition = 1.5;
    // Position 1.5 with one beat per cycle leaves phase 0.5, and each sample adds 1 / 24000.
    const auto& out = rig.run (*node);
    EXPECT_FLOAT_EQ (out[0], 0.5f);
    EXPECT_NEAR (out[blockSize - 1], 0.5f + (blockSize - 1) / 24000.0f, 1.0e-5f);

    // The host position still says 1.5; reading it while stopped would pull the phase back to 0.5
    // instead of going on from the last block.
    rig.host.isPlaying = false;
    const float continued = rig.run (*node)[0];
    EXPECT_NEAR (continued, 0.5f + blockSize / 24000.0f, 1.0e-5f) << "stopped: the phase runs on";
    EXPECT_NEAR (rig.run (*node, false)[0], 0.5f + 2 * blockSize / 24000.0f, 1.0e-5f) << "no host record";
}

TEST_F (HostSyncFixture, NoTempoUsesHalfASecondPerBeat)
{
    rig.set (0, 1.0f);
    rig.set (1, 9.0f / 22.0f);
    // Either a zero tempo or a zero denominator must trigger the fallback of 24000 samples per
    // beat. In the second pair, using the 140 BPM would make the result about 1.17 instead of 1.
    for (auto [bpm, denominator] : { std::pair { 0.0, 4 }, std::pair { 140.0, 0 } })
    {
        rig.host.bpm = bpm;
        rig.host.timeSigDenominator = denominator;
        EXPECT_NEAR (step() * 0.5f * sampleRate, 1.0f, 1.0e-3f);
    }
}

TEST_F (HostSyncFixture, TooFewInputsOrWildRatesStaySafe)
{
    Rig none (0), one (1);
    one.set (0, 1.0f);
    EXPECT_TRUE (allEqual (none.run (*node), 0.0f));
    EXPECT_TRUE (allEqual (one.run (*node), 0.0f));

    // One node runs through all the combinations, so a phase spoiled by one rate would also show
    // in the following ones.
    for (float sync : { 0.0f, 1.0f })
        for (float rate : { -50.0f, 50.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity() })
        {
            rig.set (0, sync);
            rig.set (1, rate);
            rig.host.isPlaying = true;
            rig.host.ppqPosition = 1.0e12;
            ASSERT_TRUE (allFiniteWithin (rig.run (*node), 0.0f, 1.0f)) << sync << " " << rate;
        }
    rig.set (1, 0.5f);
    // Sync is still 1 from the last pass and the host still plays, so the negative tempo really
    // enters the calculation.
    rig.host.bpm = -120.0;
    EXPECT_TRUE (allFiniteWithin (rig.run (*node), 0.0f, 1.0f)) << "negative tempo";
}

namespace
{
class ParamFixture : public ::testing::Test
{
protected:
    ParamFixture() : readouts (3)
    {
        // Index 1 has no name, so "mix" at 2 shows that the map's index is used and not the
        // position among the names.
        indexById = { { "gain", 0 }, { "mix", 2 } };
        node = ParamNode::makeFactory (readouts, indexById) (3, sampleRate, blockSize);
        param = static_cast<ParamNode*> (node.get());
    }

    ParamNode::Readouts readouts;
    ParamNode::IndexById indexById;
    std::shared_ptr<elem::GraphNode<float>> node;
    ParamNode* param = nullptr;
    Rig rig { 0 };
};
} // namespace

TEST_F (ParamFixture, FollowsTheReadoutWithinOneBlock)
{
    // The readout has a value before any id is set, so the first block's silence comes from the
    // missing id.
    readouts[2].store ({ 0.75f, 1 });
    EXPECT_TRUE (allEqual (rig.run (*param), 0.0f)) << "no paramId yet";

    ASSERT_EQ (param->setProperty ("paramId", elem::js::Value ("mix")), 0);
    EXPECT_EQ (param->getParameterIndex(), 2);
    EXPECT_TRUE (allEqual (rig.run (*param), 0.75f));

    // A negative value must arrive unchanged, without a limit to 0 to 1.
    readouts[2].store ({ -3.5f, 0 }); // a change between two blocks shows in the next one
    EXPECT_TRUE (allEqual (rig.run (*param), -3.5f));
    EXPECT_EQ (readouts[2].load().changed, 0u) << "the node never writes the readout";
    // Repeats the flag check with 1: a node that cleared the flag after reading would pass with 0
    // but fail here.
    readouts[2].store ({ 1.0f, 1 });
    rig.run (*param);
    EXPECT_EQ (readouts[2].load().changed, 1u);
}

TEST_F (ParamFixture, BadIdsChangeNothing)
{
    ASSERT_EQ (param->setProperty ("paramId", elem::js::Value ("gain")), 0);
    EXPECT_EQ (param->setProperty ("paramId", elem::js::Value (2.0)), 5);
    // An unknown name throws while a wrong type returns 5. In both cases the index and the stored
    // property must remain those of "gain".
    EXPECT_THROW (param->setProperty ("paramId", elem::js::Value ("nope")), std::out_of_range);
    EXPECT_EQ (param->getParameterIndex(), 0);
    EXPECT_EQ (param->getProperties().at ("paramId").getString(), "gain");
    EXPECT_EQ (param->setProperty ("name", elem::js::Value ("x")), 0);
    EXPECT_EQ (param->getProperties().count ("name"), 1u);
}

TEST (ParameterReadout, OneWordWithTheValueLowAndTheFlagAtBit32)
{
    const ParameterReadout changed { 0.5f, 1 };
    // 0.5f has the bits 0x3F000000, so with the flag the word is 0x13F000000.
    EXPECT_EQ (changed.toBits(), (uint64_t { 1 } << 32) | 0x3F000000u);
    EXPECT_EQ (ParameterReadout ({ 0.5f, 0 }).toBits(), 0x3F000000u);
    EXPECT_EQ (ParameterReadout::fromBits (changed.toBits()), changed);
    std::atomic<ParameterReadout> a { changed };
    // A lock-free atomic lets a reader take value and flag together without waiting for the
    // writer.
    EXPECT_TRUE (a.is_lock_free());
    EXPECT_EQ (a.load().toBits(), changed.toBits());
}

namespace
{
class EnvFollowerFixture : public ::testing::Test
{
protected:
    EnvFollowerFixture()
    {
        rig.set (1, 0.0f);     // attack ms
        rig.set (2, 0.0f);     // release ms
        rig.set (3, 100.0f);   // amount %
        rig.set (4, 0.0f);     // gain dB
        rig.set (5, 0.0f);     // high-pass: off
        rig.set (6, 20000.0f); // low-pass
    }

    std::shared_ptr<elem::GraphNode<float>> node = EnvFollowerNode::create (4, sampleRate, blockSize);
    Rig rig { 7 };
};
} // namespace

TEST_F (EnvFollowerFixture, SilentUnlessSevenInputs)
{
    // None, one too few and one too many; the signal of 1 on all the inputs would show if it were
    // processed.
    for (size_t n : { 0u, 6u, 8u })
    {
        Rig wrong (n);
        for (size_t c = 0; c < n; ++c)
            wrong.set (c, 1.0f);
        EXPECT_TRUE (allEqual (wrong.run (*node), 0.0f)) << n;
    }
}

TEST_F (EnvFollowerFixture, ZeroTimesFollowTheFilteredLevelSampleBySample)
{
    for (size_t i = 0; i < blockSize; ++i)
        rig.in (0)[i] = 0.8f * std::sin (0.05f * static_cast<float> (i));
    const auto& out = rig.run (*node);

    // A second filter with the node's expected settings serves as reference. It has state, so it
    // must see the same samples in the same order, starting fresh like the node. The resonance is
    // a float widened to double, which keeps the rounding equal.
    StateVariableFilter lowPass (sampleRate);
    lowPass.updateCoeffs (StateVariableFilter::lowPass, 20000.0, static_cast<double> (0.70710677f), 0.0);
    for (size_t i = 0; i < blockSize; ++i)
    {
        const auto l = static_cast<float> (lowPass.tick (static_cast<double> (rig.in (0)[i])).low);
        // With zero times, 0 dB and 100 %, nothing but the absolute value remains after the
        // filter.
        ASSERT_FLOAT_EQ (out[i], std::fabs (l)) << i;
    }
}

TEST_F (EnvFollowerFixture, SteadyLevelAboveOneGivesExactlyTheAmount)
{
    for (size_t i = 0; i < blockSize; ++i)
        rig.in (0)[i] = std::sin (0.1f * static_cast<float> (i));
    rig.set (2, 1000.0f); // slow release holds the peaks
    rig.set (3, 50.0f);
    // 12 dB is a factor of about 3.98, which lifts the envelope far above 1. Exactly 0.5 then
    // means the level is limited to 1 before the amount of 50 % is applied; limiting afterwards
    // would give 1.
    rig.set (4, 12.0f);
    rig.set (5, 20.0f);
    for (int b = 0; b < 4; ++b)
        rig.run (*node);
    const auto& out = rig.run (*node);
    EXPECT_TRUE (allEqual (out, 0.5f));

    // The release is still 1000 ms, so without the reset the envelope would be far from zero in
    // the next block.
    node->reset();
    rig.set (0, 0.0f);
    EXPECT_TRUE (allEqual (rig.run (*node), 0.0f)) << "reset clears the envelope and the filters";
}

TEST_F (EnvFollowerFixture, BadControlsOrInputDoNotDivergeForGood)
{
    for (size_t i = 0; i < blockSize; ++i)
        rig.in (0)[i] = (i % 7 < 3) ? 1.0f : -1.0f;

    struct Case { float attack, release, gain, highPass, lowPass; };
    // All cases share one node and each ends with normal controls again. The 1000 dB row is a
    // factor of 10^50, beyond the range of float.
    for (auto c : { Case { -5.0f, -5.0f, 0.0f, 20.0f, 20000.0f },   // coefficients above 1
                    Case { 1.0f, 10.0f, 0.0f, -300.0f, -5000.0f },  // negative cutoffs
                    Case { 1.0f, 10.0f, 1000.0f, 20.0f, 20000.0f }, // huge gain
                    Case { std::nanf (""), std::nanf (""), std::nanf (""), std::nanf (""), std::nanf ("") } })
    {
        rig.set (1, c.attack);
        rig.set (2, c.release);
        rig.set (4, c.gain);
        rig.set (5, c.highPass);
        rig.set (6, c.lowPass);
        for (int b = 0; b < 50; ++b)
            rig.run (*node);
        rig.set (1, 1.0f);
        rig.set (2, 10.0f);
        rig.set (4, 0.0f);
        rig.set (5, 20.0f);
        rig.set (6, 20000.0f);
        // One block with good controls is allowed for recovery; the check applies to the second.
        rig.run (*node);
        ASSERT_TRUE (allFiniteWithin (rig.run (*node), 0.0f, 1.0f))
            << c.attack << " " << c.release << " " << c.gain << " " << c.highPass;
    }

    rig.in (0)[7] = std::numeric_limits<float>::infinity();
    rig.run (*node);
    // Index 7 belongs to the positive part of the pattern, so 1.0 restores the original input.
    rig.in (0)[7] = 1.0f;
    rig.run (*node);
    EXPECT_TRUE (allFiniteWithin (rig.run (*node), 0.0f, 1.0f)) << "an infinite sample does not stick";
}

TEST (ModulationNodes, ProcessAndResetAllocateNothing)
{
    elem::SharedResourceMap resources;
    ParamNode::Readouts readouts (2);
    ParamNode::IndexById ids { { "a", 1 } };

    auto lfo = LFONode::create (1, sampleRate, blockSize);
    auto sync = HostSyncNode::create (2, sampleRate, blockSize);
    auto param = ParamNode::create (3, sampleRate, blockSize, readouts, ids);
    auto env = EnvFollowerNode::create (4, sampleRate, blockSize);
    ASSERT_EQ (lfo->setProperty ("points", points (128, risingY), resources), 0);
    // A second table before the first block means that taking over the newest one happens inside
    // the counted part.
    ASSERT_EQ (lfo->setProperty ("points", points (128, fallingY), resources), 0);
    ASSERT_EQ (param->setProperty ("paramId", elem::js::Value ("a")), 0);

    Rig five (5), two (2), none (0), seven (7);
    five.set (2, 50.0f);
    five.set (4, 100.0f);
    for (size_t i = 0; i < blockSize; ++i)
    {
        five.in (0)[i] = static_cast<float> (i) / 97.0f;
        seven.in (0)[i] = std::sin (0.01f * static_cast<float> (i));
    }
    seven.set (5, 20.0f);
    seven.set (6, 8000.0f);
    seven.set (1, 5.0f);
    two.set (0, 1.0f);
    two.host.isPlaying = true;

    // Starts after all setup, since creating nodes and setting properties may allocate.
    vorn::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 4; ++b)
    {
        five.run (*lfo);
        two.run (*sync);
        none.run (*param);
        seven.run (*env);
    }
    for (auto* n : { lfo.get(), sync.get(), param.get(), env.get() })
        n->reset();
    EXPECT_EQ (counter.total(), 0u);
}

TEST (ModulationNodes, ZeroSampleBlocksReadNoInput)
{
    elem::SharedResourceMap resources;
    ParamNode::Readouts readouts (1);
    ParamNode::IndexById ids { { "a", 0 } };
    auto lfo = LFONode::create (1, sampleRate, blockSize);
    ASSERT_EQ (lfo->setProperty ("points", points (128, risingY), resources), 0);
    auto param = ParamNode::create (3, sampleRate, blockSize, readouts, ids);
    ASSERT_EQ (param->setProperty ("paramId", elem::js::Value ("a")), 0);

    // Empty channels: any read of a first sample would touch memory that is not there.
    Rig five (5, 0), two (2, 0), none (0, 0), seven (7, 0);
    // There is no output to compare; the test passes if the calls return without touching the
    // empty channels.
    five.run (*lfo);
    // The temporary shared_ptr lives to the end of the full expression, so the node outlasts the
    // run.
    two.run (*HostSyncNode::create (2, sampleRate, blockSize));
    none.run (*param);
    seven.run (*EnvFollowerNode::create (4, sampleRate, blockSize));
}

// setProperty and processEvents on the message thread, process on the audio thread, and a third
// thread changing host parameters.
TEST (ModulationNodesConcurrency, PropertiesEventsAndProcessOnDifferentThreads)
{
    elem::SharedResourceMap resources;
    ParamNode::Readouts readouts (4);
    ParamNode::IndexById ids { { "a", 0 }, { "b", 3 } };
    auto lfo = LFONode::create (1, sampleRate, blockSize);
    auto param = ParamNode::create (3, sampleRate, blockSize, readouts, ids);
    auto env = EnvFollowerNode::create (4, sampleRate, blockSize);
    auto sync = HostSyncNode::create (2, sampleRate, blockSize);
    const auto rising = points (128, risingY);
    const auto falling = points (128, fallingY);
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        // The rigs are created inside the thread and used by it alone; only the nodes and the
        // readouts are shared.
        Rig five (5, 64), none (0, 64), seven (7, 64), two (2, 64);
        five.set (4, 100.0f);
        five.set (0, 0.3f);
        seven.set (0, 0.5f);
        while (! done.load())
        {
            const float l = five.run (*lfo)[0];
            ASSERT_TRUE (std::isfinite (l));
            const float p = none.run (*param)[0];
            // 0 covers the time before the first id or the first store; after that "a" gives 1 and
            // "b" gives 2. Anything else would be a torn or foreign value.
            ASSERT_TRUE (p == 0.0f || p == 1.0f || p == 2.0f) << p;
            seven.run (*env);
            two.run (*sync);
        }
    });

    std::thread host ([&] {
        for (int i = 0; i < 2000 && ! done.load(); ++i)
        {
            readouts[0].store ({ 1.0f, 1 });
            readouts[3].store ({ 2.0f, 1 });
        }
    });

    elem::NodeEventCallback callback = [] (std::string const&, elem::js::Value) {};
    for (int i = 0; i < 300; ++i)
    {
        // Table and parameter id change on every pass, so the audio thread meets constant
        // replacement of both.
        ASSERT_EQ (lfo->setProperty ("points", i % 2 ? rising : falling, resources), 0);
        ASSERT_EQ (param->setProperty ("paramId", elem::js::Value (i % 2 ? "a" : "b")), 0);
        for (auto* n : { lfo.get(), param.get(), env.get(), sync.get() })
        {
            n->setProperty ("_internal:numChildren", elem::js::Value (5.0));
            n->processEvents (callback);
        }
        std::this_thread::yield();
    }
    // Must be set before the joins, because the audio loop has no other end than this flag.
    done = true;
    audio.join();
    host.join();
}
