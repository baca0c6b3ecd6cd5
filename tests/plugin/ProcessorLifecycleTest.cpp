// Construction, fixed answers, bus layouts, preparation and reset of the processor.
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>

using namespace vorn::test;

namespace
{
// Each test gets its own folders, because GoogleTest builds a new fixture for every test. The
// folders member sets the data folder variable and the resources override in its constructor, so
// both are in place before a test body makes a processor. Processors are locals of the test bodies
// and die before the folders are deleted.
class ProcessorLifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The processor starts a timer while it is being constructed, so the message manager has
        // to exist first.
        initialiseJuceOnce();
        // The manifest must be on disk before construction. It holds one parameter, gain, from 0
        // to 10 with default 7, and later checks count on exactly that one.
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
    }

    TemporaryPluginFolders folders;
};
} // namespace

TEST_F (ProcessorLifecycle, FixedAnswers)
{
    CorvanePluginProcessor processor;
    EXPECT_EQ (processor.getName(), "VORN Drisk");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    // There is one program, so index 3 is out of range. Both setters must accept the call and
    // leave the answers below unchanged.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "x");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
}

TEST_F (ProcessorLifecycle, ConstructionMakesTheDataFoldersAndStartsNothing)
{
    CorvanePluginProcessor processor;

    EXPECT_EQ (processor.basePath, folders.dataFolder.getFullPathName().toStdString());
    // The fixture creates only the root and the resources folder, so any directory found here was
    // made by the constructor.
    for (const char* path : { "Settings", "Presets/User", "Presets/Corvane", "Impulse Responses/User",
                              "Impulse Responses/User/Imported", "Impulse Responses/Corvane", "LFOs/User", "LFOs/Corvane",
                              "Node Presets/Filter/User", "Node Presets/Filter/Corvane", "Node Presets/Grains/User",
                              "Node Presets/Grains/Corvane", "Node Presets/Time/User", "Node Presets/Time/Corvane",
                              "Node Presets/Volt/User", "Node Presets/Volt/Corvane", "Node Presets/Drisk/User",
                              "Node Presets/Drisk/Corvane" })
        EXPECT_TRUE (folders.dataFolder.getChildFile (path).isDirectory()) << path;
    EXPECT_FALSE (folders.dataFolder.getChildFile ("Shader Presets").exists());

    EXPECT_EQ (processor.settingsFilePath, folders.dataFolder.getChildFile ("Settings/Drisk_settings.txt").getFullPathName().toStdString());
    EXPECT_EQ (processor.visualSettingsPath, folders.dataFolder.getChildFile ("visualSettings.txt").getFullPathName().toStdString());

    // Construction leaves the audio side unbuilt; the runtime appears only with prepareToPlay.
    EXPECT_FALSE (processor.initialised.load());
    EXPECT_EQ (processor.runtime, nullptr);
    EXPECT_TRUE (processor.isTimerRunning()) << "parameter changes reach the state from construction on";
    EXPECT_EQ (processor.latestVersion, "2.0.24");
    ASSERT_NE (processor.transportInfo, nullptr);
    EXPECT_EQ (processor.transportInfo->bpm, 0.0);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST_F (ProcessorLifecycle, BaseFolderTakenByAFileStillConstructs)
{
    // Nothing exists at this path yet, so the text file takes the data folder's own name and no
    // subfolder can be made beneath it. The manifest lies in the separate resources folder, which
    // is why the parameter and its state entry are still expected.
    folders.dataFolder.replaceWithText ("not a folder");
    CorvanePluginProcessor processor;
    EXPECT_TRUE (folders.dataFolder.existsAsFile());
    EXPECT_EQ (processor.getParameters().size(), 1);
    EXPECT_TRUE (processor.copyStateDocument().contains ("gain"));
}

TEST_F (ProcessorLifecycle, BusLayouts)
{
    CorvanePluginProcessor processor;
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto none = juce::AudioChannelSet::disabled();

    struct Case
    {
        // An empty list means no bus at all, while a list holding the disabled set means a bus
        // that is switched off. Both are tested, and both are refused.
        std::vector<juce::AudioChannelSet> inputs, outputs;
        bool accepted;
    };
    // Mono or stereo may go to stereo, and mono to mono. Stereo to mono is refused, as are a
    // disabled or absent main input, a disabled main output and a 5.1 input.
    const Case cases[] = {
        { { stereo }, { stereo }, true },
        { { mono }, { mono }, true },
        { { mono }, { stereo }, true },
        { { stereo }, { mono }, false },
        { { none }, { stereo }, false },
        { {}, { stereo }, false },
        { { stereo }, { none }, false },
        { { juce::AudioChannelSet::create5point1() }, { stereo }, false },
        { { stereo, stereo }, { stereo }, true }, // a further input bus: judged by the main buses
        { { mono, mono }, { stereo }, true },
        { { stereo, mono }, { mono }, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // For the row without input buses this adds nothing, and the layout's main input set then
        // reads as disabled.
        layout.inputBuses.addArray (c.inputs.data(), (int) c.inputs.size());
        layout.outputBuses.addArray (c.outputs.data(), (int) c.outputs.size());
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << layout.getMainInputChannelSet().getDescription() << " -> " << layout.getMainOutputChannelSet().getDescription();
    }
}

TEST_F (ProcessorLifecycle, PrepareBuildsOnceAndRebuildsOnChange)
{
    CorvanePluginProcessor processor;
    processor.reset(); // before any runtime: nothing to do

    processor.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (processor.isTimerRunning());
    // These two stop the test on failure, since the lines below dereference the runtime.
    ASSERT_TRUE (processor.initialised.load());
    ASSERT_NE (processor.runtime, nullptr);
    EXPECT_EQ (processor.inputScratchBuffer.getNumChannels(), 4);
    EXPECT_EQ (processor.inputScratchBuffer.getNumSamples(), 256);
    EXPECT_EQ (processor.outputScratchBuffer.getNumChannels(), 2);
    EXPECT_EQ (processor.outputScratchBuffer.getNumSamples(), 256);
    EXPECT_EQ (processor.runtime->getSampleRate(), 48000.0);

    // The addresses of the runtime and of the first scratch channel are kept to tell reuse from
    // rebuilding in the calls that follow.
    const auto* firstRuntime = processor.runtime.get();
    const auto* firstBuffer = processor.inputScratchBuffer.getReadPointer (0);

    // With the same rate and block size the call must keep both the runtime and the buffer memory.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.runtime.get(), firstRuntime);
    EXPECT_EQ (processor.inputScratchBuffer.getReadPointer (0), firstBuffer);

    processor.prepareToPlay (48000.0, 512);
    EXPECT_NE (processor.runtime.get(), firstRuntime);
    EXPECT_EQ (processor.runtime->getBlockSize(), 512);
    EXPECT_EQ (processor.inputScratchBuffer.getNumSamples(), 512);
    EXPECT_EQ (processor.outputScratchBuffer.getNumSamples(), 512);

    const auto* secondRuntime = processor.runtime.get();
    // Only the rate changes here, as only the block size did before, so each value is shown to
    // trigger a rebuild by itself.
    processor.prepareToPlay (96000.0, 512);
    EXPECT_NE (processor.runtime.get(), secondRuntime);
    EXPECT_EQ (processor.runtime->getSampleRate(), 96000.0);
    EXPECT_EQ (processor.lastSampleRate, 96000.0);
    EXPECT_EQ (processor.lastBlockSize, 512);

    // Releasing keeps the runtime and the timer, so parameter changes go on reaching the state
    // while the host is stopped.
    processor.releaseResources();
    EXPECT_NE (processor.runtime, nullptr);
    EXPECT_TRUE (processor.isTimerRunning());
}

TEST_F (ProcessorLifecycle, ResetKeepsTheGraph)
{
    CorvanePluginProcessor processor;
    processor.prepareToPlay (44100.0, 64);
    // The batch names two nodes, 1 as "root" and 2 as "const". The table size of 2 at the end
    // shows that both outlive the reset.
    ASSERT_EQ (applyBatch (processor, R"([[0, 1, "root"], [0, 2, "const"], [2, 1, 2, 0], [3, 1, "active", true], [4, [1]], [5]])"), 0);
    processor.reset();
    // The node table is read under the same shared lock that applyBatch uses; applyBatch has
    // already let go of its own when it returns.
    std::shared_lock<std::shared_mutex> lock (processor.runtimeMutex);
    EXPECT_EQ (processor.runtime->getNodeTable().size(), 2u);
}

TEST_F (ProcessorLifecycle, ZeroBlockSizeStaysSilentAndRetries)
{
    CorvanePluginProcessor processor;
    // A block size of zero must leave the processor unprepared rather than build a runtime for
    // empty blocks.
    processor.prepareToPlay (48000.0, 0);
    EXPECT_FALSE (processor.initialised.load());
    EXPECT_EQ (processor.runtime, nullptr);

    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    // One non-zero sample is enough to tell silence from pass-through: without a runtime,
    // processBlock has to overwrite the 1.0 with 0.
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);

    // The failed attempt must not count as done, so a usable block size afterwards builds the
    // runtime.
    processor.prepareToPlay (48000.0, 16);
    EXPECT_TRUE (processor.initialised.load());
}

// What a killed host or a hostile folder leaves in the data folder never stops the plug-in.
TEST_F (ProcessorLifecycle, StartsPastSpecialFilesAndRemovesInterruptedSaves)
{
    const auto user = folders.dataFolder.getChildFile ("Presets/User");
    // No processor has run yet, so the test makes the preset folder itself.
    ASSERT_TRUE (user.createDirectory().wasOk());
    const auto fifo = user.getChildFile ("Pipe.preset").getFullPathName().toStdString();
    // Opening a FIFO for reading normally blocks until a writer appears, so a preset scan that
    // simply opened each entry would hang the constructor.
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
    const auto loop = user.getChildFile ("Loop.preset").getFullPathName().toStdString();
    const auto other = user.getChildFile ("Other.preset").getFullPathName().toStdString();
    // Loop.preset points to Other.preset and the next link points back, so following either never
    // reaches a file.
    std::filesystem::create_symlink (other, loop);
    std::filesystem::create_symlink (loop, other);
    const auto victim = user.getChildFile ("Victim.preset");
    ASSERT_TRUE (FileIO::save (victim.getFullPathName().toStdString(), R"({"name":"Victim"})", std::string (R"({"gain":3})")));
    // A half-written temporary file beside an intact preset: the first must be removed, and the
    // second must keep its content.
    const auto leftOver = user.getChildFile (".Victim.preset.999999999-0.tmp");
    ASSERT_TRUE (leftOver.replaceWithText ("half a preset"));

    // Capturing redirects the stderr of the whole process, so it also catches what the constructor
    // prints on the other thread. It has to begin before that thread starts.
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    // Construction runs on its own thread so that a hang shows up as a timeout after one second
    // instead of stopping the whole test run.
    auto made = std::async (std::launch::async, [] { return std::make_unique<CorvanePluginProcessor>(); });
    const bool started = made.wait_for (std::chrono::seconds (1)) == std::future_status::ready;
    if (! started)
        std::ofstream (fifo).put ('x'); // lets a scan blocked on the FIFO go on
    // This waits for the constructor to finish, so the captured log is complete when it is read on
    // the next line.
    auto processor = made.get();
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE (started) << std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() << " s";

    // The full path is part of the expected text, which ties each reason to its own file.
    EXPECT_NE (log.find (fifo + "\" was skipped: it is not a regular file"), std::string::npos) << log;
    EXPECT_NE (log.find (loop + "\" was skipped: its symbolic links form a loop"), std::string::npos) << log;
    EXPECT_FALSE (leftOver.exists());
    std::string metadata, data;
    ASSERT_TRUE (FileIO::load (victim.getFullPathName().toStdString(), metadata, data));
    EXPECT_EQ (data, R"({"gain":3})");
}
