// The processor's message-thread timer: settings changes, tempo messages and the node-event batch,
// driven by calling timerCallback directly after audio blocks rendered on the test thread.
#include "ProcessorTestSupport.h"

#include "graph/RootNode.h"
#include "state/FileIO.h"
#include "state/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <limits>
#include <map>

using namespace vorn::test;

namespace
{
// Reports its "emit" property under the type in "eventType" every time it is asked, and counts
// how often it was asked.
class EventSourceNode : public elem::GraphNode<float>
{
public:
    EventSourceNode (elem::NodeId id, double sampleRate, int blockSize, std::map<int32_t, int>& askedCounts)
        : elem::GraphNode<float> (id, sampleRate, blockSize), asked (askedCounts)
    {
    }

    void process (elem::BlockContext<float> const& context) override
    {
        for (std::size_t c = 0; c < context.numOutputChannels; ++c)
            std::fill_n (context.outputData[c], context.numSamples, 0.0f);
    }

    void processEvents (elem::NodeEventCallback& callback) override
    {
        ++asked[getId()];
        const auto& props = getProperties();
        const auto emit = props.find ("emit");
        if (emit != props.end())
            callback (getPropertyWithDefault ("eventType", "event"), emit->second);
    }

private:
    std::map<int32_t, int>& asked;
};

// A root that ignores "active", so it never holds the property.
class UnmarkedRootNode : public elem::RootNode<float>
{
public:
    using elem::RootNode<float>::RootNode;

    int setProperty (std::string const& key, elem::js::Value const& value) override
    {
        if (key == "active")
            return 0;
        return elem::RootNode<float>::setProperty (key, value);
    }
};

// The batch a "__receiveEventBatch__" payload carries: a string literal holding the batch's JSON.
elem::js::Array decodeBatch (const std::string& literal)
{
    return elem::js::parseJSON (nlohmann::json::parse (literal).get<std::string>()).getArray();
}

// Waits a bounded time for the data-folder watcher to raise a flag.
bool waitForFlag (const std::atomic<bool>& flag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! flag.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    return flag.load();
}

// The payload literal of a number, as the state writer gives it.
std::string numberLiteral (double value)
{
    return StateObject::serializeAndEscape (StateObject (value));
}

class Timer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
        processor = std::make_unique<RecordingProcessor>();
        processor->setPlayHead (&playHead);
    }

    void TearDown() override
    {
        if (processor != nullptr)
            processor->setPlayHead (nullptr);
    }

    // Initialises the processor; the test ticks the timer itself.
    void prepare()
    {
        processor->prepareToPlay (48000.0, 64);
        processor->stopTimer();
        ASSERT_TRUE (processor->initialised.load());
        processor->runtime->registerNodeType ("eventSource", [this] (int32_t id, double sr, int32_t bs) {
            return std::make_shared<EventSourceNode> (id, sr, bs, asked);
        });
        processor->runtime->registerNodeType ("unmarkedRoot", [] (int32_t id, double sr, int32_t bs) {
            return std::make_shared<UnmarkedRootNode> (id, sr, bs);
        });
        processor->calls.clear();
    }

    void setHostTempo (double bpm)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (bpm);
        playHead.position = info;
    }

    void renderBlock()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        processor->processBlock (buffer, midi);
    }

    // Ticks the timer and returns the calls it made.
    std::vector<RecordingProcessor::Call> tick()
    {
        processor->calls.clear();
        processor->timerCallback();
        return processor->calls;
    }

    TemporaryPluginFolders folders;
    TestPlayHead playHead;
    juce::MidiBuffer midi;
    std::unique_ptr<RecordingProcessor> processor;
    std::map<int32_t, int> asked;
};
} // namespace

