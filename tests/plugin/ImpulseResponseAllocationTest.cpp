// An impulse response named in the state is published, taken by the shipped script's convolution
// stage and faded in while blocks render on another thread: that thread allocates and frees nothing.
#include "ProcessorTestSupport.h"

#include "convolution/ConvolutionNode.h"
#include "state/FileIO.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

using namespace vorn::test;

namespace
{
// Finds the repository root two levels above the fixtures folder if the variable is set. Otherwise
// it goes up from this source file: plugin, tests, root.
juce::File repositoryDist()
{
    const char* fixtures = std::getenv ("VORN_TEST_FIXTURES");
    auto root = fixtures != nullptr ? std::filesystem::path (fixtures).parent_path().parent_path()
                                    : std::filesystem::path (__FILE__).parent_path().parent_path().parent_path();
    return juce::File ((root / "dist").string());
}

// Collects the convolution nodes under a shared lock on the runtime. The shared pointers keep the
// nodes alive after the lock is released, even if the graph is replaced in the meantime.
std::vector<std::shared_ptr<ConvolutionNode>> convolutionNodes (CorvanePluginProcessor& processor)
{
    std::vector<std::shared_ptr<ConvolutionNode>> nodes;
    std::shared_lock<std::shared_mutex> lock (processor.runtimeMutex);
    for (const auto& [id, entry] : processor.runtime->getNodeTable())
        if (auto node = std::dynamic_pointer_cast<ConvolutionNode> (entry.node))
            nodes.push_back (node);
    return nodes;
}
} // namespace

TEST (ImpulseResponseHandOver, PublishingAndPickingUpAllocatesNothingOnTheAudioThread)
{
    initialiseJuceOnce();
    TemporaryPluginFolders folders;
    ASSERT_TRUE (repositoryDist().copyDirectoryTo (folders.resourcesFolder));

    const std::string stored = "Impulse Responses/User/Hall.impulse";
    // Half a second of stereo at 48 kHz, with a different frequency in each channel.
    juce::AudioBuffer<float> hall (2, 24000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < hall.getNumSamples(); ++i)
            hall.setSample (c, i, std::exp (-i / 4000.0f) * std::sin (0.37f * (float) (i * (c + 1))));
    const auto file = folders.dataFolder.getChildFile (stored);
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (FileIO::save (file.getFullPathName().toStdString(), R"({"sampleRate":48000})", hall));

    CorvanePluginProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // The test calls timerCallback itself further down, so the timer's work happens at known
    // points.
    processor.stopTimer();
    ASSERT_TRUE (processor.initialised.load());

    std::atomic<bool> stop { false };
    std::atomic<size_t> audioThreadTotal { 0 };
    std::atomic<int> blocks { 0 };
    // Plays the audio thread. Until the join below the test must not return early, because
    // destroying a joinable std::thread ends the program; that is why just EXPECT is used in
    // between.
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 256);
        processor.processBlock (buffer, midi); // the first block takes the graph as it is
        // Created after the first block, so allocations made while that block renders are not
        // counted.
        ScopedAllocationCounter counter;
        for (int block = 0; ! stop.load(); ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, 0.25f * std::sin (0.01f * (float) (block * 256 + i)));
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
            // A block of 256 samples lasts about 5.3 ms at 48 kHz. With this pause blocks come
            // faster than in real time, yet the other threads get to run.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        audioThreadTotal = counter.total();
    });

    // Changes the state from this thread while the other one is rendering; this is the hand-over
    // being measured.
    processor.applyStateUpdate (R"({"nodes":[{"type":"convA"}],"convAIr":")" + stored + "\"}");
    EXPECT_TRUE (processor.existsInVFS (stored));

    // until both channels' engines are built and faded in, with the timer's housekeeping
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    bool fadedIn = false;
    while (! fadedIn && std::chrono::steady_clock::now() < deadline)
    {
        processor.timerCallback();
        auto nodes = convolutionNodes (processor);
        // Two nodes are expected, one per channel. Starting from the count keeps an empty or
        // half-built graph from passing as faded in.
        fadedIn = nodes.size() >= 2;
        for (const auto& node : nodes)
            fadedIn = fadedIn && node->getLoader().getNumEnginesBuilt() > 0 && ! node->isPending();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    const int blocksAtFade = blocks.load();
    // Renders 50 more blocks, so that work done by the audio thread after the fade is counted as
    // well.
    while (blocks.load() < blocksAtFade + 50)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    stop = true;
    // The total is stored as the thread ends, so it may be read only after the join.
    audio.join();

    EXPECT_TRUE (fadedIn) << "the convolution stage never took the response";
    EXPECT_EQ (audioThreadTotal.load(), 0u);
}
