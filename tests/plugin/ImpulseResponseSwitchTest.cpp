// Switching the impulse response through the shipped script: the one no graph uses any more is
// freed from the shared resources, the one playing stays, and a response named again is heard again.
#include "ProcessorTestSupport.h"

#include "convolution/ConvolutionNode.h"
#include "state/FileIO.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

using namespace vorn::test;

namespace
{
constexpr int blockSize = 256;

juce::File repositoryDist()
{
    const char* fixtures = std::getenv ("VORN_TEST_FIXTURES");
    auto root = fixtures != nullptr ? std::filesystem::path (fixtures).parent_path().parent_path()
                                    : std::filesystem::path (__FILE__).parent_path().parent_path().parent_path();
    return juce::File ((root / "dist").string());
}

// The fewest engines a convolution node has built, or -1 while one waits for its fade.
int enginesBuilt (CorvanePluginProcessor& processor)
{
    std::shared_lock<std::shared_mutex> lock (processor.runtimeMutex);
    int fewest = -1;
    for (const auto& [id, entry] : processor.runtime->getNodeTable())
        if (auto node = std::dynamic_pointer_cast<ConvolutionNode> (entry.node))
        {
            if (node->isPending())
                return -1;
            const auto built = node->getLoader().getNumEnginesBuilt();
            fewest = fewest < 0 ? built : std::min (fewest, built);
        }
    return fewest;
}

// Silent blocks with the timer's housekeeping until more engines than before are built and faded
// in, and done holds.
bool settle (CorvanePluginProcessor& processor, int& engines, const std::function<bool()>& done)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        processor.timerCallback();
        const auto built = enginesBuilt (processor);
        if (built > engines && done())
        {
            engines = built;
            return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

// RMS of the left output over the second half of the signal.
double level (CorvanePluginProcessor& processor, const std::vector<float>& signal)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, blockSize);
    double sum = 0;
    size_t counted = 0;
    for (size_t start = 0; start + blockSize <= signal.size(); start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal.data() + start, blockSize);
        processor.processBlock (buffer, midi);
        if (start < signal.size() / 2)
            continue;
        for (int i = 0; i < blockSize; ++i)
            sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        counted += blockSize;
    }
    return std::sqrt (sum / (double) counted);
}
} // namespace

TEST (ImpulseResponseSwitch, TheResponseLeftBehindIsFreedAndComesBackWhenNamedAgain)
{
    initialiseJuceOnce();
    TemporaryPluginFolders folders;
    ASSERT_TRUE (repositoryDist().copyDirectoryTo (folders.resourcesFolder));

    // The node brings every response to unit energy. A passes the input as it is; B, two equal
    // taps 24 samples apart, cancels a sine of 1 kHz and passes white noise at the same level.
    constexpr int tapDistance = 24;
    const std::string a = "Impulse Responses/User/A.impulse", b = "Impulse Responses/User/B.impulse";
    for (const auto& [stored, taps] : { std::pair { a, 1 }, std::pair { b, 2 } })
    {
        juce::AudioBuffer<float> samples (1, taps == 1 ? 1 : tapDistance + 1);
        samples.clear();
        samples.setSample (0, 0, 1.0f);
        if (taps == 2)
            samples.setSample (0, tapDistance, 1.0f);
        const auto file = folders.dataFolder.getChildFile (stored);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (FileIO::save (file.getFullPathName().toStdString(), R"({"sampleRate":48000})", samples));
    }

    std::mt19937 random (5);
    std::normal_distribution<float> gaussian;
    const struct
    {
        const char* name;
        std::function<float (size_t)> sample;
        double levelOfB, tolerance; // against A's
    } signals[] = {
        { "sine", [] (size_t n) { return 0.3f * std::sin (juce::MathConstants<float>::pi / tapDistance * (float) n); }, 0.0, 0.02 },
        { "noise", [&] (size_t) { return 0.1f * gaussian (random); }, 1.0, 0.1 },
    };

    for (const auto& s : signals)
    {
        std::vector<float> signal (blockSize * 40);
        for (size_t n = 0; n < signal.size(); ++n)
            signal[n] = s.sample (n);

        CorvanePluginProcessor processor;
        processor.prepareToPlay (48000.0, blockSize);
        processor.stopTimer();
        ASSERT_TRUE (processor.initialised.load());
        int engines = 0;
        auto published = [&] (const std::string& path) { return processor.existsInVFS (path); };

        processor.applyStateUpdate (R"({"nodes":[{"type":"convA","id":"convA"}],"convAIr":")" + a
                                    + R"(","convAEnabled":true,"limiterEnabled":false,"mix":100,"convAMix":100})");
        ASSERT_TRUE (settle (processor, engines, [] { return true; })) << s.name;
        const auto withA = level (processor, signal);
        EXPECT_GT (withA, 0.05) << s.name << ": A is not heard";

        processor.applyStateUpdateDeltaOnly (R"({"convAIr":")" + b + "\"}");
        EXPECT_TRUE (settle (processor, engines, [&] { return ! published (a); })) << s.name << ": A's samples were never freed";
        EXPECT_TRUE (published (b)) << s.name;
        EXPECT_NEAR (level (processor, signal), s.levelOfB * withA, s.tolerance * withA) << s.name << ": B does not play";

        processor.applyStateUpdateDeltaOnly (R"({"convAIr":")" + a + "\"}");
        EXPECT_TRUE (settle (processor, engines, [&] { return ! published (b); })) << s.name;
        EXPECT_TRUE (published (a)) << s.name;
        EXPECT_NEAR (level (processor, signal), withA, 0.02 * withA) << s.name << ": A is not heard again";
        processor.releaseResources();
    }
}
