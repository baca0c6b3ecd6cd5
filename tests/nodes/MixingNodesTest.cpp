/*
 * Feeds constants and noise through five signal-combining graph nodes on a FxNodeRig and compares
 * the output samples with worked values. Where a node has controls, they travel as input channels
 * behind the audio, so a test changes pan, width, mix or gain with rig.set between two run calls.
 * Smoothed nodes keep state from block to block: a fresh or reset one starts at its targets, a
 * running one glides. Table tests therefore build a new node for each row, while glide tests first
 * run a short block to settle. The closing tests put all five nodes through allocation and factory
 * checks.
 */
#include "nodes/DoNothingNode.h"
#include "nodes/FmaNode.h"
#include "nodes/MidSideNode.h"
#include "nodes/MixerNode.h"
#include "nodes/OutputNode.h"

#include "support/AllocationCounter.h"
#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vorn::test::FxNodeRig;
using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;
constexpr std::size_t block = 256;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// 0.02 * 48000 gives 960 samples, the divisor in the exp (-(k + 1) / 960) curves below.
const int smoothingSamples = static_cast<int> (0.02f * fs); // one 20 ms time constant

// The default tolerance of 0 asks for an exact match. A NaN sample fails with any tolerance, which
// the recovery tests rely on. ASSERT_NEAR returns from this helper only, so the calling test goes
// on with its next check.
void expectAll (std::vector<float> const& v, std::size_t n, float expected, float tolerance = 0.0f)
{
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR (v[i], expected, tolerance) << "sample " << i;
}

// markOutputs puts a non-zero marker in the outputs first, so exact zeros prove that the node
// wrote silence and did not just leave the buffers alone. The rig is local, which lets a test pass
// the same node through several channel counts.
void expectSilentOutputs (elem::GraphNode<float>& node, std::size_t inputs, std::size_t outputs)
{
    FxNodeRig rig (inputs, outputs, block);
    for (std::size_t c = 0; c < inputs; ++c)
        rig.set (c, 0.5f);
    rig.markOutputs();
    rig.run (node, block);
    for (std::size_t c = 0; c < outputs; ++c)
        expectAll (rig.out (c), block, 0.0f);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// corvaMixer

TEST (MixerNode, PanAndGainTable)
{
    struct Case
    {
        float pan, gainDb, left, right;
    };
    // The expected values fit sqrt (2) * (1 - x^2), with x the distance from the channel's own
    // side on a scale of 0 to 1. Pan -0.5 has x = 0.25 for left and 0.75 for right: 1.4142135 *
    // 0.9375 = 1.3258252 and 1.4142135 * 0.4375 = 0.61871845. A gain of 6.0206 dB doubles the
    // centre value, and both very low gains must end in silence.
    const Case cases[] = {
        { -1.0f, 0.0f, 1.4142135f, 0.0f },
        { 0.0f, 0.0f, 1.0606601f, 1.0606601f },
        { 1.0f, 0.0f, 0.0f, 1.4142135f },
        { -0.5f, 0.0f, 1.3258252f, 0.61871845f },
        { 0.0f, 6.0206f, 2.1213202f, 2.1213202f },
        { 0.0f, -1000.0f, 0.0f, 0.0f },
        { 0.0f, -kInf, 0.0f, 0.0f },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "pan " << c.pan << " gain " << c.gainDb);
        // A node kept from the previous row would glide away from that row's gains and miss the
        // expected value at sample 0.
        MixerNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (4, 2, block);
        rig.set (0, 1.0f);
        rig.set (1, 1.0f);
        rig.set (2, c.pan);
        rig.set (3, c.gainDb);
        rig.run (node, block); // the first block starts at the targets
        expectAll (rig.out (0), block, c.left, 2e-4f);
        expectAll (rig.out (1), block, c.right, 2e-4f);
    }
}

