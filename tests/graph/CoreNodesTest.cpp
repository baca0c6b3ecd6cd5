// "root", "tapIn" and "tapOut": fades, properties and the one-block feedback path.

#include "RuntimeTestSupport.h"

#include "graph/AudioBufferResource.h"
#include "graph/RootNode.h"
#include "graph/TapBufferResource.h"
#include "graph/TapInNode.h"
#include "graph/TapOutNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vorn::test;

namespace
{
constexpr int fadeSamples = 960; // 20 ms at 48 kHz

// Renders one node directly with one input (or none) and one output.
struct NodeBlock
{
    // The output starts at -9, a value no test expects, so a sample the node fails to write cannot
    // pass for silence.
    explicit NodeBlock (std::size_t n, float inputValue = 1.0f) : input (n, inputValue), output (n, -9.0f) {}

    // Without input only the channel count drops to 0; the pointers stay valid. The block length
    // is the size given to the constructor, which lets a test render more samples than the node
    // was made for.
    void render (elem::GraphNode<float>& node, bool withInput = true)
    {
        inputPointer = input.data();
        outputPointer = output.data();
        elem::BlockContext<float> ctx;
        ctx.inputData = &inputPointer;
        ctx.numInputChannels = withInput ? 1 : 0;
        ctx.outputData = &outputPointer;
        ctx.numOutputChannels = 1;
        ctx.numSamples = output.size();
        node.process (ctx);
    }

    std::vector<float> input;
    std::vector<float> output;
    float const* inputPointer = nullptr;
    float* outputPointer = nullptr;
};

elem::RootNode<float> makeRoot()
{
    return elem::RootNode<float> (1, sampleRate, blockSize);
}

// Gains of successive samples while rendering a constant input of 1.
std::vector<float> renderGains (elem::RootNode<float>& root, int numBlocks)
{
    // With a constant input of 1 each output sample equals the gain applied to it. The root keeps
    // its gain between blocks, so the joined blocks form one continuous ramp, and a later call
    // goes on where the last one stopped.
    std::vector<float> gains;

    for (int b = 0; b < numBlocks; ++b)
    {
        NodeBlock block (blockSize);
        block.render (root);
        gains.insert (gains.end(), block.output.begin(), block.output.end());
    }

    return gains;
}
} // namespace

TEST (RootNode, StartsSilentWithATwentyMillisecondFadeIn)
{
    auto root = makeRoot();
    EXPECT_EQ (root.getCurrentGain(), 0.0f);
    EXPECT_EQ (root.getTargetGain(), 1.0f);
    EXPECT_EQ (root.getOutputChannel(), -1);
    EXPECT_FLOAT_EQ (root.getGainStep(), 1.0f / fadeSamples);
    EXPECT_TRUE (root.getProperties().empty());

    ASSERT_EQ (root.setProperty ("active", elem::js::Value (true)), 0);
    // With 64-sample blocks this is 15 + 2 = 17 blocks, or 1088 samples: the whole fade and 128
    // samples after it.
    auto const gains = renderGains (root, fadeSamples / blockSize + 2);

    // The gain is applied before it is stepped, so sample 0 is silent and sample 480 has gain 0.5.
    for (int i = 0; i < fadeSamples; ++i)
        ASSERT_NEAR (gains[i], static_cast<float> (i) / fadeSamples, 1e-5f) << i;

    // Sample 960 is left out because 960 rounded additions may end a hair below 1. From 961 on the
    // gain must be exactly 1, which needs the ramp to be clamped at its target.
    for (std::size_t i = fadeSamples + 1; i < gains.size(); ++i)
        ASSERT_EQ (gains[i], 1.0f) << i;

    EXPECT_EQ (root.getCurrentGain(), 1.0f);
}

