/*
 * These tests play ramps, noise and single impulses through a convolution node and compare the
 * output with a closed formula or a reference convolution. The usual path is that publishIR puts a
 * response into the harness's resources, load hands its attributes to the node, run or block plays
 * audio that picks up the finished engine, and events collects the node's reports. A node's first
 * load is prepared on the calling thread, while later ones go to a helper, so tests wait on
 * isPending or isHelperRunning before they rely on the result. Worker threads are shared by all
 * nodes in the process, so the tests that compare the thread list need every earlier node to be
 * destroyed.
 */
#include "NodeTestSupport.h"
#include "ReferenceConvolution.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <string>

using namespace convtest;

namespace
{
// With no response loaded and mix 1 the output is the pre-delayed input, so a ramp reveals the
// delay in use at every sample: y[t] = t - delay(t).
float delayAt (std::vector<float> const& y, size_t t)
{
    // The subtraction is exact for these ramps, because a float holds every integer up to 2^24 and
    // the longest ramp here ends below 100000.
    return static_cast<float> (t) - y[t];
}
} // namespace

TEST (ConvolutionNodePreDelay, FreeAndSyncedValues)
{
    struct Case
    {
        const char* name;
        bool sync;
        float control;
        double bpm;
        int denominator;
        float expected;
    };
    // Free values follow the square of the control: 0.5 gives 0.25 * 1000 ms = 250 ms, or 12000
    // samples at 48 kHz. Synced values count beats whose length depends on tempo and denominator:
    // at 90 bpm a quarter note is 32000 samples, and a denominator of 8 halves it to 16000.
    // Without a host tempo the result equals the one at 120 bpm. Near zero the synced steps are
    // not monotonic: 0.01 and -0.5 give 1/16 beat, longer than the 1/24 beat of 1/19, and exactly
    // 0 switches the delay off.
    const std::vector<Case> cases {
        { "free 1.0 is 1000 ms", false, 1.0f, 0, 0, 48000.0f },
        { "free 0.5 is 250 ms", false, 0.5f, 0, 0, 12000.0f },
        { "free 0 is none", false, 0.0f, 0, 0, 0.0f },
        { "free above 1 stops at 1000 ms", false, 1.5f, 0, 0, 48000.0f },
        { "synced 1.0 at 120 bpm is 4 beats", true, 1.0f, 120, 4, 96000.0f },
        { "synced 14/19 at 120 bpm is 1 beat", true, 14.0f / 19.0f, 120, 4, 24000.0f },
        { "synced 14/19 without host tempo", true, 14.0f / 19.0f, 0, 0, 24000.0f },
        { "synced 14/19 at 90 bpm in 6/8", true, 14.0f / 19.0f, 90, 8, 16000.0f },
        { "synced 1/19 is 1/24 beat", true, 1.0f / 19.0f, 120, 4, 1000.0f },
        { "synced small is 1/16 beat", true, 0.01f, 120, 4, 1500.0f },
        { "synced negative is 1/16 beat", true, -0.5f, 120, 4, 1500.0f },
        { "synced 0 is none", true, 0.0f, 120, 4, 0.0f },
    };

    // The ramp has to outlast the longest delay in the table. With 96000 samples of delay, both
    // points read below, 98000 and 99999, already return ramp samples and not the silence before
    // the start.
    const auto x = ramp (100000);
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        NodeHarness h (48000.0f, 512);
        HostTransportInfo host;
        host.bpm = c.bpm;
        host.timeSigNumerator = 4;
        host.timeSigDenominator = c.denominator;
        // A bpm of 0 in the table means that no transport is passed at all, so that row tests a
        // null host and not a host reporting zero tempo.
        const auto y = h.run (x, Controls { c.control, c.sync, false, 1.0f }, c.bpm != 0 ? &host : nullptr);
        EXPECT_FLOAT_EQ (delayAt (y, x.size() - 1), c.expected);
        // The second reading, 2000 samples before the end, shows that the delay has settled and is
        // not still moving.
        EXPECT_FLOAT_EQ (delayAt (y, x.size() - 2000), c.expected);
    }
}

TEST (ConvolutionNodePreDelay, GlideFollowsA200msTimeConstant)
{
    const float fs = 48000.0f;
    // 20480 is 80 blocks of 256, so the control changes exactly at a block boundary. It also lies
    // beyond 12000 samples, so a delay that jumps at once already finds ramp samples to read.
    const size_t stepAt = 20480;
    const auto x = ramp (80000);
    const float c = std::exp (-1.0f / (0.2f * fs));

    for (bool glide : { true, false })
    {
        SCOPED_TRACE (glide ? "glide" : "no glide");
        NodeHarness h (fs, 256);
        const auto y = h.run (x, [&] (size_t pos) { return Controls { pos < stepAt ? 0.0f : 0.5f, false, glide, 1.0f }; });
        EXPECT_FLOAT_EQ (delayAt (y, stepAt - 1), 0.0f);
        for (size_t k : { size_t (1), size_t (100), size_t (9600), size_t (30000), size_t (59000) })
        {
            // With the glide, the delay k samples after the step is 12000 * (1 - c^k). That is
            // about 1.25 samples for k = 1 and about 7585 for k = 9600, one time constant. Without
            // the glide the full 12000 must be there from the first sample. The power is taken in
            // double so that the reference adds little rounding of its own.
            const double expected = glide ? 12000.0 * (1.0 - std::pow (static_cast<double> (c), static_cast<double> (k))) : 12000.0;
            EXPECT_NEAR (delayAt (y, stepAt - 1 + k), expected, 0.5) << k << " samples after the step";
        }
    }
}