TEST (MixerNode, GainGlidesWith20MsExceptAfterReset)
{
    MixerNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (4, 2, 4096);
    rig.set (0, 1.0f);
    rig.set (1, 1.0f);
    rig.set (2, 0.0f);
    rig.set (3, 0.0f);
    // Settles the smoothed gains at the centre value, so the glide below has a known start.
    rig.run (node, block);

    rig.set (3, 6.0206f); // twice the gain
    rig.run (node, 4096);
    const float start = 1.0606601f, end = 2.1213202f;
    // The exponent uses k + 1 because the first sample has already taken one step. k = 959 is one
    // full time constant: 2.1213202 - 1.0606601 * 0.3679 is about 1.731. At k = 4095 the glide is
    // about 98.6 % done.
    for (std::size_t k : { 0u, 959u, 4095u })
    {
        const float expected = end + (start - end) * std::exp (-static_cast<float> (k + 1) / static_cast<float> (smoothingSamples));
        EXPECT_NEAR (rig.out (0)[k], expected, 2e-3f) << "sample " << k;
        EXPECT_NEAR (rig.out (1)[k], expected, 2e-3f) << "sample " << k;
    }

    rig.set (3, 0.0f);
    // Reset comes after the new gain is set, and the next block must sit at that gain from its
    // first sample. Without it the output would start near 2.1.
    node.reset();
    rig.run (node, block);
    expectAll (rig.out (0), block, start, 2e-4f);
}

// The counts lie one below and one above the working shape of 4 inputs and 2 outputs.
TEST (MixerNode, WrongCountsGiveSilence)
{
    MixerNode node (1, fs, static_cast<int> (block));
    expectSilentOutputs (node, 3, 2);
    expectSilentOutputs (node, 5, 2);
    expectSilentOutputs (node, 4, 1);
    expectSilentOutputs (node, 4, 3);
}

TEST (MixerNode, RecoversFromANonNumberPan)
{
    MixerNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (4, 2, block);
    rig.set (0, 1.0f);
    rig.set (1, 1.0f);
    rig.set (2, kNaN);
    rig.set (3, 0.0f);
    // The output of this block is not checked; it only exposes the node's state to the NaN. A
    // plain recursive smoother would stay NaN from here on, while the next block has to be at the
    // centre value throughout.
    rig.run (node, block);
    rig.set (2, 0.0f);
    rig.run (node, block);
    expectAll (rig.out (0), block, 1.0606601f, 2e-4f);
}

// ---------------------------------------------------------------------------------------------
// corvaMidSide

TEST (MidSideNode, WidthTable)
{
    const float l = 0.8f, r = 0.2f;
    struct Case
    {
        float width, left, right;
    };
    // Mid is (0.8 + 0.2) / 2 = 0.5 and side is (0.8 - 0.2) / 2 = 0.3; left is mid + side, right is
    // mid - side. A negative width scales the side by 1 + width, a positive one scales the mid by
    // 1 - width. Width 0.5 gives 0.25 + 0.3 = 0.55 and 0.25 - 0.3 = -0.05.
    const Case cases[] = {
        { -1.0f, 0.5f, 0.5f },     // mono: (l + r) / 2 on both
        { 0.0f, l, r },            // unchanged
        { 1.0f, 0.3f, -0.3f },     // side only
        { -0.5f, 0.65f, 0.35f },   // side halved
        { 0.5f, 0.55f, -0.05f },   // mid halved
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.width);
        MidSideNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (3, 2, block);
        rig.set (0, l);
        rig.set (1, r);
        rig.set (2, c.width);
        rig.run (node, block);
        expectAll (rig.out (0), block, c.left, 1e-6f);
        expectAll (rig.out (1), block, c.right, 1e-6f);
    }
}

TEST (MidSideNode, ResetRestartsAtTheTargetAndWrongCountsGiveSilence)
{
    MidSideNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (3, 2, block);
    rig.set (0, 1.0f);
    rig.set (1, 0.0f);
    rig.set (2, 1.0f);
    rig.run (node, block);
    rig.set (2, -1.0f);
    // Left is 0.5 at both width 1 and width -1, but higher at the widths between them (1.0 at
    // width 0). A glide would therefore lift the output above 0.5, and only a restart at the
    // target keeps it flat.
    node.reset();
    rig.run (node, block);
    expectAll (rig.out (0), block, 0.5f, 1e-6f);

    expectSilentOutputs (node, 2, 2);
    expectSilentOutputs (node, 3, 1);
}

