/*
 * Feeds known signals to SpectrumNode and CorvaMeterNode and checks the events and levels they
 * give back. Audio goes in through the rig's run call; results come out later through drainEvents
 * or, for the meter, getPublishedLevel. Both nodes keep state between blocks, so the number of
 * samples run before a check decides whether anything is reported. Both also pass the signal on to
 * the output and write zeros when there is no input.
 */
#include "nodes/CorvaMeterNode.h"
#include "nodes/SpectrumNode.h"

#include "graph/Json.h"
#include "support/AllocationCounter.h"
#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

using vorn::test::drainEvents;
using vorn::test::FxNodeRig;
using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;
constexpr std::size_t block = 512;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills v[0] to v[n - 1] and leaves phase at the value for the next sample, so passing the same
// variable for every block gives one unbroken tone. At 1 kHz a period is 48 samples, which does
// not divide a block of 512; starting each block at phase 0 would put a jump at the block edges.
void sine (std::vector<float>& v, std::size_t n, double hz, double& phase, float amplitude = 1.0f)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        v[i] = amplitude * static_cast<float> (std::sin (phase));
        phase += 2.0 * std::numbers::pi * hz / fs;
    }
}

// The reference points into the event's payload, so the event must outlive it; assigning a new
// list to the events vector ends it.
elem::js::Float32Array const& pixelsOf (vorn::test::CollectedEvent const& e)
{
    return e.payload.getObject().at ("data").getFloat32Array();
}

// Centre frequency of pixel p of a display of n pixels.
float pixelCentreHz (int p, int n)
{
    // Pixels are spaced evenly in notes, not in Hz. The half step back puts pixel 1 of 64 at 0.5 /
    // 63 of the span and the last one at 62.5 / 63. With n = 1 this divides by zero, so callers
    // need at least two pixels.
    const float span = SpectrumNode::highNote - SpectrumNode::lowNote;
    return SpectrumNode::noteToHz (SpectrumNode::lowNote + span * (static_cast<float> (p) - 0.5f) / static_cast<float> (n - 1));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// corvaSpectrum

TEST (SpectrumNode, UsesAnAcceptedTransformOf8192Points)
{
    SpectrumNode node (1, fs, static_cast<int> (block));
    EXPECT_EQ (node.getTransformSize(), 8192);
}

TEST (SpectrumNode, NothingIsEmittedBefore60MsOfAudio)
{
    SpectrumNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (1, 1, block);
    rig.set (0, 0.25f);

    const std::size_t sixtyMs = 2880; // at 48 kHz
    std::size_t queued = 0;
    // Five blocks fit, 2560 samples; a sixth would reach 3072. The next run is then 2880 - 1 -
    // 2560 = 319 samples, followed by a single one. Draining after every step also shows that an
    // early drain takes no audio away, since the event still comes exactly at sample 2880.
    while (queued + block < sixtyMs)
    {
        rig.run (node, block);
        queued += block;
        EXPECT_TRUE (drainEvents (node).empty()) << queued << " samples";
    }
    rig.run (node, sixtyMs - 1 - queued);
    EXPECT_TRUE (drainEvents (node).empty()) << "one sample short of 60 ms";

    rig.run (node, 1);
    auto events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, "spectrum");

    // The analysed audio has been taken: the next tick waits for another 60 ms.
    EXPECT_TRUE (drainEvents (node).empty());
}

