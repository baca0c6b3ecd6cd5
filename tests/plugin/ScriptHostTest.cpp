// The initialisation of the script host, driven on the processor with small DSP scripts written
// into its resources folder.
#include "ProcessorTestSupport.h"

#include "graph/AudioBufferResource.h"
#include "plugin/OwnNodeTypes.h"
#include "plugin/PluginInfo.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

using namespace vorn::test;

namespace
{
using Json = nlohmann::ordered_json;

// Records every call of the two receive functions the initialisation uses in `received`.
const std::string recordingScript = R"(
globalThis.received = [];
for (const name of ['__receivePluginInfo__', '__receiveStateChangeWithoutFadeIn__'])
    globalThis[name] = function (text) { received.push([name, text]); };
)";

// Two roots sounding at once (ids 1 and 3), each reading a constant (ids 2 and 4).
std::string constantGraph (double left, double right)
{
    // Builds the instructions for one root and its constant. root (1, 0, 0.25) gives [0, 1,
    // 'root'], [3, 1, 'channel', 0], [3, 1, 'fadeInMs', 0], [0, 2, 'const'], [3, 2, 'value',
    // 0.25], [2, 1, 2, 0], [3, 1, 'active', true] and a trailing comma, so that results can be
    // joined and the closing [4, [1, 3]], [5] completes the list.
    const auto root = [] (int id, int channel, double value) {
        // The constant takes the id after its root's, so root ids must lie at least two apart.
        const auto r = std::to_string (id), c = std::to_string (id + 1);
        return "[0, " + r + ", 'root'], [3, " + r + ", 'channel', " + std::to_string (channel) + "], [3, " + r
             + ", 'fadeInMs', 0], [0, " + c + ", 'const'], [3, " + c + ", 'value', " + juce::String (value).toStdString()
             + "], [2, " + r + ", " + c + ", 0], [3, " + r + ", 'active', true], ";
    };
    return root (1, 0, left) + root (3, 1, right) + "[4, [1, 3]], [5]";
}

// A script statement that sends the constant graph as one batch at top level.
std::string postingConstantGraph (double left, double right)
{
    // The graph text has single-quoted strings, which JSON does not allow; the script reads it as
    // an array literal and JSON.stringify turns that into the JSON text to post.
    return "__postNativeMessage__(JSON.stringify([" + constantGraph (left, right) + "]));\n";
}

// Names of the calls the processor made.
std::vector<std::string> namesOf (const std::vector<RecordingProcessor::Call>& calls, std::size_t from = 0)
{
    std::vector<std::string> names;
    // Starting at a count taken earlier leaves just the calls made since then; if there were none,
    // the result is empty.
    for (auto i = from; i < calls.size(); ++i)
        names.push_back (calls[i].name + (calls[i].toScript ? " (page and script)" : " (page)"));
    return names;
}

// Tests compare this as a whole vector, so a swapped order, an additional call or a call that goes
// to the page alone fails them.
const std::vector<std::string> initialisationCalls { "__receivePluginInfo__ (page and script)",
                                                     "__receiveStateChangeWithoutFadeIn__ (page and script)" };

// The [name, text] pairs the recording script got, in order.
std::vector<std::pair<std::string, std::string>> receivedByScript (CorvanePluginProcessor& processor)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Needs a context in which recordingScript has run; elsewhere `received` is undefined and the
    // expression throws.
    for (auto& entry : Json::parse (processor.jsContext->evaluate ("JSON.stringify(received)").getString()))
        pairs.emplace_back (entry[0].get<std::string>(), entry[1].get<std::string>());
    return pairs;
}

std::size_t nodeCount (CorvanePluginProcessor& processor)
{
    // The lock covers both the runtime pointer and its table. A caller must not hold the mutex
    // already, as locking a std::shared_mutex twice on one thread is undefined.
    std::shared_lock<std::shared_mutex> lock (processor.runtimeMutex);
    return processor.runtime->getNodeTable().size();
}