// A return of 0 means the value was accepted and 5 that it had the wrong type. Refused values must
// leave the root as it was, and unknown keys are accepted with any type and merely stored.
TEST (RootNode, PropertyTable)
{
    struct Case
    {
        char const* key;
        elem::js::Value value;
        int expected;
        int32_t channel;
    };

    auto const nan = std::numeric_limits<double>::quiet_NaN();
    // Expected for numbers that have no int32 equivalent, here 5e9 and NaN.
    auto const lowest = std::numeric_limits<int32_t>::min();

    // Channels are cut towards zero, so 1.9 gives 1 and -0.5 gives 0. Text is not converted: "0"
    // is no channel and "true" is no switch. Keys are case-sensitive, which makes "Active" just
    // another unknown key.
    Case const cases[] = {
        { "channel", 1.9, 0, 1 },
        { "channel", -0.5, 0, 0 },
        { "channel", -1.0, 0, -1 },
        { "channel", 5e9, 0, lowest },
        { "channel", nan, 0, lowest },
        { "channel", "0", 5, -1 },
        { "active", 1.0, 5, -1 },
        { "active", "true", 5, -1 },
        { "fadeInMs", true, 5, -1 },
        { "fadeOutMs", elem::js::Null {}, 5, -1 },
        { "anything", elem::js::Object {}, 0, -1 },
        { "Active", 1.0, 0, -1 },
    };

    for (auto const& c : cases)
    {
        // A new root for each case keeps the default channel of -1 as the mark of a refused or
        // unrelated property.
        auto root = makeRoot();
        auto const step = root.getGainStep();
        EXPECT_EQ (root.setProperty (c.key, c.value), c.expected) << c.key;
        EXPECT_EQ (root.getOutputChannel(), c.channel) << c.key;
        EXPECT_EQ (root.getTargetGain(), 1.0f) << c.key;
        EXPECT_EQ (root.getGainStep(), step) << c.key;
        // A property is listed exactly when it was accepted.
        EXPECT_EQ (root.getProperties().contains (c.key), c.expected == 0) << c.key;
    }
}

TEST (RootNode, FadeTimesSetTheStepAndTakeEffectAtOnce)
{
    struct Case
    {
        double ms;
        float expectedStep;
    };

    // The step is one over the fade length in samples: 10 ms at 48 kHz are 480 samples. Fades
    // shorter than a sample, negative times and NaN all count as one sample, giving a step of 1.
    // Times above 60 s, infinity included, are held at 60 s, or 2880000 samples.
    Case const cases[] = {
        { 10.0, 1.0f / 480.0f },
        { 1000.0, 1.0f / 48000.0f },
        { 0.0, 1.0f },
        { -5.0, 1.0f },
        { 0.000001, 1.0f },
        { std::numeric_limits<double>::quiet_NaN(), 1.0f },
        { 60000.0, 1.0f / 2880000.0f },
        { 1.0e9, 1.0f / 2880000.0f },
        { std::numeric_limits<double>::infinity(), 1.0f / 2880000.0f },
    };

    for (auto const& c : cases)
    {
        auto root = makeRoot();
        ASSERT_EQ (root.setProperty ("fadeInMs", c.ms), 0);
        EXPECT_FLOAT_EQ (root.getGainStep(), c.expectedStep) << c.ms;

        // The step of a fade-out is chosen once the gain stands above the target.
        renderGains (root, 1000);
        ASSERT_EQ (root.setProperty ("fadeOutMs", c.ms), 0);
        ASSERT_EQ (root.setProperty ("active", false), 0);
        EXPECT_FLOAT_EQ (root.getGainStep(), -c.expectedStep) << c.ms;
    }
}

