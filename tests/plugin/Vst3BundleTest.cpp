// Loads the built VST3 bundle through JUCE's VST3 hosting, headless, as a host would.
#include "ProcessorTestSupport.h"

#include "nodes/dsp/FastMath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <cmath>
#include <thread>
#include <vector>

using namespace vorn::test;

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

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

    // An instance with stereo in and out, not prepared yet.
    std::unique_ptr<juce::AudioPluginInstance> loadStereo (double sampleRate, int blockSize)
    {
        auto instance = load (sampleRate, blockSize);
        if (instance == nullptr)
            return nullptr;
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (instance->setBusesLayout (stereo));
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

// The hosted instance's parameter of that name, as a host finds it.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

// Two sines that continue from block to block: 1 kHz on the left, 1.5 kHz on the right.
class StereoSine
{
public:
    explicit StereoSine (double sampleRate) : step (juce::MathConstants<double>::twoPi * 1000.0 / sampleRate) {}

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, 0.5f * (float) std::sin (phase));
            buffer.setSample (1, i, 0.5f * (float) std::sin (1.5 * phase));
            phase += step;
        }
    }

private:
    double phase = 0.0, step;
};

// Renders one block of the sine through the instance, keeping the input beside the output.
struct Rendered
{
    juce::AudioBuffer<float> input, output;
};

Rendered renderBlock (juce::AudioPluginInstance& instance, StereoSine& sine, int blockSize)
{
    Rendered r { juce::AudioBuffer<float> (2, blockSize), juce::AudioBuffer<float> (2, blockSize) };
    sine.fill (r.input);
    r.output.makeCopyOf (r.input);
    juce::MidiBuffer midi;
    instance.processBlock (r.output, midi);
    return r;
}

// The largest |output - gain * input| over both channels, from sample `from` of the block on.
float worstError (const Rendered& r, float gain, int from = 0)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = std::max (0, from); i < r.output.getNumSamples(); ++i)
        {
            const float error = std::fabs (r.output.getSample (ch, i) - gain * r.input.getSample (ch, i));
            worst = std::isfinite (error) ? std::max (worst, error) : std::numeric_limits<float>::infinity();
        }
    return worst;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::fabs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// Samples before the roots reach full gain when the graph is built without a fade-in.
constexpr int fadeSamples = 1;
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

    // texts come from the plug-in's own value texts: a number with its suffix, a list entry
    auto* inputGain = parameterNamed (*instance, "Input Gain");
    ASSERT_NE (inputGain, nullptr);
    EXPECT_EQ (inputGain->getCurrentValueAsText(), "0.00 dB");
    EXPECT_NEAR (inputGain->getValueForText ("-6 dB"), 0.375f, 1.0e-6);
    EXPECT_NEAR (inputGain->getValueForText ("-6 DB"), 0.375f, 1.0e-6);

    // Every text of every on/off and list parameter, as hosts that match texts see them: the entry
    // alone (a space and the suffix only where there is a suffix), read back to its own value.
    int listTexts = 0;
    for (int i = 0; i < parameters->size(); ++i)
    {
        const auto& entry = parameters->getReference (i);
        const auto* texts = entry["strRepr"].getArray();
        if (texts == nullptr || entry.hasProperty ("toggleId"))
            continue;
        auto* hosted = instance->getParameters()[i];
        const auto suffix = entry["suffix"].toString();
        const double min = entry["min"], max = entry["max"];
        for (int k = 0; k < texts->size() && min + k <= max; ++k)
        {
            const auto expected = texts->getReference (k).toString() + (suffix.isEmpty() ? "" : " " + suffix);
            const auto normalised = (float) ((k - min) / (max - min));
            EXPECT_EQ (hosted->getText (normalised, 100), expected) << entry["paramId"].toString();
            EXPECT_NEAR (hosted->getValueForText (expected), normalised, 1.0e-6) << expected;
            ++listTexts;
        }
    }
    EXPECT_GT (listTexts, 40);
}

