/*
 * Puts nodes with a recursion through long renders of a steady tone and checks that no sample is
 * NaN or infinite, that the peak stays under a fixed ceiling, and that the level comes back once
 * the controls return to their defaults. A table gives each node a factory, its audio inputs, its
 * default controls and the controls to vary. ToneDriver builds a node from such an entry, feeds it
 * block by block and reports peaks. The table test compares a disturbed driver with an undisturbed
 * one, while the last test holds one grain delay setting for twelve seconds.
 */
#include "FxNodeRig.h"

#include "graph/Value.h"
#include "nodes/ChorusNode.h"
#include "nodes/FilterNode.h"
#include "nodes/GrainEngineNode.h"
#include "nodes/TimeNode.h"
#include "nodes/VoltNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Every own node with a recursion stays finite and below +36 dBFS for any control value and any
// finite input, tonal input included (a sine or a square adds up in phase where noise does not),
// and comes back to its normal level once the controls are normal again.
namespace
{
using vorn::test::FxNodeRig;

constexpr float sampleRate = 48000.0f;
constexpr float ceilingLinear = 63.0f; // +36 dBFS
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr float stressSeconds = 1.0f; // the sanitizers run these tables about twenty times slower
#else
constexpr float stressSeconds = 10.0f;
#endif

using Make = std::function<std::shared_ptr<elem::GraphNode<float>>()>;

struct Control
{
    std::size_t input;
    // The table test sends 0, this value, ten times this value and NaN, so a max of 100 gives 0,
    // 100, 1000 and NaN.
    float max;
};

struct NodeCase
{
    const char* name;
    // Called once per driver, so each run starts from a new node and no state left by one extreme
    // reaches the next.
    Make make;
    std::size_t numOutputs;
    std::vector<std::size_t> audioInputs;
    // The position is the input index and the length is the input count the rig gets, so leaving
    // an entry out would shift the later controls.
    std::vector<float> defaults; // one per input; the audio inputs' entries are unused
    std::vector<Control> controls;
};

enum class Tone { sine, square };

// A 0.5 x 500 Hz sine or a full-scale 100 Hz square, from sample t on.
void fillTone (std::vector<float>& v, std::size_t n, std::size_t t, Tone tone)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        // The phase comes from the absolute sample number, so consecutive blocks join without a
        // jump. At 48 kHz the sine repeats every 96 samples and the square every 480. The vector
        // must already hold n samples.
        const double s = static_cast<double> (t + i) / static_cast<double> (sampleRate);
        v[i] = tone == Tone::sine ? static_cast<float> (0.5 * std::sin (2.0 * M_PI * 500.0 * s))
                                  : (std::fmod (s * 100.0, 1.0) < 0.5 ? 1.0f : -1.0f);
    }
}

// Drives one node with a tone and settable controls; reports the peak of what it rendered.
class ToneDriver
{
public:
    static constexpr std::size_t block = 512;

    ToneDriver (const NodeCase& c, Tone toneIn)
        : nodeCase (c), rig (c.defaults.size(), c.numOutputs, block), tone (toneIn), node (c.make())
    {
        setDefaults();
    }

    void setDefaults()
    {
        for (std::size_t k = 0; k < nodeCase.defaults.size(); ++k)
            rig.set (k, nodeCase.defaults[k]);
    }

    void set (std::size_t input, float v) { rig.set (input, v); }

    // Renders the given time; false at the first sample that is not finite.
    bool render (float seconds, float& peak)
    {
        // The peak starts afresh on each call, while t and the node carry on. A caller can
        // therefore skip a transient by rendering it in one call and measuring in the next.
        peak = 0.0f;
        const auto total = static_cast<std::size_t> (seconds * sampleRate);
        // Only whole blocks are run: 2 s is 96000 samples or 187.5 blocks, so 188 blocks and 96256
        // samples are rendered.
        for (std::size_t done = 0; done < total; done += block)
        {
            for (auto a : nodeCase.audioInputs)
                fillTone (rig.in (a), block, t, tone);
            rig.run (*node, block);
            t += block;
            for (std::size_t c = 0; c < rig.numOutputs(); ++c)
                for (float y : rig.out (c))
                {
                    // This has to come before the maximum: a comparison with NaN is false, so
                    // std::max would keep the old peak and hide the NaN.
                    if (! std::isfinite (y))
                        return false;
                    peak = std::max (peak, std::fabs (y));
                }
        }
        return true;
    }

private:
    // Held by reference, so the table entry must outlive the driver.
    const NodeCase& nodeCase;
    FxNodeRig rig;
    Tone tone;
    std::shared_ptr<elem::GraphNode<float>> node;
    std::size_t t = 0;
};