TEST (ConvolutionNodeMix, DryWetEnds)
{
    const float fs = 44100.0f;
    const auto x = noise (4096, 3);
    const auto ir = decayingNoise (3000, 4, 600.0);

    struct Case
    {
        const char* name;
        bool loaded;
        float mix;
        float preDelay;
    };
    // The first case sets a pre-delay of 0.3 yet expects the plain input, which shows that the dry
    // path bypasses the pre-delay. The third has no response, so the wet path must pass the
    // delayed input through instead of going silent.
    for (auto const& c : { Case { "mix 0 is the input", true, 0.0f, 0.3f }, Case { "mix 1 is the convolution", true, 1.0f, 0.0f },
                           Case { "mix 1 without a response is the pre-delayed input", false, 1.0f, 0.1f } })
    {
        SCOPED_TRACE (c.name);
        NodeHarness h (fs, 256);
        if (c.loaded)
        {
            publishIR (h.resources, "room.wav", ir, fs);
            ASSERT_EQ (h.load (attributes ("room.wav:0")), 0);
        }
        const auto y = h.run (x, Controls { c.preDelay, false, false, c.mix });

        std::vector<double> expected (x.size(), 0.0);
        if (c.mix == 0.0f)
            expected.assign (x.begin(), x.end());
        else if (c.loaded)
        {
            // The reference convolves with what prepareImpulseResponse returns, not with the raw
            // samples. Whatever preparation does to the response is therefore part of the
            // expectation, and this test checks the convolution rather than the preparation.
            BufferData request (h.resources.get ("room.wav:0"), 0, 100, 0, 0, 100, fs, false, "room.wav:0", "IR", true);
            expected = convolve (x, BufferLoadWorker::prepareImpulseResponse (request, fs));
        }
        else
        {
            // A control of 0.1 gives 0.1 * 0.1 * 1000 = 10 ms, which is 441 samples at 44.1 kHz.
            // Rounding the milliseconds first removes the float error of the square before the
            // cast truncates.
            const auto d = static_cast<size_t> (std::round (0.1f * 0.1f * 1000.0f) * fs / 1000.0f);
            for (size_t i = d; i < x.size(); ++i)
                expected[i] = x[i - d];
        }
        EXPECT_LT (relativeRMSError (y, expected), 1e-5);
    }
}

TEST (ConvolutionNodeLoading, FirstLoadSwitchesWithoutFadeAndReports)
{
    NodeHarness h (44100.0f, 128);
    const auto ir = decayingNoise (5000, 8, 1000.0);
    publishIR (h.resources, "hall.wav", ir, 44100.0f);

    EXPECT_TRUE (h.events().empty());
    ASSERT_EQ (h.load (attributes ("hall.wav:1", "Reverb")), 0);
    // Prepared on the calling thread: reported before any audio block.
    EXPECT_EQ (h.node->getLoader().getNumEnginesBuilt(), 1);
    EXPECT_TRUE (h.node->isPending());
    // A fade position of 1 means that there is nothing to fade from, so the first engine plays at
    // full level from its first sample. A later load starts at 0 instead.
    EXPECT_EQ (h.node->getFadePosition(), 1.0f);
    auto before = h.events();
    ASSERT_EQ (before.size(), 1u);
    EXPECT_EQ (before[0].type, "bufferLoaded");

    const auto x = noise (2048, 9);
    const auto y = h.run (x, Controls {});
    BufferData request (h.resources.get ("hall.wav:1"), 0, 100, 0, 0, 100, 44100.0f, false, "hall.wav:1", "Reverb", true);
    EXPECT_LT (relativeRMSError (y, convolve (x, BufferLoadWorker::prepareImpulseResponse (request, 44100.0f))), 1e-5);
    EXPECT_FALSE (h.node->isPending());

    const elem::js::Object expected {
        { "endPos", 100.0 }, { "fadeIn", 0.0 }, { "fadeOut", 0.0 }, { "path", "hall.wav:1" },
        { "reverse", false }, { "startPos", 0.0 }, { "stretch", 100.0 }, { "type", "Reverb" },
    };
    // The bufferLoaded report is not used up by reading it: every pass must return the same single
    // event with the full set of attributes.
    for (int pass = 0; pass < 3; ++pass)
    {
        const auto events = h.events();
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].type, "bufferLoaded");
        EXPECT_EQ (events[0].payload, elem::js::Value (expected));
    }
}