TEST (RootNode, EveryFadeEndsWithinTheLongestFadeTime)
{
    // 1.7e8 ms gives a step below the float rounding of gains near 1. 60 s at 48 kHz take 45000
    // blocks, give or take the rounding of the gain that each block adds up.
    constexpr int fadeBlocks = 2880000 / blockSize;
    // One percent on top of 45000 blocks gives 45450.
    constexpr int maxBlocks = fadeBlocks + fadeBlocks / 100;

    // Uncapped, 1.7e8 ms would be 8.16e9 samples and a step of about 1.2e-10. Floats just below 1
    // lie about 6e-8 apart, so subtracting such a step would change nothing and the fade would
    // never end.
    for (auto const ms : { 60000.0, 1.7e8, 1.0e12 })
    {
        auto root = makeRoot();
        // A zero fade-in brings the gain to exactly 1 within the single block rendered next, so
        // the measured fade-out starts from the top.
        ASSERT_EQ (root.setProperty ("fadeInMs", 0.0), 0);
        renderGains (root, 1);
        ASSERT_EQ (root.getCurrentGain(), 1.0f);
        ASSERT_EQ (root.setProperty ("fadeOutMs", ms), 0);
        ASSERT_EQ (root.setProperty ("active", false), 0);

        NodeBlock block (blockSize);
        int blocks = 0;
        // The block limit keeps a stuck gain from looping forever; the check after the loop then
        // fails instead.
        while (root.getCurrentGain() > 0.0f && blocks < maxBlocks)
        {
            block.render (root);
            ++blocks;
        }
        EXPECT_EQ (root.getCurrentGain(), 0.0f) << ms << " ms, after " << blocks << " blocks";
        // Also catches a fade that ends too early: fewer than 44550 blocks fail.
        EXPECT_NEAR (blocks, fadeBlocks, fadeBlocks / 100) << ms << " ms";
    }
}

TEST (RootNode, AnInstantFadeOutKeepsTheFirstSampleThenIsSilent)
{
    for (auto const ms : { 0.0, -3.0 })
    {
        auto root = makeRoot();
        // Lets the default fade-in finish, so that the fade-out starts at gain 1.
        renderGains (root, fadeSamples / blockSize + 2);
        ASSERT_EQ (root.setProperty ("fadeOutMs", ms), 0);
        ASSERT_EQ (root.setProperty ("active", false), 0);

        // The step of -1 is taken after a sample has been scaled, so sample 0 still has the old
        // gain of 1 and sample 1 is the first silent one.
        auto const gains = renderGains (root, 2);
        EXPECT_EQ (gains[0], 1.0f) << ms;

        for (std::size_t i = 1; i < gains.size(); ++i)
            ASSERT_EQ (gains[i], 0.0f) << ms << " sample " << i;

        EXPECT_EQ (root.getCurrentGain(), 0.0f);
    }
}

TEST (RootNode, SwitchingBackWithinAFadeTurnsTheRampWithoutAJump)
{
    auto root = makeRoot();
    auto gains = renderGains (root, fadeSamples / blockSize + 2);
    ASSERT_EQ (root.setProperty ("active", false), 0);

    auto const down = renderGains (root, 5); // 320 samples of the 960-sample fade-out
    ASSERT_EQ (root.setProperty ("active", true), 0);
    auto const up = renderGains (root, 2);

    auto const reached = root.getCurrentGain();
    // The last sample of the way down had gain 1 - 319/960, and the gain was stepped once more
    // after it. The first sample after the switch therefore still lies one step lower, at 1 -
    // 320/960, and only the next one rises.
    EXPECT_NEAR (up[0], down.back() - 1.0f / fadeSamples, 1e-5f);
    EXPECT_GT (up[1], up[0]);
    EXPECT_NEAR (up.back(), 1.0f - 320.0f / fadeSamples + 127.0f / fadeSamples, 1e-4f);
    // The stored gain is one step ahead of the last sample rendered: 128 steps up from 0.667 give
    // 0.8, while that sample used 127.
    EXPECT_NEAR (reached, 1.0f - 320.0f / fadeSamples + 128.0f / fadeSamples, 1e-4f);
}

TEST (RootNode, WithoutInputsItIsSilentAndItsGainDoesNotMove)
{
    auto root = makeRoot();
    NodeBlock block (blockSize);
    // The output must be overwritten with zeros, and the fade-in must not be used up while there
    // is nothing to play.
    block.render (root, false);

    for (auto const s : block.output)
        ASSERT_EQ (s, 0.0f);

    EXPECT_EQ (root.getCurrentGain(), 0.0f);
}

