// Through the built bundle in JUCE's VST3 hosting: a state that names an impulse response renders
// the convolved signal.
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace vorn::test;

#ifndef VORN_TEST_VST3_BUNDLE
 #error "VORN_TEST_VST3_BUNDLE must name the built bundle"
#endif

namespace
{
// The test signal below is a whole number of these blocks long, so its last block needs no
// padding.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The host's VST3 state chunk with the plug-in's own state replaced by blob.
juce::MemoryBlock chunkWithComponentState (const juce::MemoryBlock& chunk, const std::string& blob)
{
    // JUCE's VST3 hosting keeps the state as XML in its own binary wrapping. If the chunk does not
    // have that form, an empty block is returned, which the size check in render reports.
    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    auto* component = xml->getChildByName ("IComponent");
    // Just the text of this element is exchanged; the rest of the chunk stays as the host wrote
    // it. The encoding has to be MemoryBlock's own, which differs from standard Base64 and is what
    // the host decodes.
    component->deleteAllTextElements();
    component->addTextElement (juce::MemoryBlock (blob.data(), blob.size()).toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

// Renders the test signal through a fresh instance whose state names the impulse response.
std::vector<std::vector<float>> render (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                                        const std::string& irPath, const std::vector<float>& signal)
{
    juce::String error;
    // A new instance for each call, so no filter tails or states carry over from one render to the
    // next.
    auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << error;
        return {};
    }
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    // The layout is settled before prepareToPlay, since buses cannot be rearranged while the
    // plug-in is active.
    EXPECT_TRUE (instance->setBusesLayout (stereo));

    juce::MemoryBlock chunk;
    // Taken from the instance just to get a valid chunk, into which the test's state is then put.
    instance->getStateInformation (chunk);
    // the convolution the only module, no limiter: a linear chain, wet only
    const auto blob = R"({"nodes":[{"type":"convA","id":"convA"}],"convAIr":")" + irPath
                    + R"(","convAEnabled":true,"limiterEnabled":false,"mix":100,"convAMix":100})";
    const auto withState = chunkWithComponentState (chunk, blob);
    EXPECT_GT (withState.getSize(), 0u);
    instance->setStateInformation (withState.getData(), (int) withState.getSize());
    instance->prepareToPlay (sampleRate, blockSize);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, blockSize);
    // Silence until the response is prepared off the audio thread and its fade-in is over.
    for (int block = 0; block < 150; ++block)
    {
        // processBlock writes its output into the same buffer, so it has to be cleared again for
        // every silent block.
        buffer.clear();
        instance->processBlock (buffer, midi);
        // The response is prepared on another thread in real time, so rendering quickly would not
        // help. 150 blocks with 4 ms each leave it at least 0.6 s.
        std::this_thread::sleep_for (std::chrono::milliseconds (4));
    }

    std::vector<std::vector<float>> out (2);
    for (size_t start = 0; start < signal.size(); start += blockSize)
    {
        // The right channel gets the signal times -0.5. Swapped or mixed channels would then show
        // up in the comparison. Past the end of the signal the block is filled with zeros.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, start + (size_t) i < signal.size() ? signal[start + (size_t) i] * (c == 0 ? 1.0f : -0.5f) : 0.0f);
        instance->processBlock (buffer, midi);
        // Copies the block out before the next round overwrites the buffer.
        for (int c = 0; c < 2; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }
    instance->releaseResources();
    return out;
}
} // namespace

// Renders one signal twice, with a room response and with a single unit impulse. The second render
// shows what the rest of the chain does, so convolving it here with the room response predicts the
// first, including any fixed gain or delay they share.
TEST (ImpulseResponseBundle, AStateNamingAnImpulseResponseRendersTheConvolvedSignal)
{
    initialiseJuceOnce();
    ScopedDataFolder data;
    juce::AudioPluginFormatManager formats;
    // The format manager takes ownership of the format.
    formats.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, juce::File (VORN_TEST_VST3_BUNDLE).getFullPathName());
    // Exactly one plug-in type; found[0] below relies on it.
    ASSERT_EQ (found.size(), 1);

    // A short decaying response of unit energy, and the unit impulse: the plug-in scales both alike.
    std::mt19937 random (11);
    // The fixed seed gives the same response and signal on each run.
    std::normal_distribution<float> noise;
    std::vector<float> h (600);
    double energy = 0;
    for (size_t i = 0; i < h.size(); ++i)
    {
        // Noise with an exponential decay. At the last of the 600 samples the envelope is down to
        // about e^-5, or 0.7 percent, so the cut at the end is small.
        h[i] = noise (random) * std::exp (-(float) i / 120.0f);
        energy += h[i] * h[i];
    }
    for (auto& v : h)
        v = (float) (v / std::sqrt (energy));

    // Stores a mono response at the rendering rate, so no resampling comes into the comparison. A
    // failed ASSERT in here leaves the lambda, not the test.
    auto writeIR = [&] (const char* name, const std::vector<float>& samples) {
        juce::AudioBuffer<float> buffer (1, (int) samples.size());
        buffer.copyFrom (0, 0, samples.data(), (int) samples.size());
        const auto file = data.folder.getChildFile ("Impulse Responses/User").getChildFile (name);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (FileIO::save (file.getFullPathName().toStdString(), R"({"sampleRate":48000})", buffer));
    };
    writeIR ("Room.impulse", h);
    writeIR ("Unit.impulse", { 1.0f });

    // 24 blocks of 512, or 12,288 samples. The sine runs throughout, and noise bursts of up to 300
    // samples start at 0, 4000, 8000 and 12000 to excite the high frequencies as well.
    std::vector<float> signal (blockSize * 24);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.3f * std::sin (0.02f * (float) i) + 0.2f * noise (random) * (i % 4000 < 300 ? 1.0f : 0.0f);

    const auto withRoom = render (formats, *found[0], "Impulse Responses/User/Room.impulse", signal);
    const auto withUnit = render (formats, *found[0], "Impulse Responses/User/Unit.impulse", signal);
    ASSERT_EQ (withRoom.size(), 2u);
    ASSERT_EQ (withUnit.size(), 2u);

    // What the unit response lets through, convolved here directly with the room's response.
    for (size_t c = 0; c < 2; ++c)
    {
        // The output with the unit response takes the place of the dry signal, so whatever else
        // the plug-in does to the signal is already in it.
        const auto& dry = withUnit[c];
        double peak = 0, worst = 0, difference = 0;
        for (size_t n = 0; n < dry.size(); ++n)
        {
            double expected = 0;
            // Direct convolution, y[n] = sum of h[k] * x[n - k]. Stopping at k = n treats
            // everything before the signal as zero, which matches the silent blocks rendered
            // first.
            for (size_t k = 0; k < h.size() && k <= n; ++k)
                expected += (double) h[k] * dry[n - k];
            peak = std::max (peak, std::abs (expected));
            worst = std::max (worst, std::abs (expected - withRoom[c][n]));
            difference = std::max (difference, std::abs ((double) dry[n] - withRoom[c][n]));
        }
        // Silence would tell nothing, and the peak also sets the scale for the two limits below.
        EXPECT_GT (peak, 0.05) << "channel " << c << " is silent";
        // The allowed error is a thousandth of the peak: at a peak of 0.5 no sample may be off by
        // 0.0005 or more.
        EXPECT_LT (worst, 1e-3 * peak) << "channel " << c;
        // The room render must also differ clearly from the unit render, by more than a tenth of
        // the peak at some sample.
        EXPECT_GT (difference, 0.1 * peak) << "channel " << c << ": the response changed nothing";
    }
}