TEST (ConvolutionNodeLoading, LaterLoadsCrossfadeAndWaitForARunningFade)
{
    const float fs = 44100.0f;
    const int block = 256;
    NodeHarness h (fs, block);
    publishIR (h.resources, "a", delta (0), fs);
    publishIR (h.resources, "b", delta (10), fs);
    publishIR (h.resources, "c", delta (20), fs);

    ASSERT_EQ (h.load (attributes ("a:0")), 0);
    const auto warmUp = noise (1024, 1);
    // Audio has to run once so that the node takes the first engine. Only then does the next load
    // have a playing engine to fade from.
    h.run (warmUp, Controls {});

    ASSERT_EQ (h.load (attributes ("b:0")), 0);
    ASSERT_TRUE (NodeHarness::waitFor ([&] { return h.node->isPending(); }));
    EXPECT_EQ (h.node->getFadePosition(), 0.0f);

    const auto x = noise (30000, 2);
    // Sample 2560 is well inside the fade, which lasts 44100 / 4 = 11025 samples, so the third
    // request arrives while the second response is still fading in.
    const size_t thirdAt = 10 * block;
    const auto y = h.run (x, [] (size_t) { return Controls {}; }, nullptr, [&] (size_t pos) {
        if (pos == thirdAt)
        {
            EXPECT_EQ (h.load (attributes ("c:0")), 0);
        }
    });

    // Old engine (identity) faded out, new engine (10-sample delay) fed the faded-in input,
    // linear over fs / 4 samples; the third response waits for the end of this fade.
    const float step = 4.0f / fs;
    // f[i] is the fade gain after sample i, built by repeated float addition and not as i * step.
    // The rounding errors add up, so the end may miss 11025 by up to two samples, and the values
    // are compared with the straight line within 1e-4.
    std::vector<float> f (x.size());
    float position = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
        f[i] = position = std::min (1.0f, position + step);
    size_t fadeEnd = 0;
    while (f[fadeEnd] < 1.0f)
        ++fadeEnd;
    EXPECT_NEAR (static_cast<double> (fadeEnd), fs / 4.0, 2.0);
    for (size_t i = 0; i < 1000; i += 50)
        EXPECT_NEAR (f[i], static_cast<float> (i + 1) * 4.0f / fs, 1e-4f);

    // The comparison runs to the end of the block in which the fade finishes: about 11024 / 256 +
    // 1 = 44 blocks, or 11264 samples. Up to there the third response must not be heard, so it can
    // start no earlier than the following block.
    const size_t fadeBlocksEnd = (fadeEnd / block + 1) * block;
    double maxError = 0.0;
    for (size_t i = 0; i < fadeBlocksEnd; ++i)
    {
        // The gain is applied to the new engine's input, so it passes through the 10-sample delay
        // along with the signal. That is why the gain is read at i - 10 here but at i for the old
        // engine. A gain on the new engine's output would give f[i] in both places.
        const double wet = i >= 10 ? static_cast<double> (f[i - 10]) * x[i - 10] : 0.0;
        const double expected = (1.0 - static_cast<double> (f[i])) * x[i] + wet;
        maxError = std::max (maxError, std::abs (y[i] - expected));
    }
    EXPECT_LT (maxError, 1e-6);

    // Then the third response fades in the same way and takes over.
    std::vector<float> silence (static_cast<size_t> (block), 0.0f), out (static_cast<size_t> (block));
    ASSERT_TRUE (NodeHarness::waitFor ([&] {
        // Blocks must keep coming while the test waits, because the fades advance only as audio is
        // played. Waiting without playing would leave the third response stuck.
        h.block (silence.data(), out.data(), silence.size(), Controls {});
        return h.node->getLoader().getNumEnginesBuilt() == 3 && ! h.node->getLoader().isHelperRunning() && ! h.node->isPending();
    }));
    std::vector<float> tail = noise (4000, 3);
    const auto yTail = h.run (tail, Controls {});
    for (size_t i = tail.size() - 100; i < tail.size(); ++i)
        EXPECT_NEAR (yTail[i], tail[i - 20], 1e-6f);

    // Three responses were loaded without reading events in between, yet a single report comes
    // back, the one for the newest.
    const auto events = h.events();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload.getObject().at ("path"), elem::js::Value ("c:0"));
}