//==============================================================================
namespace
{
struct TapFixture : ProbeRuntimeFixture
{
    // The host buffers are used again for the next block, so both channels are copied into the
    // history, where back() is the latest block.
    void render()
    {
        host.render (runtime);
        out0.push_back (host.outputs[0]);
        out1.push_back (host.outputs[1]);
    }

    HostBuffers host { blockSize };
    std::vector<std::vector<float>> out0;
    std::vector<std::vector<float>> out1;
};

using Taps = TapFixture;

// Root 1 (channel 0) renders a tapOut "fb" over a probe of 0.5; root 2 (channel 1, no fade-in)
// renders the tapIn "fb".
constexpr char const* tapPairBatch = R"([[0, 10, "tapOut"], [3, 10, "name", "fb"], [0, 11, "tapIn"], [3, 11, "name", "fb"],
                                        [0, 12, "probe"], [3, 12, "value", 0.5], [2, 10, 12, 0],
                                        [0, 1, "root"], [3, 1, "channel", 0], [2, 1, 10, 0],
                                        [0, 2, "root"], [3, 2, "channel", 1], [3, 2, "fadeInMs", 0], [2, 2, 11, 0],
                                        [4, [1, 2]], [5]])";
} // namespace

TEST (TapNodes, NameMustBeAString)
{
    elem::SharedResourceMap resources;
    elem::TapInNode<float> tapIn (1, sampleRate, blockSize);
    elem::TapOutNode<float> tapOut (2, sampleRate, blockSize);

    EXPECT_EQ (tapIn.setProperty ("name", elem::js::Value (3.0), resources), 5);
    EXPECT_EQ (tapOut.setProperty ("name", elem::js::Value (true), resources), 5);
    // The type is checked before the map is touched, so a refused name creates no entry.
    EXPECT_EQ (resources.size(), 0u);
    EXPECT_TRUE (tapIn.getProperties().empty());

    EXPECT_EQ (tapIn.setProperty ("other", elem::js::Value (3.0), resources), 0);
    EXPECT_EQ (tapOut.setProperty ("other", elem::js::Value ("x"), resources), 0);
    EXPECT_TRUE (tapIn.getProperties().contains ("other"));
    EXPECT_TRUE (tapOut.getProperties().contains ("other"));

    // The first name of a pair creates one tap buffer of one block; the other finds it.
    EXPECT_EQ (tapIn.setProperty ("name", elem::js::Value ("fb"), resources), 0);
    auto const buffer = resources.get ("fb");
    ASSERT_NE (buffer, nullptr);
    EXPECT_EQ (buffer->numChannels(), 1u);
    EXPECT_EQ (buffer->numSamples(), static_cast<std::size_t> (blockSize));
    EXPECT_EQ (tapOut.setProperty ("name", elem::js::Value ("fb"), resources), 0);
    // Comparing pointers proves that the second node shares the buffer and did not replace it with
    // one of its own.
    EXPECT_EQ (resources.get ("fb"), buffer);
    EXPECT_EQ (resources.size(), 1u);
}