// Gives each test fresh folders and a manifest before it builds a processor. The script is read
// during an initialisation, not on construction, so a test can rewrite the file between two
// prepareToPlay calls on the same processor.
class ScriptHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
    }

    // The script text as it is, byte for byte.
    void writeScript (const std::string& text)
    {
        // A failed ASSERT here leaves only this helper; the calling test records the failure and
        // goes on.
        ASSERT_TRUE (scriptFile().replaceWithData (text.data(), text.size()));
    }

    juce::File scriptFile() const { return folders.resourcesFolder.getChildFile ("dsp-entry.js"); }

    // One stereo block of a ramp through the processor; the result in place.
    juce::AudioBuffer<float> processRamp (CorvanePluginProcessor& processor, int numSamples = 64)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, rampValue (ch, i));
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // The block after a first one, in which new roots fade in over their first sample.
    juce::AudioBuffer<float> processSettled (CorvanePluginProcessor& processor, int numSamples = 64)
    {
        // This block has the default 64 samples whatever numSamples says, and its result is
        // dropped.
        processRamp (processor);
        return processRamp (processor, numSamples);
    }

    // Left rises from 0.01 at index 0 to 0.64 at index 63 and right is its negative, so no sample
    // is zero and swapped channels show. Filling and checking share this expression, which makes
    // exact float comparison possible.
    static float rampValue (int channel, int index) { return 0.01f * (float) (index + 1) * (channel == 0 ? 1.0f : -1.0f); }

    // Exact equality holds because the constants in use (0.25, -0.5, 0.125) have exact binary
    // forms. Both samples must match at every index, so a fade still running fails.
    static void expectConstant (const juce::AudioBuffer<float>& buffer, float left, float right)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), left) << i;
            ASSERT_EQ (buffer.getSample (1, i), right) << i;
        }
    }

    static void expectRamp (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), rampValue (ch, i)) << ch << " " << i;
    }

    // As a fixture member this outlives the processors, which are locals of the test bodies.
    TemporaryPluginFolders folders;
};

// Scripts that fail during their evaluation, each after defining the recording receive functions.
struct FailingScript
{
    const char* name;
    std::string text;
};

// Built on the first call and shared by the tests for a failing first and a failing later
// initialisation.
const std::vector<FailingScript>& failingScripts()
{
    // The text that does not parse fails as a whole, so there not even `received` gets defined;
    // the others fail after the recording functions exist. 'not json' is rejected as JSON, while
    // {"a": 1} is valid JSON of the wrong kind. In the last entry the addition after the recursive
    // call keeps every frame in use until the stack runs out.
    static const std::vector<FailingScript> scripts {
        { "throws an Error", recordingScript + "throw new Error('dsp failed');\n" },
        { "throws a number", recordingScript + "throw 42;\n" },
        { "does not parse", recordingScript + "function (\n" },
        { "lets a native failure through", recordingScript + "__postNativeMessage__('not json');\n" },
        { "sends an object instead of a batch", recordingScript + "__postNativeMessage__('{\"a\": 1}');\n" },
        { "overflows the stack", recordingScript + "(function deeper (n) { return deeper (n + 1) + 1; }) (0);\n" },
    };
    return scripts;
}
} // namespace

TEST_F (ScriptHost, EndsByTellingThePluginInfoThenTheStateToTheScript)
{
    writeScript (recordingScript);
    CorvanePluginProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor.initialised.load());

    auto got = receivedByScript (processor);
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].first, "__receivePluginInfo__");
    const auto info = Json::parse (got[0].second);
    // ordered_json iterates in the order of the text, so this checks the order of the members as
    // well as their names.
    std::vector<std::string> members;
    for (auto& [key, value] : info.items())
        members.push_back (key);
    EXPECT_EQ (members, (std::vector<std::string> { "pluginName", "manifest" }));
    EXPECT_EQ (info["pluginName"], CMAKE_PLUGIN_NAME);
    EXPECT_EQ (info["manifest"], Json::parse (StateObject::serialize (processor.manifest)));
    EXPECT_EQ (info["manifest"]["parameters"][0]["paramId"], "gain");

    EXPECT_EQ (got[1].first, "__receiveStateChangeWithoutFadeIn__");
    // Compared as text, so the script must get exactly what the state writer produces for the
    // current document.
    EXPECT_EQ (got[1].second, StateObject::serialize (processor.copyStateDocument()));

    // Every initialisation tells the new context again; the old one and what it got are gone.
    processor.jsContext->evaluate ("received.push(['old context', ''])");
    // A direct call initialises again although neither the rate nor the block size has changed.
    processor.initialize();
    got = receivedByScript (processor);
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].first, "__receivePluginInfo__");
    EXPECT_EQ (got[1].first, "__receiveStateChangeWithoutFadeIn__");
}

TEST_F (ScriptHost, BothInitialisationCallsGoToPageAndScript)
{
    writeScript (recordingScript);
    RecordingProcessor processor;
    // Calls recorded during construction are left out of the comparison.
    const auto before = processor.calls.size();
    processor.prepareToPlay (48000.0, 64);
    EXPECT_EQ (namesOf (processor.calls, before), initialisationCalls);
}