TEST_F (Timer, TicksBeforeTheFirstInitialisationDoNothingAndKeepTheFlags)
{
    processor->libraryChangeFlags.settingsChanged = true;
    processor->currentBPM = 97.0;
    EXPECT_TRUE (tick().empty());
    EXPECT_TRUE (tick().empty());
    EXPECT_TRUE (processor->libraryChangeFlags.settingsChanged.load());
    EXPECT_EQ (processor->lastSentBPM, -1.0);

    // the first working tick takes what was raised meanwhile
    prepare();
    processor->currentBPM = 97.0;
    auto calls = tick();
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0].name, "__receiveSettings__");
    EXPECT_EQ (calls[1].name, "__receiveBPM__");
    EXPECT_EQ (calls[1].payload, numberLiteral (97.0));
    EXPECT_FALSE (processor->libraryChangeFlags.settingsChanged.load());
}

TEST_F (Timer, FirstWorkingTickSendsTheTempoEvenWithoutAHostTempoThenIdleTicksAreSilent)
{
    playHead.position = {};
    prepare();
    renderBlock();

    auto calls = tick();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].name, "__receiveBPM__");
    EXPECT_EQ (calls[0].payload, numberLiteral (0.0));
    EXPECT_FALSE (calls[0].toScript);

    // a graph without event sources, rendered, and no flags: no call at all
    ASSERT_EQ (applyBatch (*processor, "[[0, 1, \"root\"], [0, 2, \"in\"], [2, 1, 2, 0], [4, [1]], [5]]"), 0);
    renderBlock();
    ASSERT_NE (processor->runtime->getCurrentSequence(), nullptr);
    EXPECT_TRUE (tick().empty());
    EXPECT_TRUE (tick().empty());
}

TEST_F (Timer, ASteadyHostTempoIsSentOnceAndEachChangeOnceMore)
{
    prepare();
    setHostTempo (120.0);

    std::vector<std::string> sent;
    const double tempos[] = { 120.0, 120.0, 120.0, 121.0, 121.0, 120.0 };
    for (double bpm : tempos)
    {
        setHostTempo (bpm);
        renderBlock();
        for (const auto& call : tick())
        {
            EXPECT_EQ (call.name, "__receiveBPM__");
            EXPECT_FALSE (call.toScript);
            sent.push_back (call.payload);
        }
    }
    const std::vector<std::string> expected = { numberLiteral (120.0), numberLiteral (121.0), numberLiteral (120.0) };
    EXPECT_EQ (sent, expected);
    EXPECT_EQ (processor->lastSentBPM, 120.0);
}

TEST_F (Timer, ANaNTempoIsSentOnEveryTick)
{
    prepare();
    setHostTempo (std::numeric_limits<double>::quiet_NaN());
    renderBlock();
    ASSERT_TRUE (std::isnan (processor->currentBPM.load()));

    for (int i = 0; i < 3; ++i)
    {
        auto calls = tick();
        ASSERT_EQ (calls.size(), 1u) << "tick " << i;
        EXPECT_EQ (calls[0].name, "__receiveBPM__");
    }

    // a real tempo after NaN is sent once
    setHostTempo (100.0);
    renderBlock();
    EXPECT_EQ (tick().size(), 1u);
    EXPECT_TRUE (tick().empty());
}

TEST_F (Timer, ASettingsChangeReloadsTheFileAndSendsTheSettingsToThePageOnly)
{
    prepare();
    tick(); // the first tempo
    EXPECT_TRUE (tick().empty());

    // another instance wrote the settings file
    const auto settingsFolder = juce::File (processor->settingsFilePath).getParentDirectory().getFullPathName().toStdString();
    SettingsFile::save (settingsFolder, processor->settingsFilePath, StateObject::parseJSON ("{\"theme\":\"dark\",\"zoom\":2}"));
    EXPECT_TRUE (waitForFlag (processor->libraryChangeFlags.settingsChanged)) << "the data-folder watcher saw the write";

    processor->libraryChangeFlags.settingsChanged = true;
    auto calls = tick();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].name, "__receiveSettings__");
    EXPECT_EQ (calls[0].payload, R"("{\"theme\":\"dark\",\"zoom\":2}")");
    EXPECT_FALSE (calls[0].toScript);
    EXPECT_EQ (StateObject::serialize (processor->settings), "{\"theme\":\"dark\",\"zoom\":2}");
    EXPECT_FALSE (processor->libraryChangeFlags.settingsChanged.load());

    EXPECT_TRUE (tick().empty()); // consumed
}