TEST (TapNodes, ANameHeldByAResourceThatIsNoTapBufferIsRefused)
{
    std::vector<float> impulse { 0.5f, 0.25f, 0.125f };
    float const rate = 44100.0f;

    struct Case
    {
        char const* name;
        elem::SharedResourcePtr resource;
    };

    // "same size" has one channel of one block, just like a tap buffer, so checking the dimensions
    // is not enough to refuse it; the type decides. "nothing" is a name that is present but holds
    // a null pointer, which counts as taken too.
    Case const cases[] = {
        { "ir.wav:0", std::make_shared<elem::AudioBufferResource> (impulse.data(), impulse.size()) },
        { "ir.wav:sr", std::make_shared<elem::AudioBufferResource> (&rate, 1) },
        { "silent", std::make_shared<elem::AudioBufferResource> (0, 0) },
        { "same size", std::make_shared<elem::AudioBufferResource> (1, blockSize) },
        { "nothing", nullptr },
    };

    for (auto const& c : cases)
    {
        elem::SharedResourceMap resources;
        resources.add (c.name, c.resource);
        elem::TapInNode<float> tapIn (1, sampleRate, blockSize);
        elem::TapOutNode<float> tapOut (2, sampleRate, blockSize);

        // Error 6 stands for a string that names an unsuitable resource, as against 5 for a value
        // that is no string.
        EXPECT_EQ (tapIn.setProperty ("name", elem::js::Value (c.name), resources), 6) << c.name;
        EXPECT_EQ (tapOut.setProperty ("name", elem::js::Value (c.name), resources), 6) << c.name;
        EXPECT_FALSE (tapOut.getProperties().contains ("name")) << c.name;

        // None of the resources starts with 0.75, so finding it in one of them later would mean
        // that the tapOut had written into a resource it was refused.
        NodeBlock block (blockSize, 0.75f);
        block.render (tapOut);
        tapOut.publishTapBuffer (blockSize);
        NodeBlock fromTapIn (blockSize);
        fromTapIn.render (tapIn);

        for (auto const sample : fromTapIn.output)
            ASSERT_EQ (sample, 0.0f) << c.name;

        EXPECT_EQ (resources.get (c.name), c.resource);

        // The null entry and the empty resource have no first sample to read.
        if (c.resource != nullptr && c.resource->numSamples() > 0)
        {
            EXPECT_NE (c.resource->getChannelData (0)[0], 0.75f) << c.name;
        }
    }
}

TEST (TapNodes, TapOutWithoutInputOrWithAnOverlongBlockPassesSilenceAndKeepsItsBlock)
{
    elem::SharedResourceMap resources;
    elem::TapOutNode<float> tapOut (1, sampleRate, blockSize);
    ASSERT_EQ (tapOut.setProperty ("name", elem::js::Value ("t"), resources), 0);
    // Points straight into the shared buffer, so the checks below see what is published without
    // looking the name up again.
    auto const buffer = resources.get ("t")->getChannelData (0);

    NodeBlock first (blockSize, 0.5f);
    // Rendering passes the input through and keeps a copy of the block; the shared buffer gets it
    // on publishTapBuffer.
    first.render (tapOut);
    EXPECT_EQ (first.output[3], 0.5f);

    NodeBlock noInput (blockSize, 0.25f);
    noInput.render (tapOut, false);
    EXPECT_EQ (noInput.output[3], 0.0f);

    // One sample more than the node was made for. The output is silent, and the block kept from
    // the first render stays in place.
    NodeBlock tooLong (blockSize + 1, 0.25f);
    tooLong.render (tapOut);
    EXPECT_EQ (tooLong.output[blockSize], 0.0f);

    // Neither of the two later renders, both fed with 0.25, has replaced the kept block, so 0.5 is
    // what gets published.
    tapOut.publishTapBuffer (blockSize);
    EXPECT_EQ (buffer[0], 0.5f);
    EXPECT_EQ (buffer[blockSize - 1], 0.5f);

    // Publishing more than a block never writes past the tap buffer.
    tapOut.publishTapBuffer (blockSize * 4);
    EXPECT_EQ (buffer[blockSize - 1], 0.5f);
}