TEST_F (ScriptHost, AScriptThatFailsInTheFirstInitialisationSendsNothingAndIsRunAgain)
{
    for (const auto& script : failingScripts())
    {
        SCOPED_TRACE (script.name);
        writeScript (script.text);
        // Each script needs a new processor, because the loop body ends with a completed
        // initialisation and the flag would stay true for the next round.
        RecordingProcessor processor;
        const auto before = processor.calls.size();

        processor.prepareToPlay (48000.0, 64);
        EXPECT_FALSE (processor.initialised.load());
        EXPECT_EQ (namesOf (processor.calls, before), std::vector<std::string> {});
        ASSERT_NE (processor.runtime, nullptr);
        EXPECT_EQ (nodeCount (processor), 0u);
        // Before any initialisation has completed, the ramp is replaced by silence. After one has,
        // a runtime without a graph passes the ramp through instead, as the test of later failures
        // expects.
        const auto silent = processRamp (processor);
        EXPECT_EQ (silent.getMagnitude (0, silent.getNumSamples()), 0.0f);

        // The same rate and block size initialise again while no initialisation has completed.
        writeScript (recordingScript + postingConstantGraph (0.25, -0.5));
        processor.prepareToPlay (48000.0, 64);
        EXPECT_TRUE (processor.initialised.load());
        // Still counted from before the failed attempt, so the two calls found here also show that
        // the failure added none.
        EXPECT_EQ (namesOf (processor.calls, before), initialisationCalls);
        expectConstant (processSettled (processor), 0.25f, -0.5f);
    }
}

TEST_F (ScriptHost, AScriptThatFailsInALaterInitialisationLeavesTheNewRuntimeWithoutAGraph)
{
    for (const auto& script : failingScripts())
    {
        SCOPED_TRACE (script.name);
        writeScript (recordingScript + postingConstantGraph (0.25, -0.5));
        RecordingProcessor processor;
        processor.prepareToPlay (48000.0, 64);
        ASSERT_TRUE (processor.initialised.load());
        expectConstant (processSettled (processor), 0.25f, -0.5f);
        // Kept for comparing addresses only; after the next prepareToPlay it may no longer point
        // to a live runtime.
        const auto* firstRuntime = processor.runtime.get();
        const auto before = processor.calls.size();

        writeScript (script.text);
        // The new rate is what triggers an initialisation here, since one has already completed.
        processor.prepareToPlay (44100.0, 64);
        // A later failure does not take the flag back, so the processor goes on with the new
        // runtime instead of falling silent.
        EXPECT_TRUE (processor.initialised.load());
        EXPECT_EQ (namesOf (processor.calls, before), std::vector<std::string> {});
        EXPECT_NE (processor.runtime.get(), firstRuntime);
        EXPECT_EQ (processor.runtime->getSampleRate(), 44100.0);
        EXPECT_EQ (nodeCount (processor), 0u);
        // The new runtime has no graph yet: the block is left as it came in.
        expectRamp (processRamp (processor));
    }
}

TEST_F (ScriptHost, WhatAFailingScriptSentBeforeItFailedStays)
{
    // The batch is posted before the throw, so the graph is already built when the evaluation
    // fails.
    const auto failingLate = recordingScript + postingConstantGraph (0.25, -0.5) + "throw new Error('late');\n";
    writeScript (failingLate);
    RecordingProcessor processor;
    const auto before = processor.calls.size();

    processor.prepareToPlay (48000.0, 64);
    EXPECT_FALSE (processor.initialised.load());
    // Two roots and two constants: the failure does not undo the batch.
    EXPECT_EQ (nodeCount (processor), 4u);
    EXPECT_EQ (processRamp (processor).getMagnitude (0, 64), 0.0f); // not initialised: silence

    writeScript (recordingScript);
    processor.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor.initialised.load());
    const auto afterFirst = processor.calls.size();

    writeScript (failingLate);
    processor.prepareToPlay (44100.0, 64);
    EXPECT_TRUE (processor.initialised.load());
    EXPECT_EQ (namesOf (processor.calls, afterFirst), std::vector<std::string> {});
    // Counted over all three initialisations, only the middle one, whose script succeeded, has
    // told anything.
    EXPECT_EQ (namesOf (processor.calls, before), initialisationCalls);
    // The same failing script was silent in the first initialisation but sounds here, because the
    // flag is still true from the second.
    expectConstant (processSettled (processor), 0.25f, -0.5f);
    // The context keeps what the script defined before the failure.
    EXPECT_EQ (processor.jsContext->evaluate ("typeof globalThis.__receivePluginInfo__").getString(), "function");
}