TEST (SpectrumNode, ASineOf1kHzPeaksAtThePixelNearest1kHz)
{
    for (int numPixels : { 64, 200, 512 })
    {
        SCOPED_TRACE (numPixels);
        SpectrumNode node (1, fs, static_cast<int> (block));
        ASSERT_EQ (node.setProperty ("numPixels", elem::js::Value (numPixels)), 0);

        FxNodeRig rig (1, 1, block);
        double phase = 0.0;
        for (int b = 0; b < 32; ++b) // 16384 samples: more than one transform
        {
            sine (rig.in (0), block, 1000.0, phase);
            rig.run (node, block);
        }
        auto events = drainEvents (node);
        ASSERT_EQ (events.size(), 1u);
        auto const& pixels = pixelsOf (events[0]);
        ASSERT_EQ (pixels.size(), static_cast<std::size_t> (numPixels));

        int peak = 0;
        for (int p = 1; p < numPixels; ++p)
            if (pixels[p] > pixels[peak])
                peak = p;

        int nearest = 0;
        // Distance is taken on the logarithm because the display is spaced in pitch: 500 Hz and 2
        // kHz are equally far from 1 kHz.
        for (int p = 1; p < numPixels; ++p)
            if (std::fabs (std::log (pixelCentreHz (p, numPixels) / 1000.0f)) < std::fabs (std::log (pixelCentreHz (nearest, numPixels) / 1000.0f)))
                nearest = p;

        EXPECT_EQ (peak, nearest);
        EXPECT_GT (pixels[peak], 0.2f);
    }
}

TEST (SpectrumNode, EventCarriesTheNameAndACopyOfThePixels)
{
    SpectrumNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (1, 1, block);

    // Without "numPixels" and "name": an empty array and an undefined source.
    for (int b = 0; b < 6; ++b)
        rig.run (node, block);
    // Six blocks are 3072 samples, just past the 2880 needed for an event.
    auto events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_TRUE (events[0].payload.getObject().at ("source").isUndefined());
    EXPECT_TRUE (pixelsOf (events[0]).empty());

    ASSERT_EQ (node.setProperty ("name", elem::js::Value ("display")), 0);
    ASSERT_EQ (node.setProperty ("numPixels", elem::js::Value (3.9)), 0); // truncated to 3
    for (int b = 0; b < 6; ++b)
        rig.run (node, block);
    events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload.getObject().at ("source"), elem::js::Value ("display"));
    EXPECT_EQ (pixelsOf (events[0]).size(), 3u);
}

TEST (SpectrumNode, PropertyErrorsChangeNothing)
{
    struct Case
    {
        const char* key;
        elem::js::Value value;
        int expected;
    };
    // Code 5 is a wrong type; code 6 is a number that cannot serve as a pixel count, being NaN,
    // infinite or too large.
    const Case cases[] = {
        { "name", elem::js::Value (1.0), 5 },
        { "numPixels", elem::js::Value ("ten"), 5 },
        { "numPixels", elem::js::Value (kNaN), 6 },
        { "numPixels", elem::js::Value (1e12), 6 },
        { "numPixels", elem::js::Value (std::numeric_limits<double>::infinity()), 6 },
    };

    SpectrumNode node (1, fs, static_cast<int> (block));
    ASSERT_EQ (node.setProperty ("numPixels", elem::js::Value (4)), 0);
    for (auto const& c : cases)
    {
        SCOPED_TRACE (std::string (c.key) + " = " + c.value.toString());
        EXPECT_EQ (node.setProperty (c.key, c.value), c.expected);
    }
    // A small negative count ends in an exception instead of a code. The checks below show that
    // the old count of 4 survives both kinds of refusal, in the stored property and in the event.
    EXPECT_THROW (node.setProperty ("numPixels", elem::js::Value (-2)), std::length_error);

    EXPECT_EQ (node.getPropertyWithDefault ("numPixels", elem::js::Value()), elem::js::Value (4));
    EXPECT_TRUE (node.getPropertyWithDefault ("name", elem::js::Value()).isUndefined());

    FxNodeRig rig (1, 1, block);
    for (int b = 0; b < 6; ++b)
        rig.run (node, block);
    auto events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (pixelsOf (events[0]).size(), 4u);
}