TEST_F (Taps, FeedbackArrivesOneBlockLaterAtTheSameSampleWhateverTheRenderOrder)
{
    struct Case
    {
        int tapOutRoot;
        int tapInRoot;
        bool tapInNamedFirst;
    };

    // The activation list is always [1, 2], so swapping the root ids swaps which of the two nodes
    // comes first in it. The third case names the tapOut first, so that it creates the buffer and
    // the tapIn finds it.
    for (auto const c : { Case { 1, 2, true }, Case { 2, 1, true }, Case { 1, 2, false } })
    {
        Runtime fresh (sampleRate, blockSize);
        registerTypes (fresh);
        HostBuffers io (blockSize);
        auto const out = std::to_string (c.tapOutRoot);
        auto const in = std::to_string (c.tapInRoot);
        std::string const nameIn = "[3, 11, \"name\", \"fb\"]";
        std::string const nameOut = "[3, 10, \"name\", \"fb\"]";

        // The tapOut is given no child here and takes the host input instead, which is how the
        // impulse gets into the loop.
        ASSERT_EQ (applyBatch (fresh, "[[0, 10, \"tapOut\"], [0, 11, \"tapIn\"], " + (c.tapInNamedFirst ? nameIn + ", " + nameOut : nameOut + ", " + nameIn)
                                     + ", [0, " + out + ", \"root\"], [3, " + out + ", \"channel\", 0], [3, " + out
                                     + ", \"fadeInMs\", 0], [0, " + in + ", \"root\"], [3, " + in + ", \"channel\", 1], [3, "
                                     + in + ", \"fadeInMs\", 0], [2, " + out + ", 10, 0], [2, " + in + ", 11, 0], [4, [1, 2]], [5]]"),
                   0);
        EXPECT_EQ (fresh.getSharedResources().size(), 1u);

        std::vector<std::vector<float>> fedBack;

        for (int block = 0; block < 6; ++block)
        {
            std::fill (io.inputs[0].begin(), io.inputs[0].end(), 0.0f);

            // By block 3 the instant fade-ins are long over, so the impulse passes both roots at a
            // gain of exactly 1.
            if (block == 3)
                io.inputs[0][5] = 1.0f;

            io.render (fresh);
            fedBack.push_back (io.outputs[1]);

            if (block == 3)
            {
                EXPECT_EQ (io.outputs[0][5], 1.0f);
            }
        }

        // Every sample of the six blocks is checked. The impulse sent at block 3, sample 5 must
        // appear once, at block 4, sample 5, and everything else must be exactly 0.
        for (int block = 0; block < 6; ++block)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (fedBack[block][i], (block == 4 && i == 5) ? 1.0f : 0.0f)
                    << "tapOut root " << c.tapOutRoot << ", block " << block << ", sample " << i;
    }
}

TEST_F (Taps, RenamingATapInToAnUnusedNameGivesSilenceFromItsNextBlock)
{
    ASSERT_EQ (applyBatch (runtime, tapPairBatch), 0);
    render();
    // The first block publishes 0.5 and the second reads it. Root 1 is only 128 samples into its
    // 960-sample fade-in by then, yet the full 0.5 arrives, because the tap takes the signal
    // before the root's gain.
    render();
    EXPECT_EQ (out1.back()[10], 0.5f);

    // The batch holds nothing but the property change, without the closing [5] of the other
    // batches, and the next block must already follow it.
    ASSERT_EQ (applyBatch (runtime, R"([[3, 11, "name", "elsewhere"]])"), 0);
    render();

    for (auto const s : out1.back())
        ASSERT_EQ (s, 0.0f);

    EXPECT_TRUE (runtime.getSharedResources().has ("elsewhere"));
}

TEST_F (Taps, ATapOutUnderARootSwitchedOffIsNoLongerPublished)
{
    ASSERT_EQ (applyBatch (runtime, tapPairBatch), 0);

    // Seventeen blocks complete the fade-in of root 1, so the later fade-out starts from full
    // gain.
    for (int i = 0; i < fadeSamples / blockSize + 2; ++i)
        render();

    ASSERT_EQ (out1.back()[10], 0.5f);

    // Switched off: the root keeps rendering while it fades, but its tapOut is not published,
    // so the tapIn repeats the last published block.
    ASSERT_EQ (applyBatch (runtime, R"([[3, 12, "value", 0.25], [4, [2]], [5]])"), 0);
    // One block would prove nothing, since the tapIn always lags by one and would give 0.5 anyway.
    // After three, a tapOut still being published would have delivered the new 0.25.
    render();
    render();
    render();
    // The third block starts 128 samples into the fade-out, where the gain is about 0.87 and the
    // output about 0.22.
    EXPECT_GT (std::abs (out0.back()[0]), 0.0f) << "still fading out";
    EXPECT_EQ (out1.back()[10], 0.5f);
}