TEST_F (Vst3Bundle, ProcessesSineBlocksAtEveryRateAndBlockSize)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int blockSize : { 1, 17, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, block " + juce::String (blockSize));
            auto instance = loadStereo (sampleRate, blockSize);
            ASSERT_NE (instance, nullptr);
            auto* mix = parameterNamed (*instance, "Mix");
            ASSERT_NE (mix, nullptr);
            mix->setValueNotifyingHost (0.0f);
            instance->prepareToPlay (sampleRate, blockSize);
            StereoSine sine (sampleRate);

            // all dry: the input comes out as it went in
            float dryError = 0.0f;
            for (int done = 0; done < std::max (4 * blockSize, 2048); done += blockSize)
                dryError = std::max (dryError, worstError (renderBlock (*instance, sine, blockSize), 1.0f, fadeSamples - done));
            EXPECT_LT (dryError, 1.0e-6f);

            // back at the default mix the effect is heard, finite and bounded
            mix->setValueNotifyingHost (1.0f);
            const int settle = (int) (0.25 * sampleRate);
            for (int done = 0; done < settle; done += blockSize)
                renderBlock (*instance, sine, blockSize);

            float peak = 0.0f, difference = 0.0f;
            double energy[2] = {};
            int measured = 0;
            for (; measured < 4096; measured += blockSize)
            {
                const auto r = renderBlock (*instance, sine, blockSize);
                difference = std::max (difference, worstError (r, 1.0f));
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float s = r.output.getSample (ch, i);
                        ASSERT_TRUE (std::isfinite (s)) << "channel " << ch << " sample " << i;
                        peak = std::max (peak, std::fabs (s));
                        energy[ch] += (double) s * s;
                    }
            }
            EXPECT_LT (peak, 2.0f);
            EXPECT_GT (std::sqrt (energy[0] / measured), 0.05);
            EXPECT_GT (std::sqrt (energy[1] / measured), 0.05);
            EXPECT_GT (difference, 0.01f) << "the output is not the input";
            instance->releaseResources();
        }
    }
}

TEST_F (Vst3Bundle, ShippedScriptGraphFollowsTheHostParametersWithinOneBlock)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // All dry at -12 dB: the graph's output stage scales the input and nothing else.
    {
        auto instance = loadStereo (sampleRate, blockSize);
        ASSERT_NE (instance, nullptr);
        auto* mix = parameterNamed (*instance, "Mix");
        auto* outputGain = parameterNamed (*instance, "Output Gain");
        ASSERT_NE (mix, nullptr);
        ASSERT_NE (outputGain, nullptr);
        mix->setValueNotifyingHost (0.0f);
        outputGain->setValueNotifyingHost (outputGain->getValueForText ("-12 dB"));
        EXPECT_EQ (outputGain->getCurrentValueAsText(), "-12.00 dB");
        instance->prepareToPlay (sampleRate, blockSize);

        const float quieter = fastDbToGain (-12.0f);
        EXPECT_NEAR (quieter, 0.2512f, 1.0e-3f); // the nodes' fast approximation of 10^(-12/20)
        StereoSine sine (sampleRate);
        float error = 0.0f;
        for (int block = 0; block < 8; ++block)
            error = std::max (error, worstError (renderBlock (*instance, sine, blockSize), quieter, block == 0 ? fadeSamples : 0));
        EXPECT_LT (error, 1.0e-6f);

        // back to 0 dB: the very next block moves towards the input, and then reaches it
        outputGain->setValueNotifyingHost (outputGain->getValueForText ("0 dB"));
        const auto next = renderBlock (*instance, sine, blockSize);
        EXPECT_GT (worstError (next, quieter), 0.05f);
        EXPECT_LT (worstError (next, 1.0f, blockSize / 2), 0.5f * (1.0f - quieter));
        for (int block = 0; block < 30; ++block)
            renderBlock (*instance, sine, blockSize);
        EXPECT_LT (worstError (renderBlock (*instance, sine, blockSize), 1.0f), 1.0e-4f); // the glide's float resolution
    }

    // Every host parameter of the manifest reaches the audio in the block after its change: two
    // instances render the same input, one of them hears the change.
    struct Case
    {
        const char* name;
        float normalised;
    };
    const Case cases[] = {
        { "Mix", 0.4f },          { "Input Gain", 0.25f },     { "Output Gain", 0.25f },     { "Volt Drive", 0.9f },
        { "Filter Cutoff", 0.3f }, { "Chorus Mix", 1.0f },     { "Chorus Depth", 1.0f },     { "Chorus Feedback", 0.9f },
        { "Chorus Dispersion", 1.0f }, { "Width", 1.0f },      { "Balance", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto reference = loadStereo (sampleRate, blockSize);
        auto changed = loadStereo (sampleRate, blockSize);
        ASSERT_NE (reference, nullptr);
        ASSERT_NE (changed, nullptr);
        auto* parameter = parameterNamed (*changed, c.name);
        ASSERT_NE (parameter, nullptr);
        reference->prepareToPlay (sampleRate, blockSize);
        changed->prepareToPlay (sampleRate, blockSize);

        StereoSine sineA (sampleRate), sineB (sampleRate);
        for (int block = 0; block < 20; ++block)
            ASSERT_EQ (largestDifference (renderBlock (*reference, sineA, blockSize).output,
                                          renderBlock (*changed, sineB, blockSize).output), 0.0f) << "block " << block;

        parameter->setValueNotifyingHost (c.normalised);
        const auto a = renderBlock (*reference, sineA, blockSize);
        const auto b = renderBlock (*changed, sineB, blockSize);
        EXPECT_GT (largestDifference (a.output, b.output), 1.0e-4f);
    }
}

