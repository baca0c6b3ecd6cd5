// The audio callback: input and output mapping, transport, long blocks, bypass, denormals and
// the real-time rules, driven on the processor with graphs applied straight to its runtime.
#include "ProcessorTestSupport.h"

#include <xmmintrin.h>

#include <array>
#include <cmath>
#include <limits>

#include "support/AllocationCounter.h"

using namespace vorn::test;

namespace
{
// Reads the block context on the audio thread: whether denormals reached the arithmetic, and the
// transport each render call saw.
struct ProbeLog
{
    // Counts every render call, while the arrays below keep only the first 64. The log is global
    // because the runtime builds the probe nodes itself and a test holds no instance. It outlives
    // each test, so a test sets the count back to zero before the block it measures; otherwise its
    // entries would not start at index 0.
    std::atomic<int> calls { 0 };
    std::atomic<bool> sawDenormal { false };
    std::array<int64_t, 64> timeInSamples {};
    std::array<size_t, 64> numSamples {};
};
ProbeLog probeLog;

// Renders silence and reports through the global log, so it can stand in any graph without
// changing what is heard.
class ProbeNode : public elem::GraphNode<float>
{
public:
    using elem::GraphNode<float>::GraphNode;

    void process (elem::BlockContext<float> const& context) override
    {
        // The value lies below the smallest normal float, about 1.18e-38. Both variables are
        // volatile so that the multiplication happens at run time under the current processor
        // setting. Folded at compile time, it would say nothing about the audio thread.
        volatile float tiny = 1.0e-39f; // a denormal
        volatile float product = tiny * 1.0f;
        if (product != 0.0f)
            probeLog.sawDenormal = true;

        // The value before the increment is this call's own slot: the first call writes index 0
        // and the 64th index 63. Later calls are counted but not recorded, which keeps the arrays
        // within bounds.
        const int call = probeLog.calls.fetch_add (1);
        if (call < 64)
        {
            // The cast is unchecked, so the probe works only in a runtime that is handed a
            // HostTransportInfo as user data. The position is copied at once, because each piece
            // of a long block must keep its own value.
            probeLog.timeInSamples[(size_t) call] = static_cast<HostTransportInfo*> (context.userData)->timeInSamples;
            probeLog.numSamples[(size_t) call] = context.numSamples;
        }
        std::fill_n (context.outputData[0], context.numSamples, 0.0f);
    }
};

// A root at the given output channel, sounding at once, reading the node made by childType.
std::string rootReading (int rootId, int channel, const std::string& childType, const std::string& childProperty,
                         double childValue)
{
    // Each root takes two ids, its own and the next one for its child: root 1 reads node 2. The
    // instructions below must keep their order, since a node has to exist before a property or an
    // edge names it.
    const auto id = std::to_string (rootId), child = std::to_string (rootId + 1);
    return "[0, " + id + ", \"root\"], [3, " + id + ", \"channel\", " + std::to_string (channel) + "], [3, " + id
         + ", \"fadeInMs\", 0], [0, " + child + ", \"" + childType + "\"], [3, " + child + ", \"" + childProperty
         + "\", " + juce::String (childValue).toStdString() + "], [2, " + id + ", " + child + ", 0], [3, " + id
         + ", \"active\", true]";
}

// Two roots (ids firstId and firstId + 2) at output channels 0 and 1.
std::string twoRootGraph (const std::string& type, const std::string& property, double left, double right, int firstId = 1)
{
    // The step of two leaves room for the first root's child. With firstId 1 the graph uses ids 1
    // to 4, with the roots at 1 and 3. A second graph in the same runtime needs another firstId to
    // get nodes of its own.
    const auto second = firstId + 2;
    return "[" + rootReading (firstId, 0, type, property, left) + ", " + rootReading (second, 1, type, property, right)
         + ", [4, [" + std::to_string (firstId) + ", " + std::to_string (second) + "]], [5]]";
}

// Fills the buffer with a repeatable pattern between -scale and +scale. Sample 0 of channel 0
// gives 0 - 48, so -1.0 times the scale; sample 0 of channel 1 gives 13 - 48, so -35/48 of it. The
// channels differ, which exposes swapped ones, and the pattern repeats only after 97 samples, so a
// piece of 64 written at the wrong offset shows up too.
void fillRamp (juce::AudioBuffer<float>& buffer, float scale)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, scale * (float) ((i * 7 + ch * 13) % 97 - 48) / 48.0f);
}