// Having no script is not a failure: the flag is set, both calls are made, and the block passes
// through unchanged.
TEST_F (ScriptHost, AMissingOrEmptyScriptStillCompletesWithoutAGraph)
{
    for (const bool exists : { false, true })
    {
        SCOPED_TRACE (exists ? "empty file" : "no file");
        scriptFile().deleteFile();
        if (exists)
            writeScript ("");
        RecordingProcessor processor;
        const auto before = processor.calls.size();

        processor.prepareToPlay (48000.0, 64);
        EXPECT_TRUE (processor.initialised.load());
        EXPECT_EQ (namesOf (processor.calls, before), initialisationCalls);
        EXPECT_EQ (nodeCount (processor), 0u);
        expectRamp (processRamp (processor));
    }
}

TEST_F (ScriptHost, ABatchSentAtTopLevelBuildsTheGraphThatRenders)
{
    // Id 2 is the constant under the left root, so left goes from 0.25 to 0.125 while right keeps
    // -0.5. This batch creates nothing and carries no [5].
    writeScript (postingConstantGraph (0.25, -0.5) + "__postNativeMessage__(JSON.stringify([[3, 2, 'value', 0.125]]));\n");
    CorvanePluginProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor.initialised.load());
    EXPECT_EQ (nodeCount (processor), 4u);
    // The second batch changed a property of the committed graph.
    expectConstant (processSettled (processor), 0.125f, -0.5f);
    // Blocks longer than the prepared size render in pieces of the same graph.
    expectConstant (processRamp (processor, 150), 0.125f, -0.5f);
}

TEST_F (ScriptHost, ASecondInitialisationRemovesEveryNodeAndResourceOfThePreviousRuntime)
{
    writeScript (postingConstantGraph (0.25, -0.5));
    CorvanePluginProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    processRamp (processor); // the audio thread has taken the graph

    // Weak pointers observe the nodes without keeping them alive; a shared_ptr held here would
    // make the expiry checks below fail.
    std::vector<std::weak_ptr<elem::GraphNode<float>>> oldNodes;
    std::weak_ptr<elem::SharedResource> oldResource;
    {
        // The scope ends the lock before initialize runs, so this thread does not hold the mutex
        // during the replacement.
        std::shared_lock<std::shared_mutex> lock (processor.runtimeMutex);
        for (auto& [id, entry] : processor.runtime->getNodeTable())
            oldNodes.push_back (entry.node);
        const float value = 1.0f;
        auto resource = std::make_shared<elem::AudioBufferResource> (&value, 1);
        oldResource = resource;
        // Moving the pointer in leaves the test with only its weak reference, so the runtime's
        // resources decide how long the object lives.
        ASSERT_TRUE (processor.runtime->getSharedResources().add ("Impulse Responses/User/Old.impulse:0", std::move (resource)));
    }
    // Without this check an empty list would let the expiry loop pass without testing anything.
    ASSERT_EQ (oldNodes.size(), 4u);

    processor.initialize();
    for (auto& node : oldNodes)
        EXPECT_TRUE (node.expired());
    EXPECT_TRUE (oldResource.expired());
    EXPECT_FALSE (processor.runtime->getSharedResources().has ("Impulse Responses/User/Old.impulse:0"));

    // The script built its graph again in the new runtime.
    EXPECT_EQ (nodeCount (processor), 4u);
    expectConstant (processSettled (processor), 0.25f, -0.5f);
}

TEST_F (ScriptHost, AContextLeftWithPendingWorkIsReplacedAndDestroyed)
{
    // Leaves the context hard to take down: native functions held in an object that refers to
    // itself, an async function waiting on a promise that never settles, and two receive functions
    // whose results never complete. One returns such a promise, the other an object whose `then`
    // never calls back. Initialisation must therefore finish without waiting for these results.
    writeScript (R"(
        globalThis.keep = { post: __postNativeMessage__, gc: runNativeGC, log: console.log };
        keep.self = keep;
        globalThis.never = new Promise (() => {});
        (async () => { await never; keep.after = true; }) ();
        globalThis.__receiveStateChangeWithoutFadeIn__ = async () => { await never; };
        globalThis.__receivePluginInfo__ = () => ({ then () {} });
    )" + postingConstantGraph (0.25, -0.5));

    auto processor = std::make_unique<CorvanePluginProcessor>();
    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->initialised.load());
    // Each round replaces a context that still has this work pending, and the script sets it up
    // again in the next one.
    for (int round = 0; round < 3; ++round)
        processor->initialize();
    EXPECT_EQ (processor->jsContext->evaluate ("typeof keep.post").getString(), "function");
    expectConstant (processSettled (*processor), 0.25f, -0.5f);
    // Destroys the last context at a chosen point, with its work still pending; the test passes by
    // getting through this.
    processor.reset();
}