TEST_F (Timer, RaisedLibraryFlagsRescanTheirLibrariesInOrderAndAreConsumed)
{
    prepare();
    tick();
    // a file another instance wrote after the constructor's scan
    const auto preset = folders.dataFolder.getChildFile ("Presets/User/Later.preset").getFullPathName().toStdString();
    ASSERT_TRUE (FileIO::save (preset, "{\"name\":\"later\"}", "{}"));
    ASSERT_TRUE (waitForFlag (processor->libraryChangeFlags.presetsChanged)) << "the data-folder watcher saw the write";

    auto& flags = processor->libraryChangeFlags;
    flags.presetsChanged = true;
    flags.nodePresetsChanged = true;
    flags.lfosChanged = true;
    flags.irsChanged = true;
    flags.settingsChanged = true;

    std::vector<std::string> names;
    for (const auto& call : tick())
    {
        EXPECT_FALSE (call.toScript) << call.name;
        names.push_back (call.name);
    }
    const std::vector<std::string> expected = { "__receivePresetLibrary__", "__receiveNodePresetLibrary__", "__receiveLFOLibrary__",
                                                "__receiveIRLibrary__", "__receiveSettings__" };
    EXPECT_EQ (names, expected);
    EXPECT_EQ (processor->fileStore.at ("Presets").at ("User").at ("Later.preset").at ("path").getString(), "Presets/User/Later.preset");
    for (auto* flag : { &flags.presetsChanged, &flags.nodePresetsChanged, &flags.lfosChanged, &flags.irsChanged, &flags.settingsChanged })
        EXPECT_FALSE (flag->load());

    EXPECT_TRUE (tick().empty()); // consumed: one rescan per raise
}

TEST_F (Timer, EventsOfAnActiveRootGoToThePageInOneBatchWithTheRuntimesWriter)
{
    prepare();
    tick();
    // root 1 <- source 2 <- source 3: the sequence holds 3, then 2, then the root
    ASSERT_EQ (applyBatch (*processor, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "eventSource"], [0, 3, "eventSource"],
        [3, 2, "eventType", "meter"], [3, 2, "emit", {"source": "m", "min": -0.5, "max": 0.5}],
        [3, 3, "eventType", "scope"], [3, 3, "emit", {"source": "s", "data": [[0.25, -1], [3]]}],
        [2, 2, 3, 0], [2, 1, 2, 0], [4, [1]], [5]])"), 0);
    renderBlock();

    auto calls = tick();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].name, "__receiveEventBatch__");
    EXPECT_FALSE (calls[0].toScript) << "the batch is for the page only";
    EXPECT_EQ (calls[0].payload,
               R"("[[\"scope\", {\"data\": [[0.25, -1.0], [3.0]], \"source\": \"s\"}], )"
               R"([\"meter\", {\"max\": 0.5, \"min\": -0.5, \"source\": \"m\"}]]")");
    EXPECT_EQ (asked[2], 1);
    EXPECT_EQ (asked[3], 1);

    // the literal decodes to the batch text, and that to [type, payload] pairs
    auto batch = decodeBatch (calls[0].payload);
    ASSERT_EQ (batch.size(), 2u);
    EXPECT_EQ (batch[1].getArray()[0].getString(), "meter");

    // a source with nothing to report is asked and adds nothing (this also switches root 1 off)
    ASSERT_EQ (applyBatch (*processor, R"([[0, 4, "root"], [3, 4, "channel", 0], [0, 5, "eventSource"], [2, 4, 5, 0], [4, [4]], [5]])"), 0);
    renderBlock();
    asked.clear();
    EXPECT_TRUE (tick().empty());
    EXPECT_EQ (asked[5], 1);
}

TEST_F (Timer, AMeterUnderAnActiveRootReportsItsLevel)
{
    prepare();
    tick();
    ASSERT_EQ (applyBatch (*processor, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "corvaMeter"], [0, 3, "in"],
        [3, 2, "name", "out"], [3, 2, "rate", 1000], [3, 3, "channel", 0], [2, 2, 3, 0], [2, 1, 2, 0],
        [4, [1]], [5]])"), 0);
    juce::AudioBuffer<float> buffer (2, 64);
    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < 64; ++i)
            buffer.setSample (0, i, 0.5f), buffer.setSample (1, i, 0.5f);
        processor->processBlock (buffer, midi);
    }

    auto calls = tick();
    ASSERT_EQ (calls.size(), 1u);
    ASSERT_EQ (calls[0].name, "__receiveEventBatch__");
    auto batch = decodeBatch (calls[0].payload);
    ASSERT_EQ (batch.size(), 1u);
    const auto& event = batch[0].getArray();
    ASSERT_EQ (event.size(), 2u);
    EXPECT_EQ (event[0].getString(), "snapshot");
    const auto& payload = event[1].getObject();
    EXPECT_EQ (payload.at ("source").getString(), "out");
    ASSERT_TRUE (payload.at ("data").isNumber());
    EXPECT_LT (payload.at ("data").getNumber(), 0.0);    // below full scale
    EXPECT_GT (payload.at ("data").getNumber(), -120.0); // above the floor

    EXPECT_TRUE (tick().empty()); // no new level since
}

