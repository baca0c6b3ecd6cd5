// The shipped DSP script's graph on the processor: rendering it and following host parameter
// changes allocates and frees nothing on the audio thread.
#include "ProcessorTestSupport.h"

#include "support/AllocationCounter.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

using namespace vorn::test;

namespace
{
juce::File repositoryDist()
{
    const char* fixtures = std::getenv ("VORN_TEST_FIXTURES");
    auto root = fixtures != nullptr ? std::filesystem::path (fixtures).parent_path().parent_path()
                                    : std::filesystem::path (__FILE__).parent_path().parent_path().parent_path();
    return juce::File ((root / "dist").string());
}
} // namespace

TEST (ShippedGraph, RendersAndFollowsParametersWithoutAllocating)
{
    initialiseJuceOnce();
    TemporaryPluginFolders folders;
    ASSERT_TRUE (repositoryDist().copyDirectoryTo (folders.resourcesFolder));

    CorvanePluginProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor.initialised.load());
    ASSERT_FALSE (processor.runtime->getNodeTable().empty()) << "the script built no graph";

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    auto fill = [&buffer] (int block) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.031f * (float) (block * 256 + i) + (float) ch));
    };
    fill (0);
    processor.processBlock (buffer, midi); // takes the committed graph

    const auto& parameters = processor.getParameters();
    ASSERT_FALSE (parameters.isEmpty());

    // The audio thread: blocks, with host automation arriving as JUCE's plug-in client hands it
    // on (the parameter's setValue, then its listeners), from the first change on.
    processor.handleUpdateNowIfNeeded(); // no update pending: the first change would post one
    size_t allocations = 0;
    bool finite = true;
    std::thread audio ([&] {
        ScopedAllocationCounter counter;
        for (int block = 1; block < 400 && finite; ++block)
        {
            if (block % 50 == 0)
            {
                auto* parameter = parameters[(block / 50) % parameters.size()];
                const float next = parameter->getValue() < 0.5f ? 0.75f : 0.25f;
                parameter->setValue (next);
                parameter->sendValueChangedMessageToListeners (next);
            }
            fill (block);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    finite = finite && std::isfinite (buffer.getSample (ch, i));
        }
        allocations = counter.total();
    });
    audio.join();
    EXPECT_TRUE (finite);
    EXPECT_EQ (allocations, 0u);
}

// A host that sends a normalised value that is not a number (or infinite) for any parameter:
// as JUCE's plug-in client hands it on (the parameter's setValue, then its listeners), the
// parameter keeps the value it had, and the audio stays finite.
TEST (ShippedGraph, NonFiniteHostValuesAreIgnored)
{
    initialiseJuceOnce();
    TemporaryPluginFolders folders;
    ASSERT_TRUE (repositoryDist().copyDirectoryTo (folders.resourcesFolder));

    CorvanePluginProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor.initialised.load());

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    int block = 0;
    auto render = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.031f * (float) (block * 256 + i) + (float) ch));
        ++block;
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;
        return true;
    };

    const auto& parameters = processor.getParameters();
    ASSERT_FALSE (parameters.isEmpty());
    for (int p = 0; p < parameters.size(); ++p)
    {
        auto* parameter = parameters[p];
        parameter->setValueNotifyingHost (0.3f);
        const float before = parameter->getValue();
        const auto readoutBefore = processor.parameterReadouts[(size_t) p].load().value;

        for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (parameter->getName (100) + " " + juce::String (bad));
            parameter->setValue (bad);
            parameter->sendValueChangedMessageToListeners (bad);
            EXPECT_EQ (parameter->getValue(), before);
            EXPECT_EQ (processor.parameterReadouts[(size_t) p].load().value, readoutBefore);
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE (render()) << "block " << i;
        }
    }
}