TEST_F (Vst3Bundle, StateRoundTrip)
{
    auto first = load (48000.0, 256);
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (48000.0, 256);

    auto* drive = parameterNamed (*first, "Volt Drive"); // 0..100 %
    drive->setValueNotifyingHost (0.5f);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    first->processBlock (buffer, midi);

    const auto blob = waitForStateContaining (*first, "\"voltDrive\":50.0");
    ASSERT_NE (blob.find ("\"voltDrive\":50.0"), std::string::npos) << blob;
    EXPECT_NE (blob.find ("\"appVersion\":\"2.0.24\""), std::string::npos);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);

    auto second = load (48000.0, 256);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (parameterNamed (*second, "Volt Drive")->getValue(), 0.5f, 1.0e-6);
    EXPECT_EQ (parameterNamed (*second, "Volt Drive")->getCurrentValueAsText(), "50.00 %");

    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_NE (componentState (again).find ("\"voltDrive\":50.0"), std::string::npos);
}

//==============================================================================
// Host state restores made as hosts make them: straight into the plug-in's component, on threads
// of the host's (never the plug-in's message thread, as with any Linux host), while the plug-in's
// own message thread runs the script.
namespace
{
// Two restores that move host parameters ("mix", "chorusMix", "chorusDepth") and members only the
// script reads (the chorus network's length, amount and spread). No chorus modulation, so that
// instances with the same state render the same sound whatever came before.
const std::string restoreA = R"({"mix":10,"chorusMix":100,"chorusDepth":0,"chorusModulation":0,"chorusLength":5,"chorusAmount":0,"chorusSpread":0})";
const std::string restoreB = R"({"mix":90,"chorusMix":100,"chorusDepth":0,"chorusModulation":0,"chorusLength":90,"chorusAmount":100,"chorusSpread":100})";

constexpr int alternatingRestores = 150;

// Serves this (the host's message) thread's messages for a while: JUCE's hosting takes the host's
// message lock for some calls it makes on other threads (prepareToPlay).
void serveMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

class Vst3BundleRestore : public Vst3Bundle
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    static Steinberg::Vst::IComponent& component (juce::AudioPluginInstance& instance)
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { found = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* found = nullptr;
        } visitor;
        instance.getExtensions (visitor);
        return *visitor.found;
    }

    // The host's setState on the calling thread.
    static bool restore (juce::AudioPluginInstance& instance, const std::string& pluginState)
    {
        Steinberg::IPtr<Steinberg::MemoryStream> stream (new Steinberg::MemoryStream(), false);
        Steinberg::int32 written = 0;
        stream->write (const_cast<char*> (pluginState.data()), (Steinberg::int32) pluginState.size(), &written);
        return component (instance).setState (stream) == Steinberg::kResultTrue;
    }

    // The host's getState on the calling thread: the plug-in's own state.
    static std::string saved (juce::AudioPluginInstance& instance)
    {
        Steinberg::IPtr<Steinberg::MemoryStream> stream (new Steinberg::MemoryStream(), false);
        if (component (instance).getState (stream) != Steinberg::kResultTrue)
            return {};
        return std::string (stream->getData(), (size_t) stream->getSize());
    }

    // A prepared instance whose script got pluginState from its initialisation, on the plug-in's
    // message thread: restored before it was prepared.
    std::unique_ptr<juce::AudioPluginInstance> reference (const std::string& pluginState)
    {
        auto instance = loadStereo (sampleRate, blockSize);
        if (instance == nullptr)
            return nullptr;
        EXPECT_TRUE (restore (*instance, pluginState));
        instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    // Renders the same sine through every instance; after a second that lets smoothing and tails
    // settle, returns the RMS of each output's difference from the first one's over half a second.
    static std::vector<double> differencesFromFirst (const std::vector<juce::AudioPluginInstance*>& instances)
    {
        std::vector<StereoSine> sines (instances.size(), StereoSine (sampleRate));
        std::vector<double> energy (instances.size(), 0.0);
        const int settleBlocks = (int) sampleRate / blockSize, measureBlocks = settleBlocks / 2;
        for (int block = 0; block < settleBlocks + measureBlocks; ++block)
        {
            std::vector<Rendered> r;
            for (size_t k = 0; k < instances.size(); ++k)
                r.push_back (renderBlock (*instances[k], sines[k], blockSize));
            if (block < settleBlocks)
                continue;
            for (size_t k = 1; k < instances.size(); ++k)
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const double d = r[k].output.getSample (ch, i) - r[0].output.getSample (ch, i);
                        energy[k] += d * d;
                    }
        }
        std::vector<double> rms;
        for (auto e : energy)
            rms.push_back (std::sqrt (e / (2.0 * measureBlocks * blockSize)));
        return rms;
    }

    // Once the plug-in's message thread has had time for the last restore, the restored instance
    // sounds like the reference of that restore, not like the other one. (What came before still
    // shows a little: the chorus network's level follower releases over seconds.)
    void expectSoundsLikeRestore (juce::AudioPluginInstance& restored, const std::string& last, const std::string& other)
    {
        serveMessages (500);
        auto same = reference (last);
        auto different = reference (other);
        ASSERT_NE (same, nullptr);
        ASSERT_NE (different, nullptr);
        const auto d = differencesFromFirst ({ same.get(), &restored, different.get() });
        EXPECT_GT (d[2], 0.02) << "the two restores must sound apart";
        EXPECT_LT (d[1], 0.15 * d[2]) << "off the reference by " << d[1] << ", the restores lie " << d[2] << " apart";
    }

    // Alternates the two restores on the calling thread, starting with `first`; checks that the
    // plug-in's saved state is each restore at once.
    static void alternate (juce::AudioPluginInstance& instance, const std::string& first, const std::string& second)
    {
        for (int i = 0; i < alternatingRestores; ++i)
        {
            const auto& next = i % 2 == 0 ? first : second;
            EXPECT_TRUE (restore (instance, next));
            const auto mix = next.substr (0, next.find (','));
            EXPECT_NE (saved (instance).find (mix.substr (1)), std::string::npos) << "restore " << i << ": " << mix;
        }
    }

    // Audio on a thread of its own, block after block, until stopped.
    class AudioThread
    {
    public:
        explicit AudioThread (std::vector<juce::AudioPluginInstance*> i) : instances (std::move (i)), thread ([this] { run(); }) {}
        ~AudioThread() { stop(); }

        void stop()
        {
            running = false;
            if (thread.joinable())
                thread.join();
        }

        int blocks() const { return rendered.load(); }

    private:
        void run()
        {
            std::vector<StereoSine> sines (instances.size(), StereoSine (sampleRate));
            while (running)
            {
                for (size_t k = 0; k < instances.size(); ++k)
                    renderBlock (*instances[k], sines[k], blockSize);
                ++rendered;
            }
        }

        std::vector<juce::AudioPluginInstance*> instances;
        std::atomic<bool> running { true };
        std::atomic<int> rendered { 0 };
        std::thread thread;
    };
};
} // namespace

