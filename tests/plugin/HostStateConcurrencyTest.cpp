// Host state restores against the processor on host threads while the message thread runs the
// script and audio renders (run under ThreadSanitizer too).
#include "ProcessorTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

using namespace vorn::test;

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int alternatingRestores = 60;

// Two restores that move host parameters and members only the script reads; no chorus modulation,
// so that processors with the same state render the same sound whatever came before.
const std::string restoreA = R"({"mix":10,"chorusMix":100,"chorusDepth":0,"chorusModulation":0,"chorusLength":5,"chorusAmount":0,"chorusSpread":0})";
const std::string restoreB = R"({"mix":90,"chorusMix":100,"chorusDepth":0,"chorusModulation":0,"chorusLength":90,"chorusAmount":100,"chorusSpread":100})";

juce::File repositoryDist()
{
    const char* fixtures = std::getenv ("VORN_TEST_FIXTURES");
    auto root = fixtures != nullptr ? std::filesystem::path (fixtures).parent_path().parent_path()
                                    : std::filesystem::path (__FILE__).parent_path().parent_path().parent_path();
    return juce::File ((root / "dist").string());
}

// Serves the message thread (this one) until done() or the time is up.
template <typename Done>
void serveMessagesUntil (Done done, int milliseconds = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void serveMessagesFor (int milliseconds)
{
    serveMessagesUntil ([] { return false; }, milliseconds);
}

void restore (CorvanePluginProcessor& processor, const std::string& blob)
{
    processor.setStateInformation (blob.data(), (int) blob.size());
}

std::string saved (CorvanePluginProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block.toString().toStdString();
}

// Alternates the restores on the calling thread, starting with `first`; each one is what the
// processor saves at once.
void alternate (CorvanePluginProcessor& processor, const std::string& first, const std::string& second, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const auto& next = i % 2 == 0 ? first : second;
        restore (processor, next);
        const auto mix = next.substr (1, next.find (',') - 1);
        EXPECT_NE (saved (processor).find (mix), std::string::npos) << "restore " << i << ": " << mix;
    }
}

// A sine that continues from block to block.
struct Sine
{
    double phase = 0.0;
    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.13)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, 0.5f * (float) std::sin (phase * (1.0 + 0.5 * ch)));
    }
};

// Blocks on a thread of their own until stopped.
class AudioThread
{
public:
    explicit AudioThread (std::vector<CorvanePluginProcessor*> p) : processors (std::move (p)), thread ([this] { run(); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        Sine sine;
        while (running)
            for (auto* p : processors)
            {
                sine.fill (buffer);
                p->processBlock (buffer, midi);
            }
    }

    std::vector<CorvanePluginProcessor*> processors;
    std::atomic<bool> running { true };
    std::thread thread;
};

class HostStateConcurrency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        ASSERT_TRUE (repositoryDist().copyDirectoryTo (folders.resourcesFolder));
    }

    std::unique_ptr<CorvanePluginProcessor> prepared()
    {
        auto processor = std::make_unique<CorvanePluginProcessor>();
        processor->prepareToPlay (sampleRate, blockSize);
        EXPECT_TRUE (processor->initialised.load());
        return processor;
    }

    // A processor restored on the message thread.
    std::unique_ptr<CorvanePluginProcessor> reference (const std::string& blob)
    {
        auto processor = prepared();
        restore (*processor, blob);
        return processor;
    }

    // The restored processor sounds like the reference of its last restore, not like the other
    // one: the same sine through all three for a second, then the RMS of the differences over a
    // quarter of a second. (Its history still shows a little: the chorus network's level follower
    // releases over seconds.)
    void expectSoundsLike (CorvanePluginProcessor& restored, const std::string& last, const std::string& other)
    {
        auto same = reference (last);
        auto different = reference (other);
        CorvanePluginProcessor* all[] = { same.get(), &restored, different.get() };
        Sine sines[3];
        double energy[3] = {};
        juce::AudioBuffer<float> out[3];
        juce::MidiBuffer midi;
        const int settle = (int) sampleRate / blockSize, measure = settle / 4;
        for (int block = 0; block < settle + measure; ++block)
        {
            for (int k = 0; k < 3; ++k)
            {
                out[k].setSize (2, blockSize);
                sines[k].fill (out[k]);
                all[k]->processBlock (out[k], midi);
            }
            if (block >= settle)
                for (int k = 1; k < 3; ++k)
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const double d = out[k].getSample (ch, i) - out[0].getSample (ch, i);
                            energy[k] += d * d;
                        }
        }
        const double offReference = std::sqrt (energy[1]), apart = std::sqrt (energy[2]);
        EXPECT_GT (apart, 1.0) << "the two restores must sound apart";
        EXPECT_LT (offReference, 0.15 * apart);
    }

    TemporaryPluginFolders folders;
};
} // namespace

TEST_F (HostStateConcurrency, AlternatingRestoresFromAHostThreadWhileAudioRenders)
{
    auto processor = prepared();
    AudioThread audio ({ processor.get() });
    std::atomic<bool> done { false };
    std::thread host ([&] {
        alternate (*processor, restoreA, restoreB, alternatingRestores);
        done = true;
    });
    serveMessagesUntil ([&] { return done.load(); });
    host.join();
    serveMessagesFor (100);
    audio.stop();

    expectSoundsLike (*processor, restoreB, restoreA);
}

TEST_F (HostStateConcurrency, TwoProcessorsRestoredSideBySide)
{
    auto first = prepared();
    auto second = prepared();
    AudioThread audio ({ first.get(), second.get() });
    std::atomic<int> done { 0 };
    std::thread hostA ([&] {
        alternate (*first, restoreA, restoreB, alternatingRestores);
        ++done;
    });
    std::thread hostB ([&] {
        alternate (*second, restoreB, restoreA, alternatingRestores);
        ++done;
    });
    serveMessagesUntil ([&] { return done.load() == 2; });
    hostA.join();
    hostB.join();
    serveMessagesFor (100);
    audio.stop();

    {
        SCOPED_TRACE ("first");
        expectSoundsLike (*first, restoreB, restoreA);
    }
    {
        SCOPED_TRACE ("second");
        expectSoundsLike (*second, restoreA, restoreB);
    }
}

TEST_F (HostStateConcurrency, RestoresWhileAnotherThreadPreparesTheProcessor)
{
    CorvanePluginProcessor processor;
    std::atomic<bool> preparing { true };
    std::atomic<bool> restoring { true };

    // Every preparation with a new block size initialises the script again, on this thread.
    std::thread engine ([&] {
        for (int i = 0; i < 8; ++i)
            processor.prepareToPlay (sampleRate, i % 2 == 0 ? blockSize / 2 : blockSize);
        preparing = false;
    });
    std::thread host ([&] {
        int restores = 0;
        while (preparing || restores % 2 == 1)
            restore (processor, restores++ % 2 == 0 ? restoreA : restoreB);
        restoring = false;
    });
    serveMessagesUntil ([&] { return ! preparing && ! restoring; });
    engine.join();
    host.join();
    serveMessagesFor (100);

    expectSoundsLike (processor, restoreB, restoreA);
}