TEST_F (ScriptHost, EveryOwnNodeSeesTheSampleRateNarrowedToFloat)
{
    std::vector<std::string> names;
    // The readouts and the index only satisfy the signature of forEach; the callback ignores the
    // factory and keeps the name.
    OwnNodeTypes::Readouts readouts;
    OwnNodeTypes::IndexById indexById;
    OwnNodeTypes::forEach (readouts, indexById, [&] (const std::string& name, OwnNodeTypes::Factory) { names.push_back (name); });
    ASSERT_FALSE (names.empty());

    // Only creation instructions, such as [0, 100, 'x'], [0, 101, 'y'] for two names: no roots and
    // no commit, as the nodes just have to exist in the table.
    std::string batch;
    for (std::size_t i = 0; i < names.size(); ++i)
        batch += std::string (batch.empty() ? "" : ", ") + "[0, " + std::to_string (100 + i) + ", '" + names[i] + "']";
    writeScript ("__postNativeMessage__(JSON.stringify([" + batch + "]));\n");

    // The first two rates fit a float exactly. The others do not: floats near 44100 are 1/256
    // apart, so 44100.3 becomes 44100.30078125, and near 96000 they are 1/128 apart, so 96000.07
    // becomes 96000.0703125.
    for (const double rate : { 44100.0, 48000.0, 44100.3, 96000.07 })
    {
        SCOPED_TRACE (rate);
        CorvanePluginProcessor processor;
        processor.prepareToPlay (rate, 64);
        ASSERT_TRUE (processor.initialised.load());
        // The runtime itself keeps the full double; only the nodes see the narrowed rate.
        EXPECT_EQ (processor.runtime->getSampleRate(), rate);
        const double narrowed = static_cast<double> (static_cast<float> (rate));
        ASSERT_EQ (nodeCount (processor), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            auto node = processor.runtime->getNode ((int32_t) (100 + i));
            ASSERT_NE (node, nullptr) << names[i];
            EXPECT_EQ (node->getSampleRate(), narrowed) << names[i];
        }
        if (rate == 44100.0 || rate == 48000.0)
        {
            EXPECT_EQ (narrowed, rate);
        }
    }
}

TEST_F (ScriptHost, ScriptsWithAByteOrderMarkOrWindowsLineEndingsRun)
{
    // The first three bytes are the UTF-8 byte order mark. The line break after the comment
    // matters: if it were lost, the statements behind it would become part of the comment.
    writeScript ("\xEF\xBB\xBF// saved by an editor that marks UTF-8\r\nvar left = 0.25;\r\n"
                 + postingConstantGraph (0.25, -0.5) + "\r\n");
    CorvanePluginProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor.initialised.load());
    expectConstant (processSettled (processor), 0.25f, -0.5f);
}

// Initialisations (as the page's "loadDsp" asks for) while the audio thread renders: every block
// renders the old graph, the new runtime without a graph, or the new graph.
class ScriptHostConcurrency : public ScriptHost
{
};

// The audio thread only counts what it finds and the checks run after the join. An ASSERT between
// starting and joining would return with the thread still joinable, which ends the program.
TEST_F (ScriptHostConcurrency, InitialisationsWhileTheAudioThreadRenders)
{
    writeScript (postingConstantGraph (0.25, -0.5));
    CorvanePluginProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor.initialised.load());

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 }, unexpected { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        // At least 20 blocks are rendered even if the initialisations finish sooner.
        while (! done.load() || blocks.load() < 20)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample (ch, i, rampValue (ch, i));
            processor.processBlock (buffer, midi);
            for (int i = 0; i < 64; ++i)
            {
                const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
                // Zero is accepted for the start of a fade-in and for silence. Both channels must
                // agree on the source: at index 0, left 0.25 with right -0.01 is neither the graph
                // nor the ramp and counts as unexpected.
                const bool graph = (l == 0.25f || l == 0.0f) && (r == -0.5f || r == 0.0f);
                const bool through = l == rampValue (0, i) && r == rampValue (1, i);
                if (! graph && ! through)
                    ++unexpected;
            }
            ++blocks;
        }
    });

    for (int round = 0; round < 5; ++round)
        processor.initialize();
    done = true;
    // The thread uses the buffers' counters and the processor by reference, so it must end before
    // they are read for the result or destroyed.
    audio.join();

    EXPECT_EQ (unexpected.load(), 0);
    EXPECT_TRUE (processor.initialised.load());
    EXPECT_EQ (nodeCount (processor), 4u);
}