TEST_F (Vst3BundleRestore, AlternatingRestoresWhileTheScriptRunsAndAudioRenders)
{
    auto instance = loadStereo (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);

    AudioThread audio ({ instance.get() });
    std::thread host ([&] { alternate (*instance, restoreA, restoreB); });
    host.join();
    serveMessages (100);
    audio.stop();
    EXPECT_GT (audio.blocks(), 0);

    expectSoundsLikeRestore (*instance, restoreB, restoreA);
}

TEST_F (Vst3BundleRestore, TwoInstancesRestoredSideBySide)
{
    auto first = loadStereo (sampleRate, blockSize);
    auto second = loadStereo (sampleRate, blockSize);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    first->prepareToPlay (sampleRate, blockSize);
    second->prepareToPlay (sampleRate, blockSize);

    AudioThread audio ({ first.get(), second.get() });
    std::thread hostA ([&] { alternate (*first, restoreA, restoreB); });
    std::thread hostB ([&] { alternate (*second, restoreB, restoreA); });
    hostA.join();
    hostB.join();
    audio.stop();

    {
        SCOPED_TRACE ("first");
        expectSoundsLikeRestore (*first, restoreB, restoreA);
    }
    {
        SCOPED_TRACE ("second");
        expectSoundsLikeRestore (*second, restoreA, restoreB);
    }
}