TEST_F (Timer, ASwitchedOffRootIsNotAskedWhileItFadesOut)
{
    prepare();
    tick();
    ASSERT_EQ (applyBatch (*processor, R"([[0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0], [3, 1, "fadeOutMs", 1000],
        [0, 2, "eventSource"], [3, 2, "emit", 1], [2, 1, 2, 0], [4, [1]], [5]])"), 0);
    renderBlock();
    EXPECT_EQ (tick().size(), 1u);
    EXPECT_EQ (asked[2], 1);

    ASSERT_EQ (applyBatch (*processor, "[[4, []], [5]]"), 0);
    renderBlock();
    const auto* sequence = processor->runtime->getCurrentSequence();
    ASSERT_NE (sequence, nullptr);
    ASSERT_EQ (sequence->roots.size(), 1u); // still rendered: fading out
    auto* root = dynamic_cast<elem::RootNode<float>*> (sequence->roots[0].root.get());
    ASSERT_NE (root, nullptr);
    EXPECT_GT (root->getCurrentGain(), 0.0f);
    EXPECT_LT (root->getCurrentGain(), 1.0f);

    EXPECT_TRUE (tick().empty());
    EXPECT_EQ (asked[2], 1);
}

TEST_F (Timer, NodesOfRootsThatAreNotActiveOrNotRenderedAreNotAsked)
{
    struct Case
    {
        const char* name;
        const char* batch;
        bool render;
        std::size_t calls; // batches sent for other roots
    };
    const Case cases[] = {
        { "no render sequence yet", R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "eventSource"], [3, 2, "emit", 1], [2, 1, 2, 0],
            [4, [1]], [5]])", false, 0 },
        { "a root without \"active\"", R"([[0, 1, "unmarkedRoot"], [3, 1, "channel", 0], [0, 2, "eventSource"], [3, 2, "emit", 1],
            [2, 1, 2, 0], [4, [1]], [5]])", true, 0 },
        { "a source only an inactive root reads", R"([[0, 1, "unmarkedRoot"], [3, 1, "channel", 0], [0, 2, "eventSource"], [3, 2, "emit", 1],
            [2, 1, 2, 0], [0, 3, "root"], [3, 3, "channel", 1], [0, 4, "eventSource"], [3, 4, "emit", 1], [2, 3, 4, 0], [4, [1, 3]], [5]])", true, 1 },
    };

    for (const auto& c : cases)
    {
        processor = std::make_unique<RecordingProcessor>();
        asked.clear();
        prepare();
        tick();
        ASSERT_EQ (applyBatch (*processor, c.batch), 0) << c.name;
        if (c.render)
        {
            renderBlock();
            ASSERT_NE (processor->runtime->getCurrentSequence(), nullptr) << c.name;
        }
        else
            ASSERT_EQ (processor->runtime->getCurrentSequence(), nullptr) << c.name;

        EXPECT_EQ (tick().size(), c.calls) << c.name;
        EXPECT_EQ (asked[2], 0) << c.name;
    }
    EXPECT_EQ (asked[4], 1); // the active root's source in the last case
}