elem::js::Value oneSection()
{
    elem::js::Object s;
    s["width"] = elem::js::Value (1.0);
    s["stretch"] = elem::js::Value (elem::js::Array { 0.5, 0.5 });
    s["pitch"] = elem::js::Value (elem::js::Array { 0.5, 0.5 });
    s["target"] = elem::js::Value (0.0);
    s["reverse"] = elem::js::Value (false);
    return elem::js::Value (elem::js::Array { elem::js::Value (std::move (s)) });
}

std::vector<NodeCase> feedbackNodes()
{
    const auto grains = [] {
        auto node = GrainEngineNode::create (1, sampleRate, 512);
        node->setProperty ("grainDelayEnabled", elem::js::Value (1.0));
        return node;
    };
    const auto filter = [] (const char* mode) {
        // Returns a factory, not a node. It captures only the pointer to the mode name, which is
        // fine for string literals because they live as long as the program.
        return [mode] {
            auto node = FilterNode::create (1, sampleRate, 512);
            node->setProperty ("mode", elem::js::Value (mode));
            node->setProperty ("steepness", elem::js::Value (7.0));
            return node;
        };
    };
    const auto time = [] {
        auto node = TimeNode::create (1, sampleRate, 512);
        node->setProperty ("stretchSections", oneSection());
        return node;
    };
    const auto volt = [] { return VoltNode::create (1, sampleRate, 512); };
    const auto chorus = [] { return ChorusNode::create (1, sampleRate, 512); };

    const std::vector<Control> filterControls { { 1, 20000 }, { 2, 14 }, { 3, 100 }, { 4, 24 }, { 5, 1 } };

    return {
        { "corvaGrains", grains, 1, { 0 },
          { 0, 0.4f, 20, 0.15f, 20, 50, 0, 0, 0, 2, 0, 50, 0.3f, 30, 100, 8000, 40, 0, 0, 0, 1 },
          { { 1, 1 }, { 2, 100 }, { 3, 1 }, { 4, 100 }, { 5, 1000 }, { 6, 24 }, { 7, 100 }, { 8, 9 }, { 9, 5 },
            { 10, 100 }, { 11, 200 }, { 12, 1 }, { 13, 100 }, { 14, 20000 }, { 15, 20000 }, { 16, 100 },
            { 17, 1 }, { 18, 1 }, { 19, 1 }, { 20, 1 } } },
        { "corvaChorus", chorus, 2, { 0, 1 },
          { 0, 0, 0.6f, 50, 30, 35, 50, 30, 40, 1, 800, 20, 30 },
          { { 2, 1 }, { 3, 100 }, { 4, 100 }, { 5, 100 }, { 6, 1000 }, { 7, 100 }, { 8, 100 }, { 9, 1 },
            { 10, 20000 }, { 11, 100 }, { 12, 100 } } },
        { "corvaVolt feedback", volt, 1, { 0 },
          { 0, 0.4f, 0.5f, 0.2f, 50, 50, 1, 0.05f, 0, 110, 0, 100 },
          { { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 100 }, { 5, 100 }, { 6, 1 }, { 7, 0.1f }, { 8, 1 }, { 9, 2000 },
            { 10, 1 }, { 11, 100 } } },
        { "corvaFilter lowpass", filter ("lowpass"), 1, { 0 }, { 0, 1000, 0.707f, 0, 0, 0 }, filterControls },
        { "corvaFilter comb", filter ("comb2"), 1, { 0 }, { 0, 1000, 0.707f, 0, 0, 0 }, filterControls },
        { "corvaTime", time, 1, { 0 }, { 0, 0.5f, 1, 0, 0.6f, 0.3f, 50, 0, 0, 0, 1, 0 },
          { { 1, 1 }, { 2, 3 }, { 3, 1 }, { 4, 1 }, { 5, 1 }, { 6, 100 }, { 7, 1 }, { 8, 1 }, { 9, 1 },
            { 10, 1 }, { 11, 1 } } },
    };
}