// Asks for exactly one input and one output bus. The result tells whether the processor accepted
// the layout, and callers assert it, since the rest of their test would otherwise run on the
// former layout.
bool setLayout (juce::AudioProcessor& processor, juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return processor.setBusesLayout (layout);
}

// Writes its "level" to its output (or NaN while "notANumber" is true); counts its resets.
class RunawayNode : public elem::GraphNode<float>
{
public:
    using elem::GraphNode<float>::GraphNode;

    // Values of the wrong type leave the members as they are. In either case the property goes on
    // to the base class, whose result is returned.
    int setProperty (std::string const& key, elem::js::Value const& value) override
    {
        if (key == "level" && value.isNumber())
            level = (float) value.getNumber();
        if (key == "notANumber" && value.isBool())
            notANumber = value.getBool();
        return elem::GraphNode<float>::setProperty (key, value);
    }

    void process (elem::BlockContext<float> const& context) override
    {
        // The level is kept while NaN is written, so switching notANumber off brings the earlier
        // level back without setting it again.
        const float out = notANumber ? std::numeric_limits<float>::quiet_NaN() : level.load();
        std::fill_n (context.outputData[0], context.numSamples, out);
    }

    // Only counts. The level and the NaN switch survive a reset, so a runaway node goes on running
    // away until a batch changes it.
    void reset() override { ++resets; }

    // Atomic because properties are set from outside the render call while process reads them.
    std::atomic<float> level { 0.0f };
    std::atomic<bool> notANumber { false };
    // Shared by all instances, so a graph with two of these nodes can add more than one per reset.
    // It also keeps its value between tests and has to be zeroed before use.
    inline static std::atomic<int> resets { 0 };
};

// Keeps the lines logged while it is JUCE's current logger.
class LogCapture : public juce::Logger
{
public:
    // JUCE keeps a plain pointer and does not own the logger. The destructor must therefore take
    // it away again, or later messages would go to a destroyed object.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.push_back (message.toStdString()); }
    std::vector<std::string> lines;
};

// The processor is declared after the folders, so it is destroyed first, while the temporary
// folders still exist.
class AudioCallback : public ::testing::Test
{
protected:
    // The manifest is written before the processor is constructed, so it is already in place then.
    // The processor is left unprepared, because the tests choose their own layout and block size.
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
        processor = std::make_unique<CorvanePluginProcessor>();
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        processor->processBlock (buffer, midi);
    }

    TemporaryPluginFolders folders;
    std::unique_ptr<CorvanePluginProcessor> processor;
    juce::MidiBuffer midi;
};
} // namespace

TEST_F (AudioCallback, SilentBeforeInitialisationInBothCallbacks)
{
    // There is no prepareToPlay in this test. The buffer starts as a ramp, so silence has to be
    // written by the callback, and it is filled again before the bypass call because the first
    // call has already cleared it.
    juce::AudioBuffer<float> buffer (2, 32);
    fillRamp (buffer, 1.0f);
    process (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 32), 0.0f);

    fillRamp (buffer, 1.0f);
    processor->processBlockBypassed (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 32), 0.0f);
}

TEST_F (AudioCallback, StereoPassesThroughUntilTheFirstGraph)
{
    // Prepared but without a graph, which is the difference from the test above: the input now has
    // to come out bit for bit.
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64), original (2, 64);
    fillRamp (buffer, 0.8f);
    original.makeCopyOf (buffer);
    process (buffer);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}