TEST_F (Timer, TheScriptHearsOfSwitchedOffRootsOnlyOnceTheyHaveFadedOut)
{
    prepare();
    tick();
    // a source that reports on every tick: a batch every time, for the page only
    ASSERT_EQ (applyBatch (*processor, R"([[0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0], [3, 1, "fadeOutMs", 10],
        [0, 2, "eventSource"], [3, 2, "emit", 1], [2, 1, 2, 0], [4, [1]], [5]])"), 0);
    for (int i = 0; i < 5; ++i)
    {
        renderBlock();
        const auto calls = tick();
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_FALSE (calls[0].toScript);
    }
    EXPECT_TRUE (processor->scriptOnlyCalls.empty()) << "nothing retired: the script is not called";

    // switched off: nothing while it fades out (10 ms, eight blocks), then one call with its id
    ASSERT_EQ (applyBatch (*processor, "[[4, []], [5]]"), 0);
    renderBlock();
    tick();
    EXPECT_TRUE (processor->scriptOnlyCalls.empty());
    for (int i = 0; i < 10; ++i)
        renderBlock();
    tick();
    ASSERT_EQ (processor->scriptOnlyCalls.size(), 1u);
    EXPECT_EQ (processor->scriptOnlyCalls[0].name, "__receiveRetiredRoots__");
    EXPECT_EQ (processor->scriptOnlyCalls[0].payload, R"("[1.0]")");
    tick();
    tick();
    EXPECT_EQ (processor->scriptOnlyCalls.size(), 1u) << "told once";

    // The script commits without it; once the audio thread has that sequence, it hears once more,
    // and its collection then removes the root's nodes. After that nothing is retired.
    ASSERT_EQ (applyBatch (*processor, "[[4, []], [5]]"), 0);
    renderBlock();
    tick();
    ASSERT_EQ (processor->scriptOnlyCalls.size(), 2u);
    EXPECT_EQ (processor->runtime->gc(), (std::set<int32_t> { 1, 2 }));
    renderBlock();
    tick();
    tick();
    EXPECT_EQ (processor->scriptOnlyCalls.size(), 2u);
}

// The watcher also reports the preset file our own save wrote; the save has brought that one file
// into the library already, so the timer does not rescan for it. A change by another program to the
// same file afterwards is a change like any other and rescans.
TEST_F (Timer, TheWatchersReportOfOurOwnPresetSaveCausesNoRescan)
{
    prepare();
    tick();
    ASSERT_TRUE (processor->savePreset (R"({"path":"Presets/User/Own.preset","name":"own"})"));
    ASSERT_TRUE (waitForFlag (processor->libraryChangeFlags.presetsChanged)) << "the data-folder watcher saw the save";
    std::this_thread::sleep_for (std::chrono::milliseconds (50)); // the rename's events all reported

    for (const auto& call : tick())
        EXPECT_NE (call.name, "__receivePresetLibrary__") << "no rescan for our own save";
    EXPECT_FALSE (processor->libraryChangeFlags.presetsChanged.load());
    EXPECT_EQ (processor->fileStore.at ("Presets").at ("User").at ("Own.preset").at ("name").getString(), "own");

    // another program rewrites it: rescanned, the library shows the new metadata
    const auto path = folders.dataFolder.getChildFile ("Presets/User/Own.preset").getFullPathName().toStdString();
    ASSERT_TRUE (FileIO::save (path, "{\"name\":\"theirs\"}", "{}"));
    ASSERT_TRUE (waitForFlag (processor->libraryChangeFlags.presetsChanged));
    std::vector<std::string> names;
    for (const auto& call : tick())
        names.push_back (call.name);
    EXPECT_NE (std::find (names.begin(), names.end(), "__receivePresetLibrary__"), names.end());
    EXPECT_EQ (processor->fileStore.at ("Presets").at ("User").at ("Own.preset").at ("name").getString(), "theirs");
}