TEST (MidSideNode, RecoversFromANonNumberWidth)
{
    MidSideNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (3, 2, block);
    rig.set (0, 0.8f);
    rig.set (1, 0.2f);
    rig.set (2, kNaN);
    rig.run (node, block);
    // Width 0 returns the input unchanged, so the left channel must read 0.8 again straight after
    // the NaN block.
    rig.set (2, 0.0f);
    rig.run (node, block);
    expectAll (rig.out (0), block, 0.8f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// corvaOutput

TEST (OutputNode, MixAndGainTable)
{
    const float dry = 0.5f, wet = -0.25f;
    struct Case
    {
        float mixPercent, gainDb, expected;
    };
    // The dry gain is 4 * (a - a^2), with a going from 0.5 at 0 % to 1 at 100 %, and the wet gain
    // mirrors it. At 50 % both are 0.75, so the sum is 0.75 * (0.5 - 0.25) = 0.1875. The output
    // gain then scales the result: 6.0206 dB turns 0.5 into 1.0.
    const Case cases[] = {
        { 0.0f, 0.0f, dry },
        { 100.0f, 0.0f, wet },
        { 50.0f, 0.0f, 0.75f * (dry + wet) },
        { 0.0f, 6.0206f, 2.0f * dry },
        { 100.0f, -6.0206f, 0.5f * wet },
        { 0.0f, -kInf, 0.0f },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mix " << c.mixPercent << " gain " << c.gainDb);
        OutputNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (4, 1, block);
        rig.set (0, dry);
        rig.set (1, wet);
        rig.set (2, c.mixPercent);
        rig.set (3, c.gainDb);
        rig.run (node, block);
        expectAll (rig.out (0), block, c.expected, 1e-4f);
    }
}

TEST (OutputNode, GlidesToANewMixAndJumpsWhileTheMixIsNegative)
{
    OutputNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (4, 1, 4096);
    // With dry at 1 and wet at 0 the output is the dry gain itself.
    rig.set (0, 1.0f);
    rig.set (1, 0.0f);
    rig.set (2, 0.0f);
    rig.set (3, 0.0f);
    rig.run (node, block);
    rig.set (2, 100.0f);
    rig.run (node, 4096);
    // The mix is what glides, from 0 to 0.5, and the curve is applied to the smoothed value. At k
    // = 959 the mix is about 0.316, so a is 0.816 and the output about 0.600.
    for (std::size_t k : { 0u, 959u, 4095u })
    {
        const float mix = 0.5f - 0.5f * std::exp (-static_cast<float> (k + 1) / static_cast<float> (smoothingSamples));
        const float a = mix + 0.5f;
        EXPECT_NEAR (rig.out (0)[k], 4.0f * (a - a * a), 2e-3f) << "sample " << k;
    }

    // Once the smoothed mix is negative, both smoothed values start at their targets in every block.
    rig.set (2, -50.0f);
    // This long block takes the smoothed mix from about 0.49 through zero to about -0.24, and its
    // output is not checked. The block after it must be at the target at once: a = 0.25 gives
    // 0.75, where a continued glide would start near 0.77.
    rig.run (node, 4096);
    rig.run (node, block);
    const float mix = -0.25f, a = mix + 0.5f;
    expectAll (rig.out (0), block, 4.0f * (a - a * a), 1e-6f);
}

TEST (OutputNode, WrongInputCountGivesSilenceAndNaNDoesNotStick)
{
    OutputNode node (1, fs, static_cast<int> (block));
    expectSilentOutputs (node, 3, 1);

    FxNodeRig rig (4, 1, block);
    rig.set (0, 0.5f);
    rig.set (1, 0.0f);
    rig.set (2, kNaN);
    rig.set (3, 0.0f);
    rig.run (node, block);
    rig.set (2, 0.0f);
    rig.run (node, block);
    expectAll (rig.out (0), block, 0.5f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// corvaFma and corvaDoNothing

TEST (FmaNode, IsOneFusedMultiplyAdd)
{
    // e^2 is 2^-24, half the float spacing just above 1. A product rounded on its own loses it and
    // the last row would come out as 0.
    const float e = std::ldexp (1.0f, -12);
    struct Case
    {
        float a, b, c, expected;
    };
    const Case cases[] = {
        { 2.0f, 3.0f, 1.0f, 7.0f },
        { -1.5f, 2.0f, 0.5f, -2.5f },
        // (1 + e)^2 - (1 + 2e) is e^2 exactly; a separate multiply rounds e^2 away.
        { 1.0f + e, 1.0f + e, -(1.0f + 2.0f * e), e * e },
    };
    for (auto const& c : cases)
    {
        FmaNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (3, 1, block);
        rig.set (0, c.a);
        rig.set (1, c.b);
        rig.set (2, c.c);
        rig.run (node, block);
        expectAll (rig.out (0), block, c.expected);
    }

    FmaNode node (1, fs, static_cast<int> (block));
    expectSilentOutputs (node, 2, 1);
    expectSilentOutputs (node, 4, 1);
}

TEST (FmaNode, EverySampleIsTheFusedMultiplyAddOfItsInputsWhateverTheBlockLength)
{
    // Lengths around the 8-sample steps of the processor's kernel.
    for (std::size_t n : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 8 }, std::size_t { 37 }, block })
    {
        // 1 and 7 stay below a full step of 8, and 37 is four steps plus 5 samples, so full steps
        // and leftovers must both round exactly like std::fma.
        FmaNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (3, 1, block);
        Noise noise (static_cast<uint32_t> (n));
        for (std::size_t input = 0; input < 3; ++input)
            noise.fill (rig.in (input), block, 3.0f);
        rig.markOutputs();
        rig.run (node, n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ (rig.out (0)[i], std::fma (rig.in (0)[i], rig.in (1)[i], rig.in (2)[i])) << "length " << n << ", sample " << i;
        // Sample n must still hold the value markOutputs wrote. With n equal to block the channel
        // has no sample n, hence the condition.
        if (n < block)
        {
            EXPECT_EQ (rig.out (0)[n], 12345.0f) << "nothing past the block";
        }
    }
}

TEST (DoNothingNode, CopiesInputZeroOrWritesSilence)
{
    DoNothingNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (2, 1, block);
    Noise noise;
    noise.fill (rig.in (0), block);
    // Input 1 must not reach the output; mixing it in would break the exact comparison with input
    // 0.
    rig.set (1, 9.0f);
    rig.run (node, block);
    EXPECT_EQ (rig.out (0), rig.in (0));

    expectSilentOutputs (node, 0, 1);
}

// ---------------------------------------------------------------------------------------------

TEST (MixingNodes, ProcessAndResetAllocateNothing)
{
    MixerNode mixer (1, fs, static_cast<int> (block));
    MidSideNode midSide (2, fs, static_cast<int> (block));
    OutputNode output (3, fs, static_cast<int> (block));
    FmaNode fma (4, fs, static_cast<int> (block));
    DoNothingNode doNothing (5, fs, static_cast<int> (block));
    FxNodeRig four (4, 2, block), three (3, 2, block), one (1, 1, block);
    Noise noise;
    noise.fill (four.in (0), block);
    noise.fill (three.in (0), block);

    // Nodes, rigs and noise exist before the counter starts, so only run and reset are counted.
    // The first block is included, which would reveal memory taken on first use.
    vorn::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 4; ++b)
    {
        four.run (mixer, block);
        three.run (midSide, block);
        four.run (output, block);
        three.run (fma, block);
        one.run (doNothing, block);
    }
    for (elem::GraphNode<float>* node : std::initializer_list<elem::GraphNode<float>*> { &mixer, &midSide, &output, &fma, &doNothing })
        node->reset();
    EXPECT_EQ (counter.total(), 0u);
}

TEST (MixingNodes, FactoriesNarrowTheSampleRate)
{
    // The list compiles only while all five create functions have the same signature.
    for (auto make : { &MixerNode::create, &MidSideNode::create, &OutputNode::create, &FmaNode::create, &DoNothingNode::create })
    {
        auto node = make (9, 96000.7, 64);
        EXPECT_EQ (node->getId(), 9);
        // 96000.7 has no exact float; the nearest is 96000.703125, and the node must report that
        // value instead of the double passed in.
        EXPECT_EQ (node->getSampleRate(), static_cast<double> (static_cast<float> (96000.7)));
        EXPECT_EQ (node->getBlockSize(), 64u);
        EXPECT_EQ (node->setProperty ("anything", elem::js::Value (true)), 0);
    }
}