TEST_F (Vst3BundleRestore, RestoresWhileAnotherThreadPreparesThePlugIn)
{
    auto instance = loadStereo (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);

    // Every preparation with a new block size initialises the script again.
    std::atomic<bool> preparing { true };
    std::thread engine ([&] {
        for (int i = 0; i < 20; ++i)
            instance->prepareToPlay (sampleRate, i % 2 == 0 ? blockSize / 2 : blockSize);
        preparing = false;
    });
    std::thread host ([&] {
        int restores = 0;
        while (preparing || restores % 2 == 1)
            EXPECT_TRUE (restore (*instance, restores++ % 2 == 0 ? restoreA : restoreB));
        EXPECT_GT (restores, 2);
    });
    while (preparing)
        serveMessages (10);
    engine.join();
    host.join();

    expectSoundsLikeRestore (*instance, restoreB, restoreA);
}

//==============================================================================
// Damaged sessions and hosts that break the block-size contract: the plug-in's client must neither
// crash nor touch memory it does not own.
TEST_F (Vst3BundleRestore, DamagedPrivateDataSizesRestoreTheStateWithoutThatData)
{
    auto source = loadStereo (sampleRate, blockSize);
    ASSERT_NE (source, nullptr);
    ASSERT_TRUE (restore (*source, restoreA));
    const auto good = saved (*source);
    const std::string magic = "JUCEPrivateData";
    ASSERT_GT (good.size(), magic.size() + 16);
    ASSERT_EQ (good.substr (good.size() - magic.size()), magic) << "the client appends its private data";
    const auto sizeField = good.size() - magic.size() - sizeof (std::uint64_t);

    // the size field as sessions were found damaged, and sizes just past what the state holds
    const std::uint64_t sizes[] = { 1ull << 31, (1ull << 32) - 1, (1ull << 32) + 29, ~0ull, ~0ull - 20,
                                    (std::uint64_t) sizeField, (std::uint64_t) sizeField - 7 };
    for (const auto size : sizes)
    {
        SCOPED_TRACE ("private-data size " + std::to_string (size));
        auto damaged = good;
        for (size_t b = 0; b < sizeof (size); ++b)
            damaged[sizeField + b] = (char) ((size >> (8 * b)) & 0xff);

        auto instance = loadStereo (sampleRate, blockSize);
        ASSERT_NE (instance, nullptr);
        EXPECT_TRUE (restore (*instance, damaged));
        EXPECT_NE (saved (*instance).find ("\"mix\":10"), std::string::npos) << "the plug-in's own state is restored";
    }
}

TEST_F (Vst3BundleRestore, BlocksLongerThanPreparedRenderAsPreparedBlocks)
{
    constexpr int prepared = 64;
    constexpr int total = 3 * 4096;

    // One input for every run: the sine, continuous over the whole length.
    juce::AudioBuffer<float> input (2, total);
    StereoSine sine (sampleRate);
    sine.fill (input);

    const auto render = [&] (int hostBlock)
    {
        juce::AudioBuffer<float> output (2, total);
        auto instance = loadStereo (sampleRate, prepared);
        if (instance == nullptr)
            return output;
        EXPECT_TRUE (restore (*instance, restoreB));
        instance->prepareToPlay (sampleRate, prepared);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += hostBlock)
        {
            const int n = std::min (hostBlock, total - start);
            juce::AudioBuffer<float> block (2, n);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, start, n);
            instance->processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);
        }
        return output;
    };

    const auto expected = render (prepared);
    EXPECT_GT (expected.getRMSLevel (0, 0, total), 0.05f);
    EXPECT_GT (largestDifference (expected, input), 0.01f) << "the effect is heard";

    for (const int hostBlock : { 65, 512, 4096 })
    {
        SCOPED_TRACE ("host blocks of " + std::to_string (hostBlock));
        EXPECT_LT (largestDifference (render (hostBlock), expected), 1.0e-5f);
    }
}