// A single pixel would divide by zero in the pixel mapping; it shows the loudest bin of the
// display range instead.
TEST (SpectrumNode, OnePixelShowsTheLoudestPartOfTheRange)
{
    SpectrumNode node (1, fs, static_cast<int> (block));
    ASSERT_EQ (node.setProperty ("numPixels", elem::js::Value (1)), 0);
    FxNodeRig rig (1, 1, block);
    double phase = 0.0;
    for (int b = 0; b < 32; ++b)
    {
        sine (rig.in (0), block, 5000.0, phase);
        rig.run (node, block);
    }
    auto events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    auto const& pixels = pixelsOf (events[0]);
    ASSERT_EQ (pixels.size(), 1u);
    EXPECT_TRUE (std::isfinite (pixels[0]));
    EXPECT_GT (pixels[0], 0.2f);
    EXPECT_LE (pixels[0], 1.0f);
}

// JSON has no NaN: audio that is not finite must not reach the pixels.
TEST (SpectrumNode, NonFiniteAudioGivesNoNaNInTheEvent)
{
    SpectrumNode node (1, fs, static_cast<int> (block));
    ASSERT_EQ (node.setProperty ("numPixels", elem::js::Value (100)), 0);
    FxNodeRig rig (1, 1, block);
    Noise noise;
    for (int b = 0; b < 20; ++b)
    {
        noise.fill (rig.in (0), block);
        if (b == 3)
            rig.in (0)[7] = std::numeric_limits<float>::quiet_NaN();
        if (b == 4)
            rig.in (0)[9] = std::numeric_limits<float>::infinity();
        rig.run (node, block);
    }
    auto events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    for (float p : pixelsOf (events[0]))
    {
        // Both comparisons are false for NaN, so the range check catches it as well.
        ASSERT_TRUE (p >= 0.0f && p <= 1.0f) << p;
    }
    EXPECT_EQ (elem::js::serialize (events[0].payload.getObject().at ("data")).find ("null"), std::string::npos);
}

TEST (SpectrumNode, PixelsAboveNyquistKeepTheirValues)
{
    const float lowRate = 32000.0f; // Nyquist 16 kHz, below the top of the display
    SpectrumNode node (1, lowRate, static_cast<int> (block));
    ASSERT_EQ (node.setProperty ("numPixels", elem::js::Value (100)), 0);
    FxNodeRig rig (1, 1, block);
    Noise noise;
    for (int b = 0; b < 40; ++b)
    {
        noise.fill (rig.in (0), block);
        rig.run (node, block);
    }
    auto events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    auto const& pixels = pixelsOf (events[0]);
    // Noise fills the band up to 16 kHz, so the middle pixel must rise. The last pixel lies above
    // that, where the transform has no bins, and stays at its starting 0.
    EXPECT_GT (pixels[50], 0.0f);
    EXPECT_EQ (pixels[99], 0.0f);
}

