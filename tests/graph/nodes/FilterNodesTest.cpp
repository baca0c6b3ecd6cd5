/*
 * Compares the filter nodes with formulas worked out in double precision. One half feeds sines
 * through a node, fits gain and phase, and holds the result against the analytic response of the
 * same filter. The other half sends a fixed block of noise or a few hand-made samples through
 * nodes to check control limits, neutral settings and mode handling. In both, control inputs come
 * before the signal, and a fresh node is used where its state would disturb the comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "graph/Value.h"
#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::NodeRig;
using elem::js::Value;
using Complex = std::complex<double>;

constexpr double fs = NodeRig::sampleRate;
constexpr double pi = std::numbers::pi;

// The complex gain of a node at f: a sine through it with the given constant control inputs
// before the signal input, fitted by least squares once the start has died away.
Complex measureGain (elem::GraphNode<float>& node, std::vector<float> const& controls, double f)
{
    // Of 32 blocks the first 16 are rendered but not measured: 8192 samples, about 0.17 s at 48
    // kHz, for the transient to fade.
    constexpr std::size_t block = 512, numBlocks = 32, settleBlocks = 16;
    auto const w = 2.0 * pi * f / fs;
    // Running sums for the fit: products of sine and cosine with themselves and each other, and of
    // the output with both.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;

    for (std::size_t b = 0; b < numBlocks; ++b)
    {
        Channels inputs;
        for (auto c : controls)
            inputs.push_back (Channel (block, c));

        Channel x (block);
        // The phase comes from the index over all blocks, so the sine runs on without a jump at
        // block borders, which would start a new transient.
        for (std::size_t i = 0; i < block; ++i)
            x[i] = static_cast<float> (std::sin (w * static_cast<double> (b * block + i)));
        inputs.push_back (x);

        auto const y = NodeRig::render (node, inputs);

        // The skip comes after the render, because the node has to process the settling blocks
        // too.
        if (b < settleBlocks)
            continue;

        for (std::size_t i = 0; i < block; ++i)
        {
            auto const n = static_cast<double> (b * block + i);
            auto const s = std::sin (w * n), c = std::cos (w * n);
            ss += s * s;
            cc += c * c;
            sc += s * c;
            ys += y[i] * s;
            yc += y[i] * c;
        }
    }

    // y = re sin + im cos for the gain re + j im of the input sin
    auto const det = ss * cc - sc * sc;
    // Solves the two normal equations by Cramer's rule. The cross term is needed because the
    // window need not hold whole periods: at 60 Hz it covers 10.24 of them, so sine and cosine are
    // not quite orthogonal.
    return { (ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det };
}

// The bilinear-transformed analog responses, with s = j tan(w / 2) / g.
Complex analogS (double f, double g)
{
    // At f = fc with g = tan(pi fc / fs) the two tangents cancel and s is exactly j.
    return { 0.0, std::tan (pi * f / fs) / g };
}

// At the cutoff s * s is -1, so d is j k, and both lowpass and bandpass have a gain of Q. The
// bandpass is thus not normalised to a peak of 1.
Complex svfResponse (std::string const& mode, double f, double fc, double q)
{
    auto const s = analogS (f, std::tan (pi * fc / fs));
    auto const k = 1.0 / q;
    auto const d = s * s + k * s + 1.0;

    if (mode == "lowpass") return 1.0 / d;
    if (mode == "bandpass") return s / d;
    if (mode == "highpass") return s * s / d;
    if (mode == "notch") return (s * s + 1.0) / d;
    // Any other name ends up here, so a misspelt mode would be compared with the allpass.
    return (s * s - k * s + 1.0) / d; // allpass
}

// Builds a shelf or bell from the bandpass and lowpass parts of one second-order section, added to
// the input.
Complex shelfResponse (std::string const& mode, double f, double fc, double q, double gainDb)
{
    // Divided by 40, not 20, so that a * a is the full gain: 6 dB gives a = 1.413 and a * a =
    // 1.995.
    auto const a = std::pow (10.0, gainDb / 40.0);
    auto g = std::tan (pi * fc / fs);
    auto k = 1.0 / q;

    // The shift of g or k has to come before s and d are computed, as both depend on it.
    if (mode == "lowshelf") g /= a;
    else if (mode == "highshelf") g *= a;
    else k /= a;

    auto const s = analogS (f, g);
    auto const d = s * s + k * s + 1.0;
    auto const bp = s / d, lp = 1.0 / d;

    // At 0 Hz the bandpass part is 0 and the lowpass part 1, which leaves 1 + (a * a - 1) = a * a.
    // For the high shelf the same point gives a * a + (1 - a * a) = 1.
    if (mode == "lowshelf") return 1.0 + (a - 1.0) * k * bp + (a * a - 1.0) * lp;
    if (mode == "highshelf") return a * a + (1.0 - a) * k * a * bp + (1.0 - a * a) * lp;
    // At the centre k * bp is 1, so the gain is a * a there, whatever the Q.
    return 1.0 + (a * a - 1.0) * k * bp;
}

Complex onePoleResponse (std::string const& mode, double f, double fc)
{
    auto const s = analogS (f, std::tan (pi * fc / fs));
    if (mode == "lowpass") return 1.0 / (1.0 + s);
    if (mode == "highpass") return s / (1.0 + s);
    // Runs from +1 at 0 Hz towards -1 at high frequencies; the sign matters, since the comparison
    // covers phase as well.
    return (1.0 - s) / (1.0 + s);
}

// Evaluates b(z) / a(z) on the unit circle, with coefficients in rising powers of the delay. The
// vector a includes its leading 1.
Complex zResponse (std::vector<double> const& b, std::vector<double> const& a, double f)
{
    auto const z1 = std::polar (1.0, -2.0 * pi * f / fs);
    Complex num = 0, den = 0, zk = 1;

    for (std::size_t i = 0; i < b.size(); ++i, zk *= z1)
        num += b[i] * zk;

    zk = 1;
    for (std::size_t i = 0; i < a.size(); ++i, zk *= z1)
        den += a[i] * zk;

    return num / den;
}

struct ResponseCase
{
    // Shown when a case fails, so it spells out mode and parameters.
    std::string name;
    char const* type;
    char const* mode; // nullptr: no mode property
    // Constant values for the inputs ahead of the signal, in the node's input order.
    std::vector<float> controls;
    std::function<Complex (double f)> expected;
};

std::vector<ResponseCase> responseCases()
{
    std::vector<ResponseCase> cases;

    // The lambdas capture by copy because they are called after this function has returned, when
    // the loop variables are gone.
    for (auto const* mode : { "lowpass", "bandpass", "highpass", "notch", "allpass" })
        for (double q : { 0.707, 4.0 })
            cases.push_back ({ std::string ("svf ") + mode + " Q " + std::to_string (q), "svf", mode, { 1000.0f, static_cast<float> (q) },
                               [=] (double f) { return svfResponse (mode, f, 1000.0, q); } });

    for (auto const* mode : { "lowshelf", "highshelf", "bell" })
        for (double db : { -9.0, 6.0 })
            cases.push_back ({ std::string ("svfshelf ") + mode + " " + std::to_string (db) + " dB", "svfshelf", mode,
                               { 2000.0f, 1.0f, static_cast<float> (db) },
                               [=] (double f) { return shelfResponse (mode, f, 2000.0, 1.0, db); } });

    // This node takes the prewarped coefficient instead of a frequency, so the tangent is worked
    // out here.
    auto const g = static_cast<float> (std::tan (pi * 500.0 / fs));
    for (auto const* mode : { "lowpass", "highpass", "allpass" })
        cases.push_back ({ std::string ("mm1p ") + mode, "mm1p", mode, { g }, [=] (double f) { return onePoleResponse (mode, f, 500.0); } });

    // The node adds 0.9 times its last output, which moves to the denominator as -0.9.
    cases.push_back ({ "pole 0.9", "pole", nullptr, { 0.9f }, [] (double f) { return zResponse ({ 1 }, { 1, -0.9 }, f); } });

    // a resonant lowpass section: b0 b1 b2 a1 a2
    std::vector<double> const b { 0.0200834, 0.0401667, 0.0200834 }, a { 1, -1.5610181, 0.6413515 };
    // The five controls leave out the leading 1 that the vector a needs. At 0 Hz both coefficient
    // sums are about 0.0803, so the gain there is 1.
    cases.push_back ({ "biquad", "biquad", nullptr, { 0.0200834f, 0.0401667f, 0.0200834f, -1.5610181f, 0.6413515f },
                       [=] (double f) { return zResponse (b, a, f); } });
    return cases;
}

TEST (FilterNodes, FollowTheirAnalyticResponses)
{
    NodeRig rig;

    for (auto const& c : responseCases())
    {
        for (double f : { 60.0, 440.0, 1000.0, 2500.0, 9000.0, 19000.0 })
        {
            // A new node per frequency, so each measurement settles from rest and not from the
            // previous sine.
            auto node = rig.make (c.type);
            if (c.mode != nullptr)
            {
                ASSERT_EQ (node->setProperty ("mode", Value (c.mode)), 0);
            }

            auto const measured = measureGain (*node, c.controls, f);
            auto const expected = c.expected (f);
            // The complex difference checks gain and phase together. The limit is relative above a
            // gain of 1, so a peak of 4 may be off by 0.008, and absolute below it, where a notch
            // would make a relative limit meaningless.
            EXPECT_LT (std::abs (measured - expected), 2e-3 * std::max (1.0, std::abs (expected)))
                << c.name << " at " << f << " Hz: " << std::abs (measured) << " against " << std::abs (expected);
        }
    }
}

TEST (FilterNodes, ShelvesReachTheirGainInDecibels)
{
    NodeRig rig;
    struct ShelfEnd { char const* mode; double f; };

    // Each mode is measured where it reaches its full gain: far below the 2000 Hz cutoff, far
    // above it, and right on it.
    for (auto const& [mode, f] : { ShelfEnd { "lowshelf", 20.0 }, ShelfEnd { "highshelf", 22000.0 }, ShelfEnd { "bell", 2000.0 } })
    {
        auto node = rig.make ("svfshelf");
        ASSERT_EQ (node->setProperty ("mode", Value (mode)), 0);
        auto const gain = std::abs (measureGain (*node, { 2000.0f, 1.0f, 6.0f }, f));
        EXPECT_NEAR (20.0 * std::log10 (gain), 6.0, 0.05) << mode;
    }
}

//==============================================================================
// A fixed block of white noise in [-0.5, 0.5).
Channel noise()
{
    // The state starts from the same value on each call, so separate calls return identical blocks
    // and their outputs can be compared directly.
    Channel x (256);
    uint32_t state = 1;
    for (auto& v : x)
    {
        // Relies on unsigned wrap-around at 32 bits.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives [0, 1),
        // and the subtraction centres it.
        v = static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

// The noise through a fresh node of the type with the given mode and constant controls.
Channel noiseThrough (NodeRig const& rig, char const* type, char const* mode, std::vector<float> const& controls)
{
    auto node = rig.make (type);
    if (mode != nullptr)
        node->setProperty ("mode", Value (mode));

    Channels inputs;
    // The control channels must have the same length as the noise, 256 samples.
    for (auto c : controls)
        inputs.push_back (Channel (256, c));
    inputs.push_back (noise());

    return NodeRig::render (*node, inputs);
}

// Two settings of one node that must give the same output, because the first lies outside a limit.
struct LimitCase
{
    char const* name;
    char const* type;
    char const* mode;
    std::vector<float> controls;
    std::vector<float> sameAs;
};

TEST (FilterNodes, LimitTheirControls)
{
    // fs / 2.0001 is about 23998.8 Hz, so even 24 kHz is above the limit and has to match 1 MHz.
    // The mm1p row for the upper limit compares two values beyond it, 1 and 5, and so shows that
    // there is a limit but not where it lies.
    LimitCase const cases[] {
        { "svf cutoff below 20 Hz", "svf", "lowpass", { 5, 0.7f }, { 20, 0.7f } },
        { "svf cutoff at or above fs / 2.0001", "svf", "bandpass", { 30000, 0.7f }, { 1e6f, 0.7f } },
        { "svf cutoff of 24 kHz", "svf", "bandpass", { 24000, 0.7f }, { 1e6f, 0.7f } },
        { "svf Q below 0.25", "svf", "highpass", { 1000, 0.1f }, { 1000, 0.25f } },
        { "svf Q above 20", "svf", "bandpass", { 1000, 50 }, { 1000, 20 } },
        { "svfshelf cutoff below 20 Hz", "svfshelf", "lowshelf", { 5, 1, 6 }, { 20, 1, 6 } },
        { "svfshelf Q below 0.25", "svfshelf", "bell", { 1000, 0.1f, 6 }, { 1000, 0.25f, 6 } },
        { "mm1p coefficient above 0.9999", "mm1p", "lowpass", { 1 }, { 5 } },
        { "mm1p coefficient below 0", "mm1p", "highpass", { -1 }, { 0 } },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        auto const a = noiseThrough (rig, c.type, c.mode, c.controls);
        auto const b = noiseThrough (rig, c.type, c.mode, c.sameAs);

        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR (a[i], b[i], 1e-6f) << c.name << " at " << i;
    }

    // the upper limit is fs / 2.0001 itself
    auto const limit = noiseThrough (rig, "svf", "bandpass", { 1e6f, 0.7f });
    // The tolerance below is wider because the tangent climbs steeply so close to half the sample
    // rate: rounding the cutoff to float already moves the coefficient noticeably.
    auto const justBelow = noiseThrough (rig, "svf", "bandpass", { static_cast<float> (fs / 2.0001), 0.7f });
    for (std::size_t i = 0; i < limit.size(); ++i)
        ASSERT_NEAR (limit[i], justBelow[i], 1e-3f) << i;
}

TEST (FilterNodes, NeutralSettingsPassTheSignal)
{
    NodeRig rig;
    auto const x = noise();

    // Must be exact: with b0 = 1 and the rest 0 nothing is added to the sample. The shelves below
    // do more arithmetic and may round.
    EXPECT_EQ (noiseThrough (rig, "biquad", nullptr, { 1, 0, 0, 0, 0 }), x) << "biquad with b0 = 1";

    for (auto const* mode : { "lowshelf", "highshelf", "bell" })
    {
        auto const y = noiseThrough (rig, "svfshelf", mode, { 1000, 0.7f, 0 });
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR (y[i], x[i], 1e-6f) << mode << " at 0 dB, sample " << i;
    }

    // mm1p at coefficient 0: the state stays 0
    EXPECT_EQ (noiseThrough (rig, "mm1p", "lowpass", { 0 }), Channel (x.size(), 0.0f));
    // With a state of 0 the allpass is left with the negated input, in line with (1 - s) / (1 + s)
    // tending to -1 as s grows.
    auto const allpass = noiseThrough (rig, "mm1p", "allpass", { 0 });
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ (allpass[i], -x[i]) << i;
}

TEST (FilterNodes, ModeNamesAndKinds)
{
    struct ModeCase { char const* type; Value value; int expected; };
    // Any string is accepted with 0, even one that names no mode of the type, such as "bandpass"
    // for mm1p. A number, a bool or an empty Value returns 5.
    ModeCase const cases[] {
        { "mm1p", "allpass", 0 }, { "mm1p", "bandpass", 0 }, { "mm1p", 2, 5 },
        { "svf", "notch", 0 }, { "svf", "peak", 0 }, { "svf", true, 5 },
        { "svfshelf", "peak", 0 }, { "svfshelf", "lowpass", 0 }, { "svfshelf", Value(), 5 },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        auto node = rig.make (c.type);
        EXPECT_EQ (node->setProperty ("mode", c.value), c.expected) << c.type << " " << c.value.toString();
        // An accepted name is stored even if it is unknown, while a rejected value leaves no
        // property behind.
        EXPECT_EQ (node->getProperties().count ("mode"), c.expected == 0 ? 1u : 0u) << c.type;
    }

    // an unknown name keeps the mode: highpass, then "peak", is still highpass
    auto node = rig.make ("svf");
    node->setProperty ("mode", Value ("highpass"));
    node->setProperty ("mode", Value ("peak"));
    // The inputs repeat those that noiseThrough builds, cutoff, Q and noise, so the two outputs
    // can be compared exactly.
    EXPECT_EQ (NodeRig::render (*node, { Channel (256, 1000), Channel (256, 0.7f), noise() }),
               noiseThrough (rig, "svf", "highpass", { 1000, 0.7f }));
}

struct SampleCase
{
    char const* name;
    char const* type;
    Channels inputs;
    Channel expected;
};

TEST (FilterNodes, PrimitivesSampleBySample)
{
    auto const prewarp = [] (double fc) { return static_cast<float> (std::tan (pi * fc / fs)); };

    // In the attack row the envelope goes half of the remaining way to 1 each sample: 0.5, 0.75,
    // 0.875; with a release of 0 it then drops at once. In the pole row the last value is the new
    // 1 plus half of the previous 0.25.
    SampleCase const cases[] {
        { "env with zero coefficients is |x|", "env", { Channel (4, 0), Channel (4, 0), { 1, -3, 2, 0 } }, { 1, 3, 2, 0 } },
        { "env attack 0.5, release 0", "env", { Channel (4, 0.5f), Channel (4, 0), { 1, 1, 1, 0 } }, { 0.5f, 0.75f, 0.875f, 0 } },
        { "env attack 0, release 0.5", "env", { Channel (4, 0), Channel (4, 0.5f), { 1, 0, 0, 2 } }, { 1, 0.5f, 0.25f, 2 } },
        { "pole", "pole", { Channel (4, 0.5f), { 1, 0, 0, 1 } }, { 1, 0.5f, 0.25f, 1.125f } },
        { "prewarp", "prewarp", { { 0, 1000, 12000 } }, { 0, prewarp (1000), prewarp (12000) } },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        auto node = rig.make (c.type);
        auto const out = NodeRig::render (*node, c.inputs);
        // Has to stop the test on a mismatch, because the loop indexes both channels by the
        // output's size.
        ASSERT_EQ (out.size(), c.expected.size());

        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ (out[i], c.expected[i]) << c.name << " at " << i;
    }
}
} // namespace