TEST (FeedbackSafety, EveryControlAtItsExtremesStaysBoundedAndRecovers)
{
    // The loop keeps the returned vector alive to its end, which the references held by the
    // drivers rely on.
    for (const auto& c : feedbackNodes())
    {
        for (Tone tone : { Tone::sine, Tone::square })
        {
            // The normal level: the defaults from the start.
            ToneDriver reference (c, tone);
            float normalPeak = 0.0f;
            ASSERT_TRUE (reference.render (stressSeconds + 2.0f, normalPeak)) << c.name;
            // Overwrites the peak of the first render, so normalPeak covers only the last second.
            // That is the same stretch, to within a block, as the driver's final second after
            // stress and recovery.
            ASSERT_TRUE (reference.render (1.0f, normalPeak)) << c.name;

            for (const auto& control : c.controls)
            {
                // One control at a time leaves its default. A failed ASSERT ends the whole test,
                // while a failed EXPECT lets the remaining extremes run.
                for (float extreme : { 0.0f, control.max, 10.0f * control.max, nan })
                {
                    const auto what = std::string (c.name) + (tone == Tone::sine ? ", sine" : ", square") + ", input "
                                      + std::to_string (control.input) + " = " + std::to_string (extreme);
                    ToneDriver driver (c, tone);
                    driver.set (control.input, extreme);
                    float peak = 0.0f;
                    ASSERT_TRUE (driver.render (stressSeconds, peak)) << what;
                    EXPECT_LT (peak, ceilingLinear) << what;

                    // The same node continues with whatever its feedback path holds by now. The
                    // next two seconds only have to stay under the ceiling; the level is judged in
                    // the second after them.
                    driver.setDefaults();
                    ASSERT_TRUE (driver.render (2.0f, peak)) << what;
                    EXPECT_LT (peak, ceilingLinear) << what;
                    ASSERT_TRUE (driver.render (1.0f, peak)) << what;
                    // Twice the normal peak allows 6 dB, and the 0.01 keeps the limit usable for a
                    // nearly silent node. A normal peak of 0.5 gives a limit of 1.01.
                    EXPECT_LE (peak, 2.0f * normalPeak + 0.01f) << what << ": " << peak << " against " << normalPeak;
                }
            }
        }
    }
}

// The case that ran away: fifty grains on a sine add up in phase at 100 % feedback.
TEST (FeedbackSafety, GrainDelayAtFullFeedbackOnASineStaysBounded)
{
    auto node = GrainEngineNode::create (1, sampleRate, 64);
    node->setProperty ("grainDelayEnabled", elem::js::Value (1.0));
    FxNodeRig rig (GrainEngineNode::numInputs, 1, 64);
    rig.set (1, 1.0f);
    rig.set (3, 0.5f);
    rig.set (13, 100.0f);
    rig.set (14, 20.0f);
    rig.set (15, 20000.0f);
    rig.set (16, 100.0f);

    float peak = 0.0f;
    std::size_t t = 0;
    // Twelve seconds are 576000 samples, or 9000 blocks of 64, which gives a slow build-up time to
    // show.
    for (; t < static_cast<std::size_t> (12.0f * sampleRate); t += 64)
    {
        fillTone (rig.in (0), 64, t, Tone::sine);
        rig.run (*node, 64);
        for (float y : rig.out (0))
        {
            // The number reported is the first sample of the block, not the exact one that failed.
            ASSERT_TRUE (std::isfinite (y)) << "at sample " << t;
            peak = std::max (peak, std::fabs (y));
        }
    }
    EXPECT_LT (peak, ceilingLinear);
    // The input itself peaks at 0.5, so silence or a bare copy of the input would fail here.
    EXPECT_GT (peak, 0.5f); // the loop still sounds
}
} // namespace
