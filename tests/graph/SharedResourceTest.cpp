/*
 * Checks the sample buffer and the map that shares such buffers by name. The buffer tests build an
 * AudioBufferResource from a shape, from a pointer with a length and from nested vectors, then
 * read it back through its channel views. The map tests put shared pointers in under a name and
 * use pointer identity and use counts to tell which object the map kept. Each test builds its own
 * buffers and map, so the tests share no state and can run in any order.
 */
#include "graph/AudioBufferResource.h"
#include "graph/SharedResourceMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace elem;

TEST (AudioBufferResource, Shapes)
{
    struct Case
    {
        std::size_t channels;
        std::size_t samples;
        std::size_t reportedSamples;
    };
    // Without channels the reported length is 0 whatever was asked for: { 0, 16, 0 } requests 16
    // samples and reports none.
    Case const cases[] = {
        { 1, 0, 0 },
        { 0, 0, 0 },
        { 0, 16, 0 },
        { 1, 8, 8 },
        { 2, 3, 3 },
    };

    for (auto const& c : cases)
    {
        AudioBufferResource buffer (c.channels, c.samples);
        EXPECT_EQ (buffer.numChannels(), c.channels);
        EXPECT_EQ (buffer.numSamples(), c.reportedSamples);

        for (std::size_t ch = 0; ch < c.channels; ++ch)
        {
            auto const view = buffer.getChannelData (ch);
            ASSERT_EQ (view.size(), c.samples);
            for (float f : view)
                EXPECT_EQ (f, 0.0f);
        }

        // The channel count is the first index out of range. It must give an empty view with a
        // null pointer, also at index 0 of a buffer without channels.
        auto const beyond = buffer.getChannelData (c.channels);
        EXPECT_EQ (beyond.data(), nullptr);
        EXPECT_EQ (beyond.size(), 0u);
    }
}

TEST (AudioBufferResource, CopiesSamplesFromAPointer)
{
    float const one = 0.75f;
    AudioBufferResource single (&one, 1);
    ASSERT_EQ (single.numChannels(), 1u);
    ASSERT_EQ (single.numSamples(), 1u);
    EXPECT_EQ (single.getChannelData (0)[0], 0.75f);
    EXPECT_NE (single.getChannelData (0).data(), &one);

    std::vector<float> source { 1.0f, 2.0f, 3.0f };
    AudioBufferResource copy (source.data(), source.size());
    // Overwriting the source after construction would show up as 0 in the middle if the buffer
    // only pointed at it.
    source[1] = 0.0f;
    auto const view = copy.getChannelData (0);
    EXPECT_EQ (std::vector<float> (view.begin(), view.end()), (std::vector<float> { 1.0f, 2.0f, 3.0f }));
    EXPECT_EQ (copy.getChannelData (1).size(), 0u);
}

TEST (AudioBufferResource, ChannelsAreWritable)
{
    AudioBufferResource buffer (std::vector<std::vector<float>> { { 1.0f, 2.0f }, { 3.0f, 4.0f } });
    EXPECT_EQ (buffer.numChannels(), 2u);
    EXPECT_EQ (buffer.numSamples(), 2u);

    buffer.getChannelData (1)[0] = -1.0f;
    EXPECT_EQ (buffer.getChannelData (1)[0], -1.0f);
    EXPECT_EQ (buffer.getChannelData (0)[0], 1.0f);
}

TEST (SharedResourceMap, AddKeepsTheFirstResource)
{
    SharedResourceMap map;
    auto const first = std::make_shared<AudioBufferResource> (1, 4);
    auto const second = std::make_shared<AudioBufferResource> (2, 4);

    EXPECT_FALSE (map.has ("ir.wav:0"));
    EXPECT_EQ (map.get ("ir.wav:0"), nullptr);

    EXPECT_TRUE (map.add ("ir.wav:0", first));
    EXPECT_FALSE (map.add ("ir.wav:0", second));
    EXPECT_TRUE (map.has ("ir.wav:0"));
    EXPECT_EQ (map.get ("ir.wav:0"), first);
    EXPECT_EQ (second.use_count(), 1); // the refused one was dropped
    EXPECT_EQ (map.size(), 1u);
}

TEST (SharedResourceMap, GetOrCreateCallsTheFactoryOnlyForANewName)
{
    SharedResourceMap map;
    int calls = 0;
    auto const factory = [&calls] { ++calls; return std::make_shared<AudioBufferResource> (1, 64); };

    auto const created = map.getOrCreate ("tap", factory);
    ASSERT_NE (created, nullptr);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (map.get ("tap"), created);

    EXPECT_EQ (map.getOrCreate ("tap", factory), created);
    EXPECT_EQ (calls, 1);

    // A name entered through add counts as known too, so the factory stays at its one call for
    // "tap".
    map.add ("present", std::make_shared<AudioBufferResource> (1, 1));
    EXPECT_NE (map.getOrCreate ("present", factory), nullptr);
    EXPECT_EQ (calls, 1);
}

TEST (SharedResourceMap, PruneRemovesOnlyWhatTheMapAloneHolds)
{
    SharedResourceMap map;
    // This local is a second owner, so "held" has a use count of 2 during prune and "alone" has 1.
    // The null entry has no owners at all, a count of 0, and must stay.
    auto const heldByNode = std::make_shared<AudioBufferResource> (1, 4);
    map.add ("held", heldByNode);
    map.add ("alone", std::make_shared<AudioBufferResource> (1, 4));
    map.add ("empty", nullptr);

    map.prune();

    EXPECT_TRUE (map.has ("held"));
    EXPECT_FALSE (map.has ("alone"));
    EXPECT_TRUE (map.has ("empty"));
    EXPECT_EQ (map.get ("empty"), nullptr);

    // Once pruned, the name can be published again.
    EXPECT_TRUE (map.add ("alone", std::make_shared<AudioBufferResource> (2, 2)));
    EXPECT_EQ (map.get ("alone")->numChannels(), 2u);
}
