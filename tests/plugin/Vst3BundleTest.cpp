// Loads the built VST3 bundle through JUCE's VST3 hosting, headless, as a host would.
#include "ProcessorTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <thread>

using namespace vorn::test;

#ifndef VORN_TEST_VST3_BUNDLE
 #error "VORN_TEST_VST3_BUNDLE must name the built bundle"
#endif

namespace
{
class Vst3Bundle : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initialiseJuceOnce();
        dataFolder = new ScopedDataFolder();
        formats = new juce::AudioPluginFormatManager();
        formats->addFormat (new juce::VST3PluginFormat());
    }

    static void TearDownTestSuite()
    {
        delete formats;
        formats = nullptr;
        delete dataFolder;
        dataFolder = nullptr;
    }

    void SetUp() override
    {
        bundle = juce::File (VORN_TEST_VST3_BUNDLE);
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
        juce::OwnedArray<juce::PluginDescription> found;
        formats->getFormat (0)->findAllTypesForFile (found, bundle.getFullPathName());
        ASSERT_EQ (found.size(), 1);
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance = formats->createPluginInstance (description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::var shippedManifest() const
    {
        return juce::JSON::parse (bundle.getChildFile ("Contents/Resources/dist/manifests/Drisk/manifest.json"));
    }

    static juce::AudioPluginFormatManager* formats;
    static ScopedDataFolder* dataFolder;
    juce::File bundle;
    juce::PluginDescription description;
};

juce::AudioPluginFormatManager* Vst3Bundle::formats = nullptr;
ScopedDataFolder* Vst3Bundle::dataFolder = nullptr;

// The plug-in's own state blob inside the host's VST3 state chunk ("VC2!", a size, then XML with
// the component state in Base64).
std::string componentState (const juce::MemoryBlock& chunk)
{
    if (chunk.getSize() < 8 || std::memcmp (chunk.getData(), "VC2!", 4) != 0)
        return {};
    const auto size = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (chunk.getData()) + 4);
    const auto xmlText = juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8,
                                                 (int) std::min (size, chunk.getSize() - 8));
    auto xml = juce::parseXML (xmlText);
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return {};
    juce::MemoryBlock state;
    state.fromBase64Encoding (component->getAllSubText().trim());
    return state.toString().toStdString();
}

// Waits for the plug-in's message thread to merge a parameter change into its state.
std::string waitForStateContaining (juce::AudioPluginInstance& instance, const std::string& text)
{
    std::string blob;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        juce::MemoryBlock block;
        instance.getStateInformation (block);
        blob = componentState (block);
        if (blob.find (text) != std::string::npos)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return blob;
}
} // namespace

TEST_F (Vst3Bundle, ClassInformation)
{
    EXPECT_EQ (description.name, "VORN Drisk");
    EXPECT_EQ (description.manufacturerName, "Corvane Audio");
    EXPECT_EQ (description.version, "2.0.24");
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/VORN Drisk.so").existsAsFile());
    EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/dist/dsp-entry.js").existsAsFile());

    auto instance = load (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "VORN Drisk");
    EXPECT_TRUE (dataFolder->folder.getChildFile ("Presets/User").isDirectory()) << "the plug-in made its data folders";
}

TEST_F (Vst3Bundle, ParametersComeFromTheShippedManifest)
{
    auto instance = load (48000.0, 512);
    ASSERT_NE (instance, nullptr);

    const auto manifest = shippedManifest();
    const auto* parameters = manifest["parameters"].getArray();
    ASSERT_NE (parameters, nullptr);
    ASSERT_GE (instance->getParameters().size(), parameters->size());

    for (int i = 0; i < parameters->size(); ++i)
    {
        const auto& entry = parameters->getReference (i);
        auto* hosted = instance->getParameters()[i];
        EXPECT_EQ (hosted->getName (100), entry["name"].toString()) << i;
    }

    // texts come from the plug-in's own value texts, e.g. "Filter Cutoff" with suffix Hz
    auto* cutoff = instance->getParameters()[4];
    EXPECT_EQ (cutoff->getCurrentValueAsText(), "8000.00 Hz");
    EXPECT_NEAR (cutoff->getValueForText ("440 Hz"), cutoff->getValueForText ("440 HZ"), 1.0e-6);
}

TEST_F (Vst3Bundle, ProcessesSineBlocksAtEveryRateAndBlockSize)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int blockSize : { 1, 17, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, block " + juce::String (blockSize));
            auto instance = load (sampleRate, blockSize);
            ASSERT_NE (instance, nullptr);

            juce::AudioProcessor::BusesLayout stereo;
            stereo.inputBuses.add (juce::AudioChannelSet::stereo());
            stereo.outputBuses.add (juce::AudioChannelSet::stereo());
            ASSERT_TRUE (instance->setBusesLayout (stereo));
            instance->prepareToPlay (sampleRate, blockSize);

            juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize);
            juce::MidiBuffer midi;
            double phase = 0.0;
            const int blocks = std::max (4, 2048 / blockSize);
            for (int block = 0; block < blocks; ++block)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const float s = 0.5f * (float) std::sin (phase);
                    phase += juce::MathConstants<double>::twoPi * 1000.0 / sampleRate;
                    input.setSample (0, i, s);
                    input.setSample (1, i, -s);
                }
                buffer.makeCopyOf (input);
                instance->processBlock (buffer, midi);

                // no script graph yet: the block passes through unchanged
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i)) << "block " << block << " sample " << i;
            }
            instance->releaseResources();
        }
    }
}

TEST_F (Vst3Bundle, StateRoundTrip)
{
    auto first = load (48000.0, 256);
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (48000.0, 256);

    auto* drive = first->getParameters()[3]; // "Drive", 0..100 %
    drive->setValueNotifyingHost (0.5f);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    first->processBlock (buffer, midi);

    const auto blob = waitForStateContaining (*first, "\"drive\":50.0");
    ASSERT_NE (blob.find ("\"drive\":50.0"), std::string::npos) << blob;
    EXPECT_NE (blob.find ("\"appVersion\":\"2.0.24\""), std::string::npos);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);

    auto second = load (48000.0, 256);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (second->getParameters()[3]->getValue(), 0.5f, 1.0e-6);
    EXPECT_EQ (second->getParameters()[3]->getCurrentValueAsText(), "50.00 %");

    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_NE (componentState (again).find ("\"drive\":50.0"), std::string::npos);
}
