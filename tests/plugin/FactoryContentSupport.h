#pragma once

// What the tests that render the factory content through the built bundle share.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <string>

namespace vorn::test
{
// The repository's root folder (the fixtures' grandparent when VORN_TEST_FIXTURES is set).
inline juce::File repositoryRoot()
{
    if (const char* fixtures = std::getenv ("VORN_TEST_FIXTURES"))
        return juce::File (fixtures).getParentDirectory().getParentDirectory();
    return juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory();
}

// The VST3 state a host keeps for a plug-in whose component state is the given text.
inline juce::MemoryBlock hostStateOf (const std::string& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (componentState.data(), componentState.size()).toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (state, blob);
    return blob;
}
} // namespace vorn::test