TEST (SpectrumNode, PassesTheSignalAndDropsABlockThatDoesNotFit)
{
    const std::size_t huge = 140000; // more than the queue's 131071 free samples
    SpectrumNode node (1, fs, static_cast<int> (huge));
    FxNodeRig rig (1, 1, huge);
    Noise noise;
    noise.fill (rig.in (0), huge);
    // The block is queued whole or not at all: had the part that fits been queued, far more than
    // 2880 samples would be waiting and the drain would give an event. The output must equal the
    // input even when the queue refuses the block.
    rig.run (node, huge);
    EXPECT_EQ (rig.out (0), rig.in (0));
    EXPECT_TRUE (drainEvents (node).empty());

    FxNodeRig none (0, 1, block);
    none.markOutputs();
    none.run (node, block);
    for (float v : none.out (0))
        ASSERT_EQ (v, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// corvaMeter

TEST (CorvaMeterNode, IntervalFromRate)
{
    struct Case
    {
        double rate;
        int32_t interval;
    };
    // The interval is the sample rate divided by the rate, cut to a whole number: 48000 / 30 =
    // 1600, and 48000 / 1e9 = 0.000048 becomes 0. Quotients that are NaN, infinite or outside 32
    // bits become 0 too, and setProperty still returns 0 for them.
    const Case cases[] = {
        { 10.0, 4800 },
        { 30.0, 1600 },
        { 0.0, 0 },        // publish after every block
        { -10.0, -4800 },  // also after every block
        { kNaN, 0 },
        { 1e-10, 0 },      // beyond 32 bits
        { std::numeric_limits<double>::infinity(), 0 },
        { 1e9, 0 },
    };
    for (auto const& c : cases)
    {
        CorvaMeterNode node (1, fs, static_cast<int> (block));
        EXPECT_EQ (node.setProperty ("rate", elem::js::Value (c.rate)), 0) << c.rate;
        EXPECT_EQ (node.getInterval(), c.interval) << c.rate;
    }

    CorvaMeterNode node (1, fs, static_cast<int> (block));
    EXPECT_EQ (node.setProperty ("rate", elem::js::Value ("fast")), 5);
    EXPECT_TRUE (node.getPropertyWithDefault ("rate", elem::js::Value()).isUndefined());
}

TEST (CorvaMeterNode, PublishesOnceTheCounterReachesTheInterval)
{
    CorvaMeterNode node (1, fs, static_cast<int> (block));
    ASSERT_EQ (node.setProperty ("rate", elem::js::Value (10)), 0); // every 4800 samples
    FxNodeRig rig (1, 1, block);
    // Nine blocks are 4608 samples, short of 4800. Until the first report the published level
    // keeps its starting value of 0, which is not a measurement.
    for (int b = 1; b <= 9; ++b)
    {
        rig.run (node, block);
        EXPECT_EQ (node.getPublishedLevel(), 0.0f) << "block " << b;
    }
    rig.run (node, block); // 5120 samples
    EXPECT_FLOAT_EQ (node.getPublishedLevel(), -120.0f);

    // The counter restarted at 0 (no carry): the next report comes after 10 more blocks.
    rig.set (0, 1.0f);
    // If the 320 samples left over from 5120 were carried, the ninth block would bring the counter
    // to 4928 and publish early, and this loop would fail.
    for (int b = 1; b <= 9; ++b)
    {
        rig.run (node, block);
        EXPECT_FLOAT_EQ (node.getPublishedLevel(), -120.0f) << "block " << b;
    }
    rig.run (node, block);
    EXPECT_GT (node.getPublishedLevel(), -1.0f);
}

TEST (CorvaMeterNode, LevelsOfSteadySignals)
{
    struct Case
    {
        const char* name;
        float value;
        std::size_t inputs;
        float expectedDb;
    };
    // Full scale of either sign reads 0 dB, and 0.5 gives 20 log10 (0.5) = -6.0206. The cases with
    // two or three inputs expect the level of a single channel: adding two full-scale channels
    // would show about +6 dB.
    const Case cases[] = {
        { "silence", 0.0f, 1, -120.0f },
        { "unity", 1.0f, 1, 0.0f },
        { "negative unity", -1.0f, 2, 0.0f },
        { "half", 0.5f, 3, -6.0206f },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        CorvaMeterNode node (1, fs, static_cast<int> (block));
        FxNodeRig rig (c.inputs, 1, block);
        for (std::size_t i = 0; i < c.inputs; ++i)
            rig.set (i, c.value);
        for (int b = 0; b < 200; ++b) // 2 s: ten release time constants
            rig.run (node, block);
        EXPECT_NEAR (node.getPublishedLevel(), c.expectedDb, 0.01f);
        EXPECT_EQ (rig.out (0), rig.in (0));
    }
}

TEST (CorvaMeterNode, ReportsOnlyChangedLevels)
{
    CorvaMeterNode node (1, fs, static_cast<int> (block));
    ASSERT_EQ (node.setProperty ("name", elem::js::Value ("out")), 0);
    FxNodeRig rig (1, 1, block);

    EXPECT_TRUE (drainEvents (node).empty()) << "0 dB has not changed yet";

    // Silence reads -120, which differs from the starting 0, so this block gives an event; the
    // next one reads the same and gives none.
    rig.run (node, block); // rate unset: a level after every block
    auto events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, "snapshot");
    EXPECT_EQ (events[0].payload.getObject().at ("source"), elem::js::Value ("out"));
    EXPECT_NEAR (events[0].payload.getObject().at ("data").getNumber(), -120.0, 1e-4);

    rig.run (node, block);
    EXPECT_TRUE (drainEvents (node).empty()) << "same level again";
}

// A block of no samples (0/0) or of samples that are not finite must not put a NaN into the
// envelope, where it would stay for good and reach the page as an event.
TEST (CorvaMeterNode, EmptyAndNonFiniteBlocksLeaveTheEnvelopeFinite)
{
    CorvaMeterNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (2, 1, block);
    rig.set (0, 0.5f);
    rig.set (1, 0.5f);
    for (int b = 0; b < 50; ++b)
        rig.run (node, block);

    // The envelope has settled near 0.5 by now. A NaN that got into it would turn the later levels
    // into NaN, and the check for -6.02 dB would fail.
    rig.run (node, 0);
    rig.in (0)[3] = std::numeric_limits<float>::quiet_NaN();
    rig.run (node, block);
    rig.in (0)[3] = std::numeric_limits<float>::infinity();
    rig.run (node, block);
    EXPECT_NEAR (node.getPublishedLevel(), -6.0206f, 0.05f);

    auto events = drainEvents (node);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_TRUE (std::isfinite (events[0].payload.getObject().at ("data").getNumber()));

    rig.set (0, 0.0f);
    rig.set (1, 0.0f);
    // 300 blocks are 3.2 s, time for the envelope to fall from 0.5 to the floor, which an envelope
    // stuck on NaN or infinity could not do.
    for (int b = 0; b < 300; ++b)
        rig.run (node, block);
    EXPECT_NEAR (node.getPublishedLevel(), -120.0f, 0.01f);
}

TEST (CorvaMeterNode, WithoutInputsTheOutputIsSilent)
{
    CorvaMeterNode node (1, fs, static_cast<int> (block));
    FxNodeRig rig (0, 1, block);
    rig.markOutputs();
    rig.run (node, block);
    for (float v : rig.out (0))
        ASSERT_EQ (v, 0.0f);
    // Still the starting value: a measured silent block would have published -120.
    EXPECT_EQ (node.getPublishedLevel(), 0.0f);
}

// ---------------------------------------------------------------------------------------------

TEST (MeteringNodes, ProcessAndResetAllocateNothing)
{
    SpectrumNode spectrum (1, fs, static_cast<int> (block));
    CorvaMeterNode meter (2, fs, static_cast<int> (block));
    ASSERT_EQ (spectrum.setProperty ("numPixels", elem::js::Value (128)), 0);
    ASSERT_EQ (meter.setProperty ("rate", elem::js::Value (30)), 0);
    FxNodeRig rig (1, 1, block);
    Noise noise;
    noise.fill (rig.in (0), block);

    // Setup is done, so the counter sees only run and reset. At a rate of 30 the interval is 1600
    // samples, so the meter publishes on every fourth block and that path is covered too. Draining
    // events is not part of the count.
    vorn::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 20; ++b)
    {
        rig.run (spectrum, block);
        rig.run (meter, block);
    }
    spectrum.reset();
    meter.reset();
    EXPECT_EQ (counter.total(), 0u);
}

TEST (MeteringNodes, FactoriesNarrowTheSampleRate)
{
    for (auto make : { &SpectrumNode::create, &CorvaMeterNode::create })
    {
        auto node = make (3, 44100.3, 128);
        EXPECT_EQ (node->getId(), 3);
        // 44100.3 as a float is 44100.30078125. The comparison is exact, so a node that kept the
        // double would fail.
        EXPECT_EQ (node->getSampleRate(), static_cast<double> (static_cast<float> (44100.3)));
        EXPECT_EQ (node->getBlockSize(), 128u);
    }
}