TEST_F (AudioCallback, MonoInputFeedsBothRuntimeInputsAndTheSidePairIsSilent)
{
    ASSERT_TRUE (setLayout (*processor, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
    processor->prepareToPlay (48000.0, 64);
    // left output: runtime input 1; right output: runtime input 2
    ASSERT_EQ (applyBatch (*processor, twoRootGraph ("in", "channel", 1, 2)), 0);

    // The buffer has two channels because the output is stereo, although only channel 0 carries
    // input.
    juce::AudioBuffer<float> buffer (2, 64);
    for (int block = 0; block < 2; ++block)
    {
        fillRamp (buffer, 0.5f);
        // With channel 1 cleared, a ramp at the left output can only come from the mono input in
        // channel 0, copied to the second runtime input.
        buffer.clear (1, 0, 64);
        process (buffer);
    }
    juce::AudioBuffer<float> expected (2, 64);
    fillRamp (expected, 0.5f);
    for (int i = 1; i < 64; ++i)
    {
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), expected.getSample (0, i)) << i;
        ASSERT_EQ (buffer.getSample (1, i), 0.0f) << i;
    }
}

TEST_F (AudioCallback, MonoOutputIsHalfTheSumOfTheRenderedPair)
{
    ASSERT_TRUE (setLayout (*processor, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
    processor->prepareToPlay (48000.0, 64);
    // The unequal levels tell the right formula from its neighbours: half of 1.0 + 0.0 is 0.5,
    // while a plain sum or the left channel alone would give 1.0 and the right channel alone 0.0.
    ASSERT_EQ (applyBatch (*processor, twoRootGraph ("const", "value", 1.0, 0.0)), 0);

    juce::AudioBuffer<float> buffer (1, 64);
    for (int block = 0; block < 2; ++block)
    {
        fillRamp (buffer, 1.0f);
        process (buffer);
    }
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.5f) << i;
}

TEST_F (AudioCallback, MonoOutputIsSilentWhileTheRuntimeWritesNothing)
{
    ASSERT_TRUE (setLayout (*processor, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
    processor->prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (1, 64);
    fillRamp (buffer, 1.0f);
    process (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 64), 0.0f) << "before the first graph";

    // Half of 1.0 + 1.0 is 1.0, so the old runtime leaves a loud last block behind. That makes a
    // stale copy visible after the second prepareToPlay.
    ASSERT_EQ (applyBatch (*processor, twoRootGraph ("const", "value", 1.0, 1.0)), 0);
    process (buffer);
    process (buffer);
    EXPECT_EQ (buffer.getSample (0, 63), 1.0f);

    // A new runtime has no graph yet: its blocks must not repeat the old runtime's last one.
    processor->prepareToPlay (48000.0, 128);
    // The buffer matches the new block size and is filled with a ramp, so neither the host's input
    // nor the old rendered pair may show through.
    juce::AudioBuffer<float> longer (1, 128);
    fillRamp (longer, 1.0f);
    process (longer);
    EXPECT_EQ (longer.getMagnitude (0, 0, 128), 0.0f) << "after re-initialisation";
}

TEST_F (AudioCallback, TransportFromTheHostAndItsDefaults)
{
    processor->prepareToPlay (48000.0, 32);
    TestPlayHead playHead;
    processor->setPlayHead (&playHead);

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (90.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    info.setIsPlaying (true);
    info.setPpqPosition (3.5);
    info.setTimeInSamples (4800);
    playHead.position = info;

    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    process (buffer);

    // A reference, not a copy: the checks after each later block read what that block wrote. This
    // holds as long as the processor is not prepared again in between.
    const auto& t = *processor->transportInfo;
    // The transport points at the host's own MIDI buffer, so the address itself is compared.
    EXPECT_EQ (t.midi, &midi);
    EXPECT_EQ (t.bpm, 90.0);
    EXPECT_EQ (t.timeSigNumerator, 7);
    EXPECT_EQ (t.timeSigDenominator, 8);
    EXPECT_TRUE (t.isPlaying);
    EXPECT_EQ (t.ppqPosition, 3.5);
    EXPECT_EQ (t.timeInSamples, 4800);
    EXPECT_EQ (processor->currentBPM.load(), 90.0);

    struct Case
    {
        const char* name;
        juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    };
    // Only the playing flag is set here, so every other field has to fall back to its default by
    // itself.
    juce::AudioPlayHead::PositionInfo playingOnly;
    playingOnly.setIsPlaying (true);
    const Case cases[] = { { "no position info", {} }, { "position without tempo", playingOnly } };

    for (const auto& c : cases)
    {
        // The block before this loop left 90 bpm and 7/8 in the struct, so the defaults must be
        // written anew and not merely be initial values.
        playHead.position = c.position;
        process (buffer);
        EXPECT_EQ (t.bpm, 120.0) << c.name;
        EXPECT_EQ (t.timeSigNumerator, 4) << c.name;
        EXPECT_EQ (t.timeSigDenominator, 4) << c.name;
        // The only case with a position is also the one that is playing, so hasValue serves as the
        // expected flag.
        EXPECT_EQ (t.isPlaying, c.position.hasValue()) << c.name;
        EXPECT_EQ (t.ppqPosition, 0.0) << c.name;
        EXPECT_EQ (t.timeInSamples, 0) << c.name;
        // The processor's own tempo keeps the last one the host really gave, while the transport
        // shows the default of 120.
        EXPECT_EQ (processor->currentBPM.load(), 90.0) << c.name;
    }

    // No play head at all gives the same defaults. It also detaches the local play head, which is
    // destroyed before the processor.
    processor->setPlayHead (nullptr);
    process (buffer);
    EXPECT_EQ (t.bpm, 120.0);
}

TEST_F (AudioCallback, ZeroSampleBlocksTouchNothingButTakeTheNewGraph)
{
    processor->prepareToPlay (48000.0, 32);
    ASSERT_EQ (applyBatch (*processor, twoRootGraph ("in", "channel", 0, 1)), 0);
    // Applying a batch only commits the graph; the runtime takes the new sequence at its next
    // process call. The zero-sample block below must still make that call.
    EXPECT_EQ (processor->runtime->getCurrentSequence(), nullptr);
    juce::AudioBuffer<float> empty (2, 0);
    process (empty);
    EXPECT_NE (processor->runtime->getCurrentSequence(), nullptr);
    processor->processBlockBypassed (empty, midi);

    ASSERT_TRUE (setLayout (*processor, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
    juce::AudioBuffer<float> monoEmpty (1, 0);
    process (monoEmpty);
    SUCCEED();
}

TEST_F (AudioCallback, BypassCopiesAMonoInputToBothOutputs)
{
    processor->prepareToPlay (48000.0, 32);
    juce::AudioBuffer<float> buffer (2, 32), original (2, 32);

    fillRamp (buffer, 1.0f);
    original.makeCopyOf (buffer);
    processor->processBlockBypassed (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i)) << "stereo stays untouched";

    // The layout changes without a new prepareToPlay. In bypass the right output has no input of
    // its own and must repeat the left one.
    ASSERT_TRUE (setLayout (*processor, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
    fillRamp (buffer, 1.0f);
    buffer.clear (1, 0, 32);
    processor->processBlockBypassed (buffer, midi);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
}

TEST_F (AudioCallback, LongHostBlocksAreRenderedInPreparedPieces)
{
    processor->prepareToPlay (48000.0, 64);
    ASSERT_EQ (applyBatch (*processor, twoRootGraph ("in", "channel", 0, 1)), 0);

    // This block takes the new graph, so the comparison below starts with the graph already
    // running.
    juce::AudioBuffer<float> warmUp (2, 64);
    warmUp.clear();
    process (warmUp);

    // At a prepared size of 64, 200 samples are rendered as 64 + 64 + 64 + 8. The last short piece
    // and the offsets between the pieces are what can go wrong.
    juce::AudioBuffer<float> buffer (2, 200), expected (2, 200);
    fillRamp (buffer, 0.7f);
    expected.makeCopyOf (buffer);
    process (buffer);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 200; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i)) << ch << ":" << i;

    // mono output goes through the scratch pair in the same pieces
    ASSERT_TRUE (setLayout (*processor, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
    // Starting at id 11 gives the new graph nodes 11 to 14, apart from nodes 1 to 4 of the first
    // one.
    ASSERT_EQ (applyBatch (*processor, twoRootGraph ("const", "value", 1.0, 0.0, 11)), 0);
    juce::AudioBuffer<float> mono (1, 200);
    // 50 blocks of 200 samples are 10000 samples, about 208 ms at 48 kHz. The exact 0.5 below
    // holds only once the old roots add nothing.
    for (int block = 0; block < 50; ++block) // the first graph's roots fade out
        process (mono);
    fillRamp (mono, 1.0f);
    process (mono);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ (mono.getSample (0, i), 0.5f) << i;
}

TEST_F (AudioCallback, PiecesOfALongBlockSeeTheTransportMoveOn)
{
    processor->prepareToPlay (48000.0, 64);
    {
        // The type is registered on the runtime that prepareToPlay made, so this must come after
        // it and before the batch that names "probe". The exclusive lock keeps other users of the
        // runtime out meanwhile.
        std::unique_lock<std::shared_mutex> lock (processor->runtimeMutex);
        processor->runtime->registerNodeType ("probe", [] (int32_t id, double sr, int32_t bs)
                                              { return std::make_shared<ProbeNode> (id, sr, bs); });
    }
    ASSERT_EQ (applyBatch (*processor, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [2, 1, 2, 0], [3, 1, "active", true], [4, [1]], [5]])"), 0);

    TestPlayHead playHead;
    juce::AudioPlayHead::PositionInfo info;
    info.setTimeInSamples (1000);
    playHead.position = info;
    processor->setPlayHead (&playHead);

    probeLog.calls = 0;
    // 150 samples make pieces of 64, 64 and 22. With the host at 1000, the pieces start at 1000,
    // 1064 and 1128, and the single probe is called once for each.
    juce::AudioBuffer<float> buffer (2, 150);
    buffer.clear();
    process (buffer);

    ASSERT_EQ (probeLog.calls.load(), 3);
    EXPECT_EQ (probeLog.timeInSamples[0], 1000);
    EXPECT_EQ (probeLog.timeInSamples[1], 1064);
    EXPECT_EQ (probeLog.timeInSamples[2], 1128);
    EXPECT_EQ (probeLog.numSamples[0], 64u);
    EXPECT_EQ (probeLog.numSamples[2], 22u);
    processor->setPlayHead (nullptr);
}

TEST_F (AudioCallback, DenormalsAreZeroInsideTheBlockAndTheSettingIsRestored)
{
    processor->prepareToPlay (48000.0, 32);
    {
        std::unique_lock<std::shared_mutex> lock (processor->runtimeMutex);
        processor->runtime->registerNodeType ("probe", [] (int32_t id, double sr, int32_t bs)
                                              { return std::make_shared<ProbeNode> (id, sr, bs); });
    }
    ASSERT_EQ (applyBatch (*processor, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [2, 1, 2, 0], [3, 1, "active", true], [4, [1]], [5]])"), 0);

    // Saved so that the thread gets its own setting back at the end. The checks before that are
    // EXPECTs, which do not leave the test early and skip the restoring.
    const auto before = _mm_getcsr();
    _mm_setcsr (before & ~0x8040u); // flush-to-zero and denormals-are-zero off
    // The whole register is compared after the block, including the sticky exception flags, so no
    // floating-point arithmetic belongs between this reading and the block.
    const auto cleared = _mm_getcsr();

    probeLog.calls = 0;
    probeLog.sawDenormal = false;
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    process (buffer);

    // Without this check the next one would also pass if the probe had never run.
    EXPECT_GT (probeLog.calls.load(), 0);
    EXPECT_FALSE (probeLog.sawDenormal.load());
    EXPECT_EQ (_mm_getcsr(), cleared);
    _mm_setcsr (before);
}

TEST_F (AudioCallback, AllocatesNothingOnTheAudioThread)
{
    processor->prepareToPlay (48000.0, 64);
    ASSERT_EQ (applyBatch (*processor, twoRootGraph ("in", "channel", 0, 1)), 0);

    TestPlayHead playHead;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (128.0);
    info.setIsPlaying (true);
    info.setPpqPosition (1.0);
    playHead.position = info;
    processor->setPlayHead (&playHead);

    // The buffers are allocated and filled before counting starts. The 300 samples cover four full
    // pieces of 64 and a rest of 44.
    juce::AudioBuffer<float> buffer (2, 64), longBuffer (2, 300), empty (2, 0);
    fillRamp (buffer, 0.5f);
    fillRamp (longBuffer, 0.5f);
    process (buffer); // the first block takes the committed sequence

    ScopedAllocationCounter counter;
    for (int i = 0; i < 20; ++i)
    {
        process (buffer);
        process (longBuffer);
        process (empty);
        processor->processBlockBypassed (buffer, midi);
    }
    EXPECT_EQ (counter.total(), 0u);

    ASSERT_TRUE (setLayout (*processor, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
    juce::AudioBuffer<float> mono (1, 64);
    // A counter of its own, made after the layout change and the new buffer, so that their
    // allocations are not charged to the callback.
    ScopedAllocationCounter monoCounter;
    for (int i = 0; i < 20; ++i)
        process (mono);
    EXPECT_EQ (monoCounter.total(), 0u);
    processor->setPlayHead (nullptr);
}

TEST_F (AudioCallback, ARunawayGraphLeavesAsSilenceOrClippedAndTheMessageThreadResetsIt)
{
    processor->prepareToPlay (48000.0, 64);
    // With the timer stopped, only the explicit timerCallback calls below can reset the graph or
    // log, which makes the counts in the table exact.
    processor->stopTimer();
    processor->runtime->registerNodeType ("runaway", [] (int32_t id, double sr, int32_t bs) {
        return std::make_shared<RunawayNode> (id, sr, bs);
    });
    LogCapture log;
    RunawayNode::resets = 0;

    // the left channel runs away, the right one plays a steady level
    ASSERT_EQ (applyBatch (*processor, twoRootGraph ("runaway", "level", 0.5, 0.5)), 0);
    // Renders one new block and returns the peak of one channel. Each call advances the graph, so
    // asking for left and right takes two blocks. The ramp peaks at 1.0, so input that was merely
    // left in place would not pass for the expected 0.5.
    const auto renderedPeak = [this] (int channel)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        fillRamp (buffer, 1.0f);
        process (buffer);
        return buffer.getMagnitude (channel, 0, 64);
    };
    EXPECT_EQ (renderedPeak (0), 0.5f);

    struct Step
    {
        const char* what;
        const char* batch;
        float left, right; // peaks that come out
        bool reset;        // the next tick resets the graph
        size_t lines;      // log lines so far
    };
    // The steps build on each other and must keep their order; node 2 is the left child. One NaN
    // channel silences both, while clipping touches only its own channel. A line is added when a
    // kind of trouble begins, not while it lasts. The ceiling of +36 dBFS is a gain of about 63.1,
    // so 40.0 passes.
    const Step steps[] = {
        { "not a number", R"([[3, 2, "notANumber", true]])", 0.0f, 0.0f, true, 1 },
        { "still not a number: no further line", "[]", 0.0f, 0.0f, true, 1 },
        { "finite again", R"([[3, 2, "notANumber", false]])", 0.5f, 0.5f, false, 1 },
        { "a runaway level, clipped at +36 dBFS", R"([[3, 2, "level", 1.0e8]])", OutputGuard::ceilingGain, 0.5f, false, 2 },
        { "negative, clipped there too: no further line", R"([[3, 2, "level", -1.0e8]])", OutputGuard::ceilingGain, 0.5f, false, 2 },
        { "musical levels pass untouched", R"([[3, 2, "level", 40.0]])", 40.0f, 0.5f, false, 2 },
        { "not a number once more: a new line", R"([[3, 2, "notANumber", true]])", 0.0f, 0.0f, true, 3 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        ASSERT_EQ (applyBatch (*processor, step.batch), 0);
        // The count is taken before the blocks, so a reset on the audio thread and one by the
        // timer callback can be told apart.
        const int resetsBefore = RunawayNode::resets.load();
        for (int block = 0; block < 4; ++block)
        {
            EXPECT_EQ (renderedPeak (0), step.left);
            EXPECT_EQ (renderedPeak (1), step.right);
        }
        EXPECT_EQ (RunawayNode::resets.load(), resetsBefore) << "the audio thread resets nothing";
        processor->timerCallback();
        // Greater than, not one more: both runaway nodes count into the same total.
        EXPECT_EQ (RunawayNode::resets.load() > resetsBefore, step.reset);
        EXPECT_EQ (log.lines.size(), step.lines);
    }
    // Stops the test before the lines are indexed if fewer were logged.
    ASSERT_EQ (log.lines.size(), 3u);
    EXPECT_NE (log.lines[0].find ("not finite"), std::string::npos) << log.lines[0];
    EXPECT_NE (log.lines[1].find ("+36 dBFS"), std::string::npos) << log.lines[1];
}