TEST (ConvolutionNodeLoading, BurstOfRequestsBuildsAtMostTwoEngines)
{
    const float fs = 44100.0f;
    NodeHarness h (fs, 512);
    // 441000 samples are ten seconds of response, long enough that building an engine takes
    // noticeable time and the five quick requests below can overlap a running build.
    publishIR (h.resources, "long", decayingNoise (441000, 5, 100000.0), fs);
    ASSERT_EQ (h.load (attributes ("long:0")), 0);
    std::vector<float> x (512, 0.0f), y (512);
    h.block (x.data(), y.data(), 512, Controls {});
    EXPECT_EQ (h.node->getLoader().getNumEnginesBuilt(), 1);

    for (int i = 1; i <= 5; ++i)
    {
        auto attrs = attributes ("long:0");
        attrs["startPos"] = static_cast<double> (i);
        ASSERT_EQ (h.load (attrs), 0);
    }

    // Play until every request is served.
    ASSERT_TRUE (NodeHarness::waitFor ([&] {
        h.block (x.data(), y.data(), 512, Controls {});
        return ! h.node->getLoader().isHelperRunning() && ! h.node->isPending();
    }));
    // The engine from the first load is subtracted. Of the five later requests, at most one can
    // already be under way when the others arrive, and those collapse into the newest, which gives
    // one or two builds. The startPos of 5 reported below proves that the last request is the one
    // that wins.
    const int built = h.node->getLoader().getNumEnginesBuilt() - 1;
    EXPECT_GE (built, 1);
    EXPECT_LE (built, 2);

    const auto events = h.events();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload.getObject().at ("startPos"), elem::js::Value (5.0));
}

TEST (ConvolutionNodeEvents, FileNotFoundNamesTheMissingResourceOnce)
{
    NodeHarness h (48000.0f, 128);
    publishIR (h.resources, "found.wav", delta (0), 48000.0f);
    h.resources.add ("nosr.wav:0", std::make_shared<elem::AudioBufferResource> (1, 10));
    h.resources.add ("emptysr.wav:0", std::make_shared<elem::AudioBufferResource> (1, 10));
    h.resources.add ("emptysr.wav:sr", std::make_shared<elem::AudioBufferResource> (1, 0));

    // Nothing loaded yet: the event still names what is missing.
    ASSERT_EQ (h.load (attributes ("missing.wav:0", "Cab")), 0);
    auto events = h.events();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, "fileNotFound");
    // The payload names the file without its channel suffix: a request for missing.wav:0 reports
    // missing.wav.
    EXPECT_EQ (events[0].payload, elem::js::Value (elem::js::Object { { "path", "missing.wav" }, { "type", "Cab" } }));
    // Unlike bufferLoaded, a fileNotFound report is given once and then dropped. The load itself
    // still returned 0, so the event is how a missing file shows itself.
    EXPECT_TRUE (h.events().empty());

    ASSERT_EQ (h.load (attributes ("found.wav:0", "Cab")), 0);
    events = h.events();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, "bufferLoaded");

    for (const char* missing : { "other.wav", "nosr.wav", "emptysr.wav" })
    {
        SCOPED_TRACE (missing);
        ASSERT_EQ (h.load (attributes (std::string (missing) + ":1", "Cab")), 0);
        // A response was loaded before this loop, but its repeated bufferLoaded report must stop
        // once a later request fails. Exactly one event is expected here, and none in the next
        // pass.
        events = h.events();
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].type, "fileNotFound");
        EXPECT_EQ (events[0].payload, elem::js::Value (elem::js::Object { { "path", missing }, { "type", "Cab" } }));
        EXPECT_TRUE (h.events().empty());
    }

    // Without a type nothing is reported.
    auto untyped = attributes ("gone.wav:0");
    untyped.erase ("type");
    // A new harness is used because h has loaded a response and reported events already, which
    // could mix with the result of this request.
    NodeHarness fresh (48000.0f, 128);
    ASSERT_EQ (fresh.load (untyped), 0);
    EXPECT_TRUE (fresh.events().empty());

    // A later success reports the load again at every pass.
    ASSERT_EQ (h.load (attributes ("found.wav:1", "Cab")), 0);
    std::vector<float> x (128, 0.0f), y (128);
    ASSERT_TRUE (NodeHarness::waitFor ([&] {
        // No audio has been played in this test so far, so the first engine is still waiting to be
        // taken. The blocks let it go through and the second one follow.
        h.block (x.data(), y.data(), 128, Controls {});
        return ! h.node->getLoader().isHelperRunning() && ! h.node->isPending();
    }));
    for (int pass = 0; pass < 2; ++pass)
    {
        events = h.events();
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].type, "bufferLoaded");
        EXPECT_EQ (events[0].payload.getObject().at ("path"), elem::js::Value ("found.wav:1"));
    }
}

TEST (ConvolutionNodeProperties, ResultCodes)
{
    struct Case
    {
        const char* name;
        std::string key;
        elem::js::Value value;
        int expected;
    };
    // Each case starts from valid attributes and replaces one entry, so the result can be traced
    // to that entry alone.
    auto with = [] (const char* key, elem::js::Value v) {
        auto a = attributes ("ir.wav:0", "Changed");
        a[key] = std::move (v);
        return elem::js::Value (a);
    };
    // 5 is returned when a value has the wrong type, with no conversion: 1.0 is not accepted for
    // reverse, nor the text 200 for stretch. 0 does not mean that something was loaded, since
    // unusable paths and an unrelated key return it as well.
    const std::vector<Case> cases {
        { "attributes as a number", "attributes", 3.0, 5 },
        { "attributes as a string", "attributes", "ir.wav:0", 5 },
        { "path as a number", "attributes", with ("path", 1.0), 5 },
        { "stretch as a string", "attributes", with ("stretch", "200"), 5 },
        { "reverse as a number", "attributes", with ("reverse", 1.0), 5 },
        { "type as a bool", "attributes", with ("type", true), 5 },
        { "fadeOut as null", "attributes", with ("fadeOut", elem::js::Null {}), 5 },
        { "path with channel 2", "attributes", with ("path", "ir.wav:2"), 0 },
        { "path too short", "attributes", with ("path", "0"), 0 },
        { "another key", "gain", 0.5, 0 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        NodeHarness h (48000.0f, 64);
        publishIR (h.resources, "ir.wav", delta (3), 48000.0f);
        EXPECT_EQ (h.node->setProperty (c.key, c.value, h.resources), c.expected);
        // Whatever the code, the node must stay untouched: no engine built, no property stored and
        // nothing to report. ir.wav is published in each case, so a missing file cannot be the
        // reason.
        EXPECT_EQ (h.node->getLoader().getNumEnginesBuilt(), 0);
        EXPECT_TRUE (h.node->getProperties().empty());
        EXPECT_TRUE (h.events().empty());
    }
}

TEST (ConvolutionNodeReset, ClearsAndHandsOverAtOnce)
{
    const float fs = 44100.0f;
    NodeHarness h (fs, 128);
    publishIR (h.resources, "a", delta (0), fs);
    publishIR (h.resources, "b", delta (5), fs);
    const auto x = noise (4096, 1);
    std::vector<float> silence (4096, 0.0f);

    // Without an engine the pre-delay is cleared too: silence in, silence out, at once.
    h.run (std::vector<float> (x.begin(), x.begin() + 512), Controls { 0.1f, false, false, 1.0f });
    auto y = h.run (std::vector<float> (512, 0.0f), Controls { 0.1f, false, false, 1.0f });
    // This first proves that the pre-delay really carries sound over, since otherwise the silence
    // after the reset would show nothing. The delay is 441 samples, so sample 512 of the stream
    // returns x[71].
    EXPECT_NEAR (y[0], x[512 - 441], 1e-6f);
    h.run (std::vector<float> (x.begin(), x.begin() + 512), Controls { 0.1f, false, false, 1.0f });
    h.node->reset();
    y = h.run (std::vector<float> (512, 0.0f), Controls { 0.1f, false, false, 1.0f });
    for (float v : y)
        ASSERT_EQ (v, 0.0f);

    ASSERT_EQ (h.load (attributes ("a:0")), 0);
    h.run (x, Controls { 0.1f, false, false, 1.0f });
    ASSERT_EQ (h.load (attributes ("b:0")), 0);
    ASSERT_TRUE (NodeHarness::waitFor ([&] { return h.node->isPending(); }));
    // 1024 samples are less than a tenth of the 11025-sample fade, so the reset falls in its
    // middle with both engines holding sound.
    h.run (std::vector<float> (x.begin(), x.begin() + 1024), Controls { 0.1f, false, false, 1.0f });
    EXPECT_TRUE (h.node->isPending());

    // Mid-fade: the new engine takes over at once and nothing of before is heard.
    h.node->reset();
    EXPECT_FALSE (h.node->isPending());
    // The zeros must be exact. Any remainder in the pre-delay or in either engine would come out
    // within these 4096 samples.
    y = h.run (silence, Controls { 0.1f, false, false, 1.0f });
    for (float v : y)
        ASSERT_EQ (v, 0.0f);
    // The new engine delays by 5 samples. Matching x[i - 5] at full level from the start shows
    // that the fade was ended by the reset and not merely continued.
    y = h.run (x, Controls { 0.0f, false, false, 1.0f });
    for (size_t i = 5; i < x.size(); ++i)
        ASSERT_NEAR (y[i], x[i - 5], 1e-6f) << i;
}

TEST (ConvolutionNodeEdgeCases, WrongInputCountGivesSilence)
{
    NodeHarness h (48000.0f, 64);
    // The output is filled with 7 beforehand, so a node that returns without writing is caught, as
    // is one that passes the ones of the input through.
    std::vector<float> in (64, 1.0f), out (64, 7.0f);
    const float* inputs[4] = { in.data(), in.data(), in.data(), in.data() };
    float* outputs[1] = { out.data() };
    elem::BlockContext<float> context;
    context.inputData = inputs;
    context.numInputChannels = 4;
    context.outputData = outputs;
    context.numOutputChannels = 1;
    context.numSamples = 64;
    h.node->process (context);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
}

TEST (ConvolutionNodeEdgeCases, FactoryNarrowsTheRate)
{
    auto node = ConvolutionNode::create (7, 44100.3, 256);
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (node->getId(), 7);
    // The rate passes through a float on its way in. Near 44100 floats are 1/256 apart, so 44100.3
    // becomes 44100.30078125, and comparing with the double literal would fail.
    EXPECT_EQ (node->getSampleRate(), static_cast<double> (44100.3f));
    EXPECT_EQ (node->getBlockSize(), 256u);
    EXPECT_STREQ (ConvolutionNode::typeName, "corvaConvolve");
}

TEST (ConvolutionNodeRealtime, AudioThreadNeverAllocates)
{
    const float fs = 48000.0f;
    const int block = 256;
    NodeHarness h (fs, block);
    publishIR (h.resources, "a", decayingNoise (96000, 1, 20000.0), fs);
    publishIR (h.resources, "b", decayingNoise (48000, 2, 10000.0), fs);
    publishIR (h.resources, "c", decayingNoise (30000, 3, 8000.0), fs);
    const auto x = noise (static_cast<size_t> (block), 4);
    std::vector<float> y (static_cast<size_t> (block));

    vorn::test::AllocationCounts total;
    // Each counter lives only while blocks are played or the node is reset. Loading and reading
    // events stay outside the counted sections because they may allocate and free. Counting frees
    // as well means that an engine no longer in use must not be destroyed in process or reset.
    auto audio = [&] (int blocks, Controls c) {
        vorn::test::ScopedAllocationCounter counter;
        for (int i = 0; i < blocks; ++i)
            h.block (x.data(), y.data(), static_cast<size_t> (block), c);
        total.allocations += counter.allocations();
        total.frees += counter.frees();
    };
    auto resetNode = [&] {
        vorn::test::ScopedAllocationCounter counter;
        h.node->reset();
        total.allocations += counter.allocations();
        total.frees += counter.frees();
    };

    audio (4, Controls {});
    ASSERT_EQ (h.load (attributes ("a:0")), 0);
    audio (20, Controls { 0.2f, false, true, 0.7f });
    ASSERT_EQ (h.load (attributes ("b:0")), 0);
    ASSERT_TRUE (NodeHarness::waitFor ([&] { return h.node->isPending(); }));
    // 20 blocks are 5120 samples, less than the 12000 of the fade at 48 kHz, so events is called
    // in mid-fade. The 60 blocks after it carry the fade past its end.
    audio (20, Controls { 0.5f, true, false, 1.0f });
    h.events();
    audio (60, Controls { 0.5f, true, true, 0.3f });
    resetNode();
    ASSERT_EQ (h.load (attributes ("c:0")), 0);
    ASSERT_TRUE (NodeHarness::waitFor ([&] { return h.node->isPending(); }));
    // Five blocks stop early in the fade, so the reset that follows also covers the handover
    // between two engines.
    audio (5, Controls {});
    resetNode();
    audio (10, Controls {});
    h.events();
    resetNode();
    audio (10, Controls {});

    EXPECT_EQ (total.allocations, 0u);
    EXPECT_EQ (total.frees, 0u);
}

TEST (ConvolutionNodeConcurrency, NodesShareWorkerThreadsUntilTheLastGoes)
{
    const float fs = 48000.0f;
    auto first = std::make_unique<NodeHarness> (fs, 512);
    auto second = std::make_unique<NodeHarness> (fs, 512);
    const auto ir = decayingNoise (48000, 6, 10000.0);
    publishIR (first->resources, "ir", ir, fs);
    publishIR (second->resources, "ir", ir, fs);
    ASSERT_EQ (first->load (attributes ("ir:0")), 0);
    ASSERT_EQ (second->load (attributes ("ir:1")), 0);
    // Both nodes use 512-sample blocks and the same response length, yet each partition size is
    // listed once: the threads belong to the process, not to a node. An engine left alive by
    // another test could add sizes of its own and break this comparison.
    EXPECT_EQ (PartConv::getThreadPartitionSizes(), (std::vector<int> { 512, 2560 }));

    const auto x = noise (20000, 7);
    first->run (x, Controls {});
    first.reset();
    EXPECT_EQ (PartConv::getThreadPartitionSizes(), (std::vector<int> { 512, 2560 }));

    // The remaining node still convolves on the shared threads.
    const auto y = second->run (x, Controls {});
    BufferData request (second->resources.get ("ir:1"), 0, 100, 0, 0, 100, fs, false, "ir:1", "IR", true);
    EXPECT_LT (relativeRMSError (y, convolve (x, BufferLoadWorker::prepareImpulseResponse (request, fs))), 1e-5);

    second.reset();
    EXPECT_TRUE (PartConv::getThreadPartitionSizes().empty());
}

TEST (ConvolutionNodeConcurrency, LoadsWhilePlaying)
{
    const float fs = 48000.0f;
    const int block = 128;
    auto h = std::make_unique<NodeHarness> (fs, block);
    for (int i = 0; i < 4; ++i)
        publishIR (h->resources, "ir" + std::to_string (i), decayingNoise (static_cast<size_t> (6000 + 9000 * i), static_cast<uint32_t> (i), 3000.0), fs);

    std::atomic<bool> playing { true };
    std::atomic<int> resets { 0 };
    std::thread audio ([&] {
        const auto x = noise (static_cast<size_t> (block), 1);
        std::vector<float> y (static_cast<size_t> (block));
        for (int i = 0; playing.load(); ++i)
        {
            // The sync flag flips every 200 blocks, which keeps moving the pre-delay target while
            // the glide is on. Resets come every 300 blocks, so they meet the loads and fades at
            // varying moments.
            h->block (x.data(), y.data(), static_cast<size_t> (block), Controls { 0.1f, i % 400 < 200, true, 0.5f });
            if (i % 300 == 299)
            {
                h->node->reset();
                resets.fetch_add (1);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (convtest::underSanitizer ? 1500 : 800);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
    {
        // The response, stretch and reverse settings repeat only after 20 requests, so no two
        // neighbouring requests are alike.
        auto attrs = attributes ("ir" + std::to_string (i % 4) + ":0");
        attrs["stretch"] = 50.0 + 25.0 * (i % 5);
        attrs["reverse"] = i % 2 == 0;
        // EXPECT is used while the audio thread runs because ASSERT would return from the test,
        // and destroying a std::thread that has not been joined terminates the process.
        EXPECT_EQ (h->load (attrs), 0);
        h->events();
        std::this_thread::sleep_for (std::chrono::milliseconds (15));
    }
    playing.store (false);
    // The audio thread uses h by reference, so it must have ended before the harness is destroyed
    // below.
    audio.join();
    EXPECT_GT (h->node->getLoader().getNumEnginesBuilt(), 1);
    h.reset();
    EXPECT_TRUE (PartConv::getThreadPartitionSizes().empty());
}

TEST (ConvolutionNodeConcurrency, RetiredEngineIsFreedOutsideTheEngineLock)
{
    const float fs = 48000.0f;
    NodeHarness h (fs, 256);
    publishIR (h.resources, "a", decayingNoise (20000, 1, 4000.0), fs);
    publishIR (h.resources, "b", decayingNoise (20000, 2, 4000.0), fs);
    std::vector<float> x (256, 0.0f), y (256);

    ASSERT_EQ (h.load (attributes ("a:0")), 0);
    ASSERT_EQ (h.load (attributes ("b:0")), 0);
    // Play until b has taken over; a now waits in the pending slot to be freed.
    ASSERT_TRUE (NodeHarness::waitFor ([&] {
        h.block (x.data(), y.data(), 256, Controls {});
        return h.node->getLoader().getNumEnginesBuilt() == 2 && ! h.node->getLoader().isHelperRunning() && ! h.node->isPending();
    }));

    // Freeing an engine takes the worker registry's mutex; hold it so the free blocks.
    std::unique_lock<std::mutex> registry (PartConv::workerMutex);
    auto messageThread = std::async (std::launch::async, [&] { h.events(); });
    // The timeout is the wanted result. It shows that events is stuck freeing the old engine; had
    // it returned, there would have been nothing to free and the rest would prove nothing.
    ASSERT_EQ (messageThread.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);

    // Meanwhile the engine lock is free: a loader can install the next engine.
    const auto ir = delta (7);
    auto loader = std::async (std::launch::async, [&] {
        // The engine is built inside the task, so both its construction and its installation have
        // to finish while the registry mutex is held.
        h.node->installPendingEngine (std::make_unique<PartConv> (256, ir.data(), static_cast<int> (ir.size()), 48000), 0.0f);
    });
    // This is EXPECT and not ASSERT for a reason: on an early return the future of messageThread
    // would be destroyed before the lock, and its destructor would wait for a task that needs that
    // lock.
    EXPECT_EQ (loader.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    registry.unlock();
    messageThread.get();
    loader.get();
    EXPECT_TRUE (h.node->isPending());
}

TEST (ConvolutionNodeEdgeCases, ResponseThatCannotBePreparedLeavesTheNodeAsItWas)
{
    // A rate resource of a millionth of a hertz asks for a response far too long to build.
    NodeHarness h (48000.0f, 64);
    publishIR (h.resources, "broken", decayingNoise (48000, 3, 1000.0), 1e-6f);
    testing::internal::CaptureStderr();
    EXPECT_EQ (h.load (attributes ("broken:0")), 0);
    // A failed preparation is reported through stderr only. The load returns 0 and no event
    // follows, not even fileNotFound, because the resource does exist.
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("error loading impulse response broken:0"), std::string::npos);
    EXPECT_FALSE (h.node->isPending());
    EXPECT_TRUE (h.events().empty());

    const auto x = noise (256, 4);
    const auto y = h.run (x, Controls {});
    EXPECT_EQ (y, x);
}

namespace
{
// The growth of the process's peak resident memory while f runs, in bytes (Linux; 0 elsewhere).
template <typename F>
long long peakMemoryGrowth (F&& f)
{
    const auto peakKiB = [] {
        std::ifstream status ("/proc/self/status");
        // The line reads like "VmHWM:   1234 kB". After the six characters of the prefix, stoll
        // skips the blanks and stops at the unit. Without such a file or line the result is 0, so
        // the growth is 0 too.
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmHWM:", 0) == 0)
                return std::stoll (line.substr (6));
        return 0LL;
    };
    // The temporary stream is closed at the end of the statement, so the reset has taken effect
    // before the first reading. Otherwise a higher peak from an earlier test could hide the
    // growth.
    std::ofstream ("/proc/self/clear_refs") << "5"; // the peak starts again from what is resident now
    const auto before = peakKiB();
    f();
    return (peakKiB() - before) * 1024;
}
} // namespace

TEST (ConvolutionNodeLoading, RatesThatWouldNeedHugeResponsesAreRefusedAndThePreviousOnePlays)
{
    // 9600 samples that claim 5 Hz (32 min) or 48 Hz (200 s) at a 48 kHz node, rates no response
    // has, and a response without samples.
    const struct
    {
        float claimedRate;
        size_t frames;
        const char* logged;
    } cases[] = {
        { 5.0f, 9600, "the prepared response would be longer than 120 s" },
        { 48.0f, 9600, "the prepared response would be longer than 120 s" },
        { 0.0f, 9600, "its sample rate of 0 Hz is outside 0 to 768000 Hz" },
        { 4.0e9f, 9600, "its sample rate of 4000000000 Hz is outside 0 to 768000 Hz" },
        { 48000.0f, 0, "it holds no samples" },
    };
    for (const auto& c : cases)
    {
        const auto claimedRate = c.claimedRate;
        NodeHarness h (48000.0f, 64);
        const auto good = decayingNoise (480, 3, 100.0);
        publishIR (h.resources, "good", good, 48000.0f);
        ASSERT_EQ (h.load (attributes ("good:0")), 0);
        h.events();
        publishIR (h.resources, "claims", c.frames > 0 ? decayingNoise (c.frames, 5, 1000.0) : std::vector<float>(), claimedRate);

        testing::internal::CaptureStderr();
        const auto growth = peakMemoryGrowth ([&h] {
            ASSERT_EQ (h.load (attributes ("claims:0")), 0);
            ASSERT_TRUE (NodeHarness::waitFor ([&h] { return ! h.node->getLoader().isHelperRunning(); }));
        });
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE (log.find (std::string ("error loading impulse response claims:0: ") + c.logged), std::string::npos)
            << claimedRate << " Hz: " << log;
        // The 48 Hz case would need 200 s * 48000 = 9.6 million floats, about 38 MB, and the 5 Hz
        // case about 369 MB. A limit of 16 MiB therefore fails if the length is checked only after
        // the samples have been made.
        EXPECT_LT (growth, 16LL << 20) << claimedRate << " Hz";
        EXPECT_EQ (h.node->getLoader().getNumEnginesBuilt(), 1) << claimedRate << " Hz";

        // still the first response, at full level
        const auto x = noise (2048, 9);
        const auto y = h.run (x, Controls {});
        BufferData request (h.resources.get ("good:0"), 0, 100, 0, 0, 100, 48000.0f, false, "good:0", "IR", true);
        EXPECT_LT (relativeRMSError (y, convolve (x, BufferLoadWorker::prepareImpulseResponse (request, 48000.0f))), 1e-5)
            << claimedRate << " Hz";
    }
}

TEST (ConvolutionNodeLoading, ThePlayedResponseOutlivesAPruneAndTheOneLeftIsFreed)
{
    NodeHarness h (48000.0f, 64);
    publishIR (h.resources, "first", decayingNoise (480, 3, 100.0), 48000.0f);
    ASSERT_EQ (h.load (attributes ("first:0")), 0);
    h.resources.prune();
    EXPECT_TRUE (h.resources.has ("first:0"));
    EXPECT_TRUE (h.resources.has ("first:sr"));
    EXPECT_FALSE (h.resources.has ("first:1")); // no node plays it

    publishIR (h.resources, "second", decayingNoise (480, 4, 100.0), 48000.0f);
    h.run (noise (256, 1), Controls {}); // takes the first engine, so the second may follow
    // No block is played after this load, so the first response's resources must be released
    // because the new load has finished, not because a fade has ended.
    ASSERT_EQ (h.load (attributes ("second:0")), 0);
    ASSERT_TRUE (NodeHarness::waitFor ([&h] { return ! h.node->getLoader().isHelperRunning(); }));
    h.events();
    h.resources.prune();
    EXPECT_FALSE (h.resources.has ("first:0"));
    EXPECT_FALSE (h.resources.has ("first:sr"));
    EXPECT_TRUE (h.resources.has ("second:0"));
    EXPECT_TRUE (h.resources.has ("second:sr"));
}
