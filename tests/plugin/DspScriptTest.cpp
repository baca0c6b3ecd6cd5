// The shipped "dsp-entry.js" against a real graph runtime: the script gets the plug-in's native
// functions and is called through the plug-in's call wrapper with the plug-in's payloads.
#include "convolution/ConvolutionNode.h"
#include "graph/AudioBufferResource.h"
#include "graph/HostTransportInfo.h"
#include "graph/Json.h"
#include "graph/RootNode.h"
#include "graph/nodes/DefaultNodeTypes.h"
#include "nodes/ChorusNode.h"
#include "nodes/CorvaMeterNode.h"
#include "nodes/FilterNode.h"
#include "nodes/FmaNode.h"
#include "nodes/GrainEngineNode.h"
#include "nodes/LimiterNode.h"
#include "nodes/MidSideNode.h"
#include "nodes/MixerNode.h"
#include "nodes/OutputNode.h"
#include "nodes/ParamNode.h"
#include "nodes/SpectrumNode.h"
#include "nodes/TimeNode.h"
#include "nodes/VoltNode.h"
#include "nodes/dsp/FastMath.h"
#include "plugin/NativeFunctions.h"
#include "plugin/OwnNodeTypes.h"
#include "plugin/ScriptContext.h"
#include "plugin/ScriptPayload.h"
#include "state/StateObject.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using vorn::script::ArgumentList;
using vorn::script::ScriptContext;
using vorn::script::ScriptValue;
using Json = nlohmann::ordered_json;
using Node = elem::GraphNode<float>;

// Finds the repository from VORN_TEST_FIXTURES when that is set, otherwise from the path the
// compiler recorded for this source. Two parents are removed from the variable's path, so
// "/r/tests/fixtures" gives "/r"; three are removed from "/r/tests/plugin/DspScriptTest.cpp".
// Moving this source to another depth means changing the count in the second return.
std::filesystem::path repositoryRoot()
{
    if (const char* fixtures = std::getenv ("VORN_TEST_FIXTURES"))
        return std::filesystem::path (fixtures).parent_path().parent_path();
    return std::filesystem::path (__FILE__).parent_path().parent_path().parent_path();
}

// Reads the whole file in one go. Binary mode keeps the bytes as they are on disk, and a path that
// cannot be opened throws with its name, so the calling test fails there instead of running on
// empty text.
std::string readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text is read at the first call and shared by all hosts of the test run, so the returned
// reference stays valid until the program ends. If reading throws, the static stays uninitialised
// and the next call tries again.
const std::string& shippedScript()
{
    static const std::string text = readFile (repositoryRoot() / "dist" / "dsp-entry.js");
    return text;
}

// Parsed once and kept like the script text. Code that wants a variation has to copy it first, as
// withImpulseResponse does with the node list.
const Json& shippedManifest()
{
    static const Json manifest = Json::parse (readFile (repositoryRoot() / "dist" / "manifests" / "Drisk" / "manifest.json"));
    return manifest;
}

// Host parameters the graph does not read through "corvaParam": settings the script sets as node
// properties, and macros, which only act where a modulation routes them.
bool isReadAsProperty (const std::string& id)
{
    // The ids listed here have to match how the script uses them. An id missing from the set is
    // expected as a "corvaParam" node by hostParametersOfTheChain, and the comparisons with
    // liveParameterIds then fail.
    static const std::set<std::string> properties { "filterMode", "filterSteepness", "grainsDelayEnabled",
                                                    "limiterAttack", "limiterRelease", "limiterRatio" };
    return properties.contains (id) || id.starts_with ("macro");
}

// The manifest's host parameters that enter the graph as "corvaParam" nodes when the modules of
// `prefixes` (and the input and output stages) are in the chain.
std::set<std::string> hostParametersOfTheChain (const std::set<std::string>& prefixes)
{
    // These ids carry no module prefix and are counted as present whatever the chain is. With the
    // prefix "filter", for example, "filterCutoff" is added by the prefix test, while "filterMode"
    // passes it too but is dropped again by isReadAsProperty.
    static const std::set<std::string> stages { "inputGain", "balance", "width", "mix", "outputGain" };
    std::set<std::string> ids;
    for (auto& p : shippedManifest()["parameters"])
    {
        const auto id = p["paramId"].get<std::string>();
        bool inChain = stages.contains (id);
        for (auto& prefix : prefixes)
            inChain = inChain || id.starts_with (prefix);
        if (inChain && ! isReadAsProperty (id))
            ids.insert (id);
    }
    // Guards the expectation itself: if the manifest's ids changed, the set could shrink without
    // notice and the comparisons would prove less than they seem to.
    EXPECT_TRUE (ids.contains ("mix") && ids.contains ("outputGain"));
    return ids;
}

// The manifest's defaults as the state document holds them.
Json defaultState()
{
    // Flattens the manifest into one object. The LFOs and the additional state become members at
    // the top level beside the parameters, which are keyed by "paramId". Sections are written one
    // after the other, so a key that occurs in two of them keeps the value written last.
    const auto& manifest = shippedManifest();
    Json state = Json::object();
    state["nodes"] = manifest["nodes"];
    state["modulations"] = manifest["modulations"];
    state["macros"] = manifest["macros"];
    for (auto& [key, value] : manifest["lfos"].items())
        state[key] = value;
    for (auto& [key, value] : manifest["additionalState"].items())
        state[key] = value;
    state["pluginName"] = "Drisk";
    for (auto& p : manifest["parameters"])
        state[p["paramId"].get<std::string>()] = p["defaultValue"];
    for (auto& v : manifest["stateVariables"])
        state[v["paramId"].get<std::string>()] = v["defaultValue"];
    state["activePresetPath"] = "";
    return state;
}

struct Stereo
{
    std::vector<float> left, right;
};

// A block of two sines (440 Hz left, 660 Hz right) that continues from block to block.
Stereo sineBlock (int blockIndex, int blockSize, double sampleRate, float amplitude = 0.5f)
{
    // Time is taken from the absolute sample number, not from a running phase, so any block can be
    // computed again on its own. Block 1 of 256 samples starts at sample 256, which is 5.33 ms at
    // 48 kHz, exactly where block 0 left off. Tests use this to recreate the input that belongs to
    // a rendered block.
    Stereo s { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    for (int i = 0; i < blockSize; ++i)
    {
        const double t = (blockIndex * blockSize + i) / sampleRate;
        s.left[i] = amplitude * (float) std::sin (2.0 * M_PI * 440.0 * t);
        s.right[i] = amplitude * (float) std::sin (2.0 * M_PI * 660.0 * t);
    }
    return s;
}

// One plug-in instance as far as the script sees it: a runtime with every node type, the
// parameter readouts of the manifest, and a script context with the four native functions.
class DspHost
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    // The default binds the natives and accepts batches. refuseBatches has an effect only together
    // with bindNatives, because it is the bound "__postNativeMessage__" that throws.
    struct Options
    {
        bool bindNatives = true;
        bool refuseBatches = false;
    };

    DspHost() : DspHost (Options {}) {}

    // Prepares everything except the script: readouts, index map, node types, default values and
    // natives. Loading is a separate call, so a test can publish impulse responses first or
    // evaluate the script twice in the same context.
    explicit DspHost (Options options)
        : readouts (shippedManifest()["parameters"].size()), runtime (sampleRate, blockSize)
    {
        // Indices follow the order of the manifest, from 0 up to one less than the size given to
        // readouts. The map is filled before registerAll receives it together with the readouts,
        // as an id that is not in it has no readout to belong to.
        int index = 0;
        for (auto& p : shippedManifest()["parameters"])
            indexById[p["paramId"].get<std::string>()] = index++;

        elem::DefaultNodeTypes<float>::registerInto (runtime);
        EXPECT_EQ (OwnNodeTypes::registerAll (runtime, readouts, indexById), 0);
        setReadouts (defaultState());

        if (options.bindNatives)
            bindNatives (options.refuseBatches);
    }

    void loadScript() { context.evaluate (shippedScript(), "dsp-entry.js"); }

    // Calls a receive function the way the plug-in does, with a JSON text payload. The plug-in only
    // ever sends JSON; any other text is handed to the function directly.
    void receiveText (const std::string& function, const std::string& jsonText)
    {
        // Json::accept checks the text without throwing. Valid JSON that is no object, such as
        // "42" or "[1, 2]", still takes the plug-in's path; only text like "not json" or a cut-off
        // object goes to the other branch.
        if (Json::accept (jsonText))
        {
            // The text is parsed into a state object and turned into the call that the plug-in
            // itself would evaluate. The message loop is pumped before returning, so a caller can
            // look at batches and roots right after this.
            context.evaluate (buildReceiveCall (function, ScriptPayload::fromState (StateObject::parseJSON (jsonText))));
            context.pumpMessageLoop();
        }
        else
        {
            // Dumping the text as a JSON string quotes and escapes it, so the script receives it
            // as one string argument and not as source code. The text {"mix": becomes "{\"mix\": "
            // in the call.
            context.evaluate ("globalThis." + function + "(" + Json (jsonText).dump() + ")");
        }
    }

    // The payload is serialised here and parsed again in receiveText, so what reaches the script
    // has been through text, as it would from the plug-in.
    void receive (const std::string& function, const Json& payload) { receiveText (function, payload.dump()); }

    // This message tells the script which host parameters exist. Until it arrives the graph takes
    // its controls from the state alone and holds no "corvaParam" nodes; when it arrives after a
    // state, the graph is rebuilt.
    void sendPluginInfo() { receive ("__receivePluginInfo__", Json { { "pluginName", "Drisk" }, { "manifest", shippedManifest() } }); }

    // What the plug-in does at initialisation: the plug-in info, then the state without fade-in.
    void start (const Json& state)
    {
        // The readouts come first so that parameter nodes find the values of this state when they
        // start. The plug-in info goes before the state because on its own it sends no batch; in
        // the other order the state would build one graph and the info a second.
        setReadouts (state);
        sendPluginInfo();
        receive ("__receiveStateChangeWithoutFadeIn__", state);
    }

    void setReadouts (const Json& state)
    {
        // Only ids present with a numeric value are written; the others keep what they had. JSON
        // booleans do not count as numbers, so a value such as false leaves its readout untouched.
        for (auto& [id, index] : indexById)
            if (state.contains (id) && state[id].is_number())
                readouts[(std::size_t) index].store ({ state[id].get<float>(), 1 });
    }

    // Acts as host automation: it writes the readout and tells the script nothing. An unknown id
    // throws std::out_of_range from at().
    void setParameter (const std::string& id, float value) { readouts[(std::size_t) indexById.at (id)].store ({ value, 1 }); }

    Stereo render (const Stereo& input)
    {
        // Both output channels take the length of the left input, so the two input channels must
        // be equally long.
        Stereo out { std::vector<float> (input.left.size(), 0.0f), std::vector<float> (input.left.size(), 0.0f) };
        renderInto (input, out);
        return out;
    }

    // As the audio callback calls the runtime: into buffers that exist.
    void renderInto (const Stereo& input, Stereo& out)
    {
        // The runtime gets four inputs: the stereo signal and two silent channels. The silence
        // buffer holds blockSize samples, so a block passed here must not be longer than that.
        const float* inputs[] = { input.left.data(), input.right.data(), silence.data(), silence.data() };
        float* outputs[] = { out.left.data(), out.right.data() };
        runtime.process (inputs, 4, outputs, 2, input.left.size(), &transport);
        // The song position moves only while the transport plays. One block of 256 samples takes
        // it from 0 to 256; in a test that leaves the transport stopped it stays where it was.
        if (transport.isPlaying)
            transport.timeInSamples += (int64_t) input.left.size();
    }

    // Renders blocks of the sine input, from block index first on.
    std::vector<Stereo> renderSines (int first, int count)
    {
        // Callers pass on the block index where the last rendering stopped, for example (0, 10)
        // and then (10, 20). Starting again at 0 would make the sine jump, and the jump would be
        // heard in the output.
        std::vector<Stereo> blocks;
        for (int b = first; b < first + count; ++b)
            blocks.push_back (render (sineBlock (b, blockSize, sampleRate)));
        return blocks;
    }

    // As renderSines, counting what the audio thread allocates and frees meanwhile.
    std::vector<Stereo> renderSinesCounted (int first, int count, std::size_t& allocationsAndFrees)
    {
        // Inputs and outputs are all allocated before the counter exists, so what it sees is the
        // call to renderInto alone. Building a block inside the counted loop would add allocations
        // that the audio thread does not make.
        std::vector<Stereo> in, out;
        for (int b = first; b < first + count; ++b)
        {
            in.push_back (sineBlock (b, blockSize, sampleRate));
            out.push_back (Stereo { std::vector<float> (blockSize), std::vector<float> (blockSize) });
        }
        vorn::test::ScopedAllocationCounter counter;
        for (std::size_t b = 0; b < in.size(); ++b)
            renderInto (in[b], out[b]);
        // The total is read while the counter is still in scope and before the input buffers are
        // freed at the end of the function.
        allocationsAndFrees = counter.total();
        return out;
    }

    // The roots that sound (or fade in): those of the graph the script committed last.
    std::set<int32_t> activeRoots() const
    {
        // The runtime's current roots can include old ones that are fading out. The target gain
        // separates them: it is above 0.5 for a root that is on or fading in, however quiet it
        // still is, so the answer is right directly after a batch, before any block is rendered.
        std::set<int32_t> roots;
        for (auto id : runtime.getCurrentRoots())
            if (auto* root = dynamic_cast<elem::RootNode<float>*> (runtime.getNode (id).get()); root && root->getTargetGain() > 0.5f)
                roots.insert (id);
        return roots;
    }

    // Ids of the nodes reachable from the active roots, or from every current root.
    std::set<int32_t> liveNodeIds (bool activeOnly = true) const
    {
        // Walks the graph with an explicit stack, from the roots towards their children. An id
        // already in the set is skipped, so a node shared by several parents is expanded once and
        // a feedback loop cannot keep the walk going.
        std::set<int32_t> seen;
        // With activeOnly false the walk also covers graphs that are still fading out. The
        // collection tests compare that larger set with the node table to find leftovers.
        const auto roots = activeOnly ? activeRoots() : runtime.getCurrentRoots();
        std::vector<int32_t> stack (roots.begin(), roots.end());
        auto& table = runtime.getNodeTable();
        while (! stack.empty())
        {
            const auto id = stack.back();
            stack.pop_back();
            if (! seen.insert (id).second)
                continue;
            if (auto it = table.find (id); it != table.end())
                for (auto& c : it->second.children)
                    stack.push_back (c.source);
        }
        return seen;
    }

    // Nodes of class T among the nodes reachable from the roots.
    template <typename T>
    std::vector<std::shared_ptr<Node>> liveNodesOf() const
    {
        // The result is ordered by ascending id because the id set is sorted, which the module
        // order test relies on. The shared pointers keep the nodes alive while the vector exists,
        // so it should not be held across a garbage collection.
        std::vector<std::shared_ptr<Node>> found;
        for (auto id : liveNodeIds())
            if (auto node = runtime.getNode (id); dynamic_cast<T*> (node.get()) != nullptr)
                found.push_back (node);
        return found;
    }

    // Counts over the whole node table, including nodes that no root reaches any more. Unlike
    // liveNodesOf it therefore shows whether retired nodes are still waiting to be collected.
    template <typename T>
    std::size_t countInTable() const
    {
        std::size_t n = 0;
        for (auto& [id, entry] : runtime.getNodeTable())
            n += dynamic_cast<T*> (entry.node.get()) != nullptr ? 1 : 0;
        return n;
    }

    // A set, because one host parameter may be read by more than one node. A parameter node
    // without the property would appear as an empty id and break the comparison with the
    // manifest's ids.
    std::set<std::string> liveParameterIds() const
    {
        std::set<std::string> ids;
        for (auto& node : liveNodesOf<ParamNode>())
            ids.insert (node->getPropertyWithDefault ("paramId", ""));
        return ids;
    }

    // The events of the live nodes of class T, as (type, payload).
    template <typename T>
    std::vector<std::pair<std::string, elem::js::Value>> eventsOf()
    {
        // Asks the live nodes for their events on the calling thread and gathers them in ascending
        // node id. Nodes of a graph that is fading out are left out, since liveNodesOf starts from
        // the active roots.
        std::vector<std::pair<std::string, elem::js::Value>> events;
        elem::NodeEventCallback collect = [&] (std::string const& type, elem::js::Value payload) {
            events.emplace_back (type, std::move (payload));
        };
        for (auto& node : liveNodesOf<T>())
            node->processEvents (collect);
        return events;
    }

    // Looks at every batch since the host was built, so an early failure shows in later checks as
    // well. It is also true when no batch was sent, which is why the first test checks batches
    // separately.
    bool allResultsOk() const
    {
        for (int code : resultCodes)
            if (code != 0)
                return false;
        return true;
    }

    // Members are destroyed in reverse order of declaration, so the script context goes before the
    // runtime its functions use, and the runtime before the readouts and the index map its node
    // types were registered with. Keep this order when adding members.
    OwnNodeTypes::Readouts readouts;
    OwnNodeTypes::IndexById indexById;
    elem::Runtime<float> runtime;
    std::shared_mutex runtimeMutex;
    // The lambda captures this, so a host has to stay at its address for as long as the script
    // context can call back.
    NativeFunctions::Host natives { [] { return sampleRate; }, runtimeMutex, [this] { return &runtime; } };
    ScriptContext context;
    HostTransportInfo transport { nullptr, 120.0, 4, 4, false, 0.0, 0 };

    std::vector<std::string> batches;  // every batch the script sent, as text
    std::vector<int> resultCodes;      // the runtime's result of each
    std::set<int32_t> collected;       // every id the garbage collection removed
    int logCalls = 0;

private:
    // The plug-in's functions, observed: the batches with their result codes, the ids collected and
    // the log calls.
    void bindNatives (bool refuseBatches)
    {
        // The plug-in's own functions are registered first, then three of them are registered
        // again below in an observed form. In the other order the plain versions would come last
        // and nothing would be recorded. The remaining one is used as it is.
        NativeFunctions::registerAll (context, natives);

        // The flag is captured by value because the parameter is gone by the time the script
        // calls. A refused batch throws before anything is recorded, so batches and resultCodes
        // both stay empty in that mode.
        context.registerFunction ("__postNativeMessage__", [this, refuseBatches] (const ArgumentList& args) -> ScriptValue {
            if (refuseBatches)
                throw std::runtime_error ("refused");
            // Refuses what is no batch as the plug-in does; applies nothing without a runtime.
            NativeFunctions::postNativeMessage (batchCheck, args);
            // The argument is dereferenced only after the check above has had its chance to reject
            // it.
            const auto text = args[0]->getString();
            // The text is stored just before its result code, so batches[i] and resultCodes[i]
            // belong together.
            batches.push_back (text);
            // Taken after the check has returned, because batchCheck is set up with the same mutex
            // and a thread must not lock a shared mutex it already holds.
            std::shared_lock<std::shared_mutex> lock (runtimeMutex);
            resultCodes.push_back (runtime.applyInstructions (elem::js::parseJSON (text).getArray()));
            return {};
        });
        // Passes the plug-in's answer on to the script unchanged and notes the ids in it. They are
        // read out before the text is moved into the return value. The set grows over the whole
        // life of the host, so a test can ask about a graph that went several collections ago.
        context.registerFunction ("runNativeGC", [this] (const ArgumentList&) {
            auto text = NativeFunctions::runNativeGC (natives);
            const auto ids = elem::js::parseJSON (text);
            for (auto& id : ids.getArray())
                collected.insert ((int32_t) id.getNumber());
            return ScriptValue (std::move (text));
        });
        // Only the number of calls is kept. Tests expect 0 in normal operation and more than 0
        // when batches are refused.
        context.registerFunction ("__log__", [this] (const ArgumentList&) {
            ++logCalls;
            return ScriptValue();
        });
    }

    NativeFunctions::Host batchCheck { [] { return sampleRate; }, runtimeMutex, [] { return (elem::Runtime<float>*) nullptr; } };
    // Round brackets matter here: they give blockSize zeros, whereas braces around the same two
    // values would give a vector of two elements.
    std::vector<float> silence = std::vector<float> (blockSize, 0.0f);
};

// The opcodes of one batch text.
std::vector<int> opcodesOf (const std::string& batchText)
{
    // A batch is an array of instructions and each instruction an array led by its opcode. In
    // these tests 0 creates a node with its type at index 2, 3 sets the property named at index 2,
    // and 4 is the activation; index 1 of a property instruction is the node id.
    std::vector<int> ops;
    for (auto& instruction : Json::parse (batchText))
        ops.push_back (instruction[0].get<int>());
    return ops;
}

float peakOf (const std::vector<Stereo>& blocks)
{
    // The maximum over both channels, or 0 for no blocks. A NaN loses each comparison and leaves
    // the peak as it was, so this check needs allFinite beside it.
    float peak = 0.0f;
    for (auto& b : blocks)
        for (std::size_t i = 0; i < b.left.size(); ++i)
            peak = std::max ({ peak, std::fabs (b.left[i]), std::fabs (b.right[i]) });
    return peak;
}

bool allFinite (const std::vector<Stereo>& blocks)
{
    for (auto& b : blocks)
        for (std::size_t i = 0; i < b.left.size(); ++i)
            if (! std::isfinite (b.left[i]) || ! std::isfinite (b.right[i]))
                return false;
    return true;
}

// Adds up in double to keep precision over many small squares. A full-scale reference: a sine of
// amplitude 0.5 gives about 0.354. An empty vector divides zero by zero and gives NaN.
double rmsOf (const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += (double) x * x;
    return std::sqrt (sum / (double) v.size());
}

// An impulse response published the way the processor publishes one: path + ":0", ":1", ":sr".
void publishImpulseResponse (elem::Runtime<float>& runtime, const std::string& path, float decay)
{
    // A decaying pattern of 2048 samples, about 43 ms at 48 kHz, with a positive spike at each
    // seventh sample. With a decay of 0.995 it begins 0.3, -0.0995 and reaches about 0.29 at
    // sample 7. The decay has to stay below 1 for the tail to die away.
    std::vector<float> samples (2048);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i % 7 == 0 ? 0.3f : -0.1f) * std::pow (decay, (float) i);
    auto& resources = runtime.getSharedResources();
    const float rate = (float) DspHost::sampleRate;
    // The sample rate travels as a buffer of one sample next to the audio. Both channels get the
    // same samples, so left and right differ only by their resource names.
    resources.add (path + ":sr", std::make_shared<elem::AudioBufferResource> (&rate, 1));
    resources.add (path + ":0", std::make_shared<elem::AudioBufferResource> (samples.data(), samples.size()));
    resources.add (path + ":1", std::make_shared<elem::AudioBufferResource> (samples.data(), samples.size()));
}

Json withImpulseResponse (const std::string& path)
{
    // A delta that carries the whole node list, the manifest's modules followed by the
    // convolution, together with the path of the response. The path need not be published: tests
    // also use it with a missing one and still expect a rebuild without errors.
    Json nodes = shippedManifest()["nodes"];
    nodes.push_back ({ { "type", "convA" }, { "id", "convA" } });
    return Json { { "nodes", nodes }, { "convAIr", path } };
}

const std::string factoryRoom = "Impulse Responses/Corvane/Rooms/Room.impulse";

// Every module in the chain, every modulation source routed, an impulse response named.
Json fullState()
{
    // Switches on the looper and the grains and names a response on top of the defaults. The seven
    // routes take each source, two LFOs, the envelope and four macros, to a different target. A
    // test that wants convolution to sound has to publish factoryRoom before it sends this state.
    auto state = defaultState();
    state["timeEnabled"] = true;
    state["grainsEnabled"] = true;
    state["convAIr"] = factoryRoom;
    state["timeLength"] = 10; // a loop of a few blocks
    state["modulations"] = Json::array ({
        { { "source", "lfo1" }, { "target", "filterCutoff" }, { "amount", -40 } },
        { { "source", "lfo2" }, { "target", "chorusDepth" }, { "amount", 30 } },
        { { "source", "env" }, { "target", "voltDrive" }, { "amount", 20 } },
        { { "source", "macro1" }, { "target", "grainsMix" }, { "amount", 30 } },
        { { "source", "macro2" }, { "target", "timeMix" }, { "amount", -30 } },
        { { "source", "macro3" }, { "target", "width" }, { "amount", 50 } },
        { { "source", "macro4" }, { "target", "convAMix" }, { "amount", -20 } },
    });
    return state;
}

// The types of the nodes created by the batches from index `first` on.
std::vector<std::string> createsNodes (const std::vector<std::string>& batches, std::size_t first)
{
    // The caller notes batches.size() before sending a message and passes it as first, so the
    // result covers just what that message caused. An empty result means the graph was changed
    // without new nodes.
    std::vector<std::string> types;
    for (auto i = first; i < batches.size(); ++i)
        for (auto& instruction : Json::parse (batches[i]))
            if (instruction[0] == 0)
                types.push_back (instruction[2].get<std::string>());
    return types;
}

// Whether the batches from index `first` on set the property `key` of some node.
bool setsProperty (const std::vector<std::string>& batches, std::size_t first, const std::string& key)
{
    // The node id is not compared, so this tells that a property of this name was set, not on
    // which node.
    for (auto i = first; i < batches.size(); ++i)
        for (auto& instruction : Json::parse (batches[i]))
            if (instruction[0] == 3 && instruction[2] == key)
                return true;
    return false;
}

// The node types a script's batches created.
std::set<std::string> createdTypes (const std::vector<std::string>& batches)
{
    std::set<std::string> types;
    for (auto& text : batches)
        for (auto& instruction : Json::parse (text))
            if (instruction[0] == 0)
                types.insert (instruction[2].get<std::string>());
    return types;
}

// The root-mean-square of the difference of two renderings, relative to the first.
double relativeDifference (const std::vector<Stereo>& a, const std::vector<Stereo>& b)
{
    // Squares are summed over both channels and all blocks before dividing, so loud passages weigh
    // more than quiet ones. If b is a scaled by 0.9 the result is 0.1. The second rendering must
    // have at least as many blocks and samples as the first.
    double difference = 0.0, level = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        for (std::size_t i = 0; i < a[k].left.size(); ++i)
        {
            const double dl = a[k].left[i] - b[k].left[i], dr = a[k].right[i] - b[k].right[i];
            difference += dl * dl + dr * dr;
            level += (double) a[k].left[i] * a[k].left[i] + (double) a[k].right[i] * a[k].right[i];
        }
    // The lower bound avoids a division by zero when the first rendering is silent; any sound in
    // the second then gives a very large value.
    return std::sqrt (difference / std::max (level, 1.0e-20));
}
} // namespace

TEST (DspScript, BuildsABoundedStereoChainDrivenByTheHostParameters)
{
    DspHost host;
    host.loadScript();
    host.start (defaultState());

    ASSERT_FALSE (host.batches.empty());
    EXPECT_TRUE (host.allResultsOk());
    EXPECT_EQ (host.logCalls, 0);

    // Two audio roots and one metering root.
    ASSERT_EQ (host.activeRoots().size(), 3u);
    // A multiset, because channel 0 occurs twice: one audio root and the metering root. A plain
    // set would merge them and hide a missing root. The default of -1 makes a root without the
    // property stand out.
    std::multiset<int> channels;
    for (auto id : host.activeRoots())
        channels.insert ((int) host.runtime.getNode (id)->getPropertyWithDefault ("channel", -1.0));
    EXPECT_EQ (channels, (std::multiset<int> { 0, 0, 1 }));

    // The default chain: valve drive, filter and chorus; the looper, the grains and convolution
    // (no impulse response named) are out, and nothing is modulated.
    EXPECT_EQ (host.liveNodesOf<MixerNode>().size(), 1u);
    EXPECT_EQ (host.liveNodesOf<VoltNode>().size(), 2u);
    EXPECT_EQ (host.liveNodesOf<FilterNode>().size(), 2u);
    EXPECT_EQ (host.liveNodesOf<ChorusNode>().size(), 1u);
    EXPECT_EQ (host.liveNodesOf<ConvolutionNode>().size(), 0u);
    EXPECT_EQ (host.liveNodesOf<TimeNode>().size(), 0u);
    EXPECT_EQ (host.liveNodesOf<GrainEngineNode>().size(), 0u);
    EXPECT_EQ (host.liveNodesOf<FmaNode>().size(), 0u);
    EXPECT_EQ (host.liveNodesOf<MidSideNode>().size(), 1u);
    EXPECT_EQ (host.liveNodesOf<OutputNode>().size(), 2u);
    EXPECT_EQ (host.liveNodesOf<LimiterNode>().size(), 2u);
    EXPECT_EQ (host.liveNodesOf<CorvaMeterNode>().size(), 4u); // input, output, the limiter's in and out
    EXPECT_EQ (host.liveNodesOf<SpectrumNode>().size(), 1u);
    EXPECT_EQ (host.liveParameterIds(), hostParametersOfTheChain ({ "volt", "filter", "chorus" }));

    // Starts at 1 so that the zero expected below has to come from the counter.
    std::size_t allocations = 1;
    const auto out = host.renderSinesCounted (0, 40, allocations);
    EXPECT_EQ (allocations, 0u);

    EXPECT_TRUE (allFinite (out));
    EXPECT_LT (peakOf (out), 2.0f);
    // Levels are taken from the last of the 40 blocks, about 210 ms in, when start-up is over. A
    // chain that went silent after a good beginning would fail here.
    EXPECT_GT (rmsOf (out.back().left), 0.05);
    EXPECT_GT (rmsOf (out.back().right), 0.05);

    // The effect is heard: the output is not the input.
    const auto lastIn = sineBlock (39, DspHost::blockSize, DspHost::sampleRate);
    float difference = 0.0f;
    for (int i = 0; i < DspHost::blockSize; ++i)
        difference = std::max (difference, std::fabs (out.back().left[i] - lastIn.left[i]));
    EXPECT_GT (difference, 0.01f);

    // The meters and the spectrum sit under an active root and report under their names.
    std::set<std::string> meterSources;
    for (auto& [type, payload] : host.eventsOf<CorvaMeterNode>())
    {
        EXPECT_EQ (type, "snapshot");
        meterSources.insert (payload.getObject().at ("source").getString());
        EXPECT_GT (payload.getObject().at ("data").getNumber(), -60.0);
    }
    EXPECT_EQ (meterSources, (std::set<std::string> { "inputMeter", "limiterInput", "limiterOutput", "outputMeter" }));

    auto spectrum = host.eventsOf<SpectrumNode>();
    ASSERT_EQ (spectrum.size(), 1u);
    EXPECT_EQ (spectrum[0].first, "spectrum");
    EXPECT_EQ (spectrum[0].second.getObject().at ("source").getString(), "outputSpectrum");
    EXPECT_EQ (spectrum[0].second.getObject().at ("data").getFloat32Array().size(), 256u);

    for (auto id : host.activeRoots())
        EXPECT_TRUE (host.runtime.getNode (id)->getPropertyWithDefault ("active", false));
}

TEST (DspScript, DryMixReproducesTheInputOnceTheRootsHaveFadedIn)
{
    struct Case
    {
        const char* function;
        int fadeSamples; // samples before the roots reach full gain
    };
    // The second case allows 48000 * 0.02 = 960 samples, which is 3.75 blocks. The first allows a
    // single sample, so from sample 1 on the output has to equal the input.
    const Case cases[] = {
        { "__receiveStateChangeWithoutFadeIn__", 1 },
        { "__receiveStateChange__", (int) (DspHost::sampleRate * 0.02) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.function);
        DspHost host;
        host.loadScript();
        auto state = defaultState();
        // With the mix at 0 and the limiter off just the dry path is left, so any deviation from
        // the input comes from the root gains.
        state["mix"] = 0;
        state["limiterEnabled"] = false;
        // The steps of start are spelled out here because the receive function differs from case
        // to case.
        host.setReadouts (state);
        host.sendPluginInfo();
        host.receive (c.function, state);
        ASSERT_TRUE (host.allResultsOk());

        float before = 0.0f, after = 0.0f;
        const auto renderAndCompare = [&] (int firstBlock) {
            for (int b = firstBlock; b < firstBlock + 8; ++b)
            {
                const auto in = sineBlock (b, DspHost::blockSize, DspHost::sampleRate);
                const auto out = host.render (in);
                for (int i = 0; i < DspHost::blockSize; ++i)
                {
                    const int n = b * DspHost::blockSize + i;
                    const float error = std::max (std::fabs (out.left[i] - in.left[i]), std::fabs (out.right[i] - in.right[i]));
                    // Each error goes to one of two maxima, depending on whether its sample lies
                    // before or after the end of the fade. With 960 fade samples, block 3 is
                    // split: its first 192 samples count as before, the other 64 as after.
                    float& worst = n >= c.fadeSamples ? after : before;
                    worst = std::max (worst, error);
                }
            }
        };
        renderAndCompare (0);
        EXPECT_LT (after, 1.0e-6f);
        if (c.fadeSamples > 1)
        {
            EXPECT_GT (before, 0.01f); // the fade-in is heard
        }

        // A rebuild hands over from the old roots to the new ones without a gap or a doubling:
        // at once without a fade, or as a crossfade whose gains add up to one.
        const auto roots = host.activeRoots();
        state.update (withImpulseResponse ("Impulse Responses/User/Missing.impulse"));
        host.receive (c.function, state);
        ASSERT_TRUE (host.allResultsOk());
        // Without new roots the comparison that follows would only repeat the first one and say
        // nothing about the handover.
        ASSERT_NE (host.activeRoots(), roots);
        // Sample numbers start at 8 * 256 = 2048 here, beyond both fade lengths, so even the first
        // sample of the handover is held to the tight limit.
        renderAndCompare (8);
        EXPECT_LT (after, 1.0e-6f);
    }
}

TEST (DspScript, HostParameterChangesReachTheAudioWithinOneBlockWithoutTheScript)
{
    struct Case
    {
        const char* paramId;
        float value;
    };
    const Case cases[] = { { "mix", 40.0f }, { "inputGain", -12.0f }, { "outputGain", -12.0f }, { "voltDrive", 90.0f } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.paramId);
        // Two identical instances; only one of them sees the change.
        DspHost reference, changed;
        // Both run ten blocks with the same input first, so their filters, delays and smoothers
        // are in the same condition and the later difference is due to the parameter alone.
        for (auto* host : { &reference, &changed })
        {
            host->loadScript();
            host->start (defaultState());
            host->renderSines (0, 10);
        }
        const auto batchesBefore = changed.batches.size();

        changed.setParameter (c.paramId, c.value);
        const auto in = sineBlock (10, DspHost::blockSize, DspHost::sampleRate);
        const auto a = reference.render (in);
        const auto b = changed.render (in);

        float difference = 0.0f;
        for (int i = 0; i < DspHost::blockSize; ++i)
            difference = std::max ({ difference, std::fabs (a.left[i] - b.left[i]), std::fabs (a.right[i] - b.right[i]) });
        EXPECT_GT (difference, 1.0e-3f);
        // No new batch means that the value went from the readout straight into the graph.
        EXPECT_EQ (changed.batches.size(), batchesBefore);
    }
}

TEST (DspScript, OutputGainFollowsItsParameterExactlyOnTheDryPath)
{
    DspHost host;
    host.loadScript();
    auto state = defaultState();
    state["mix"] = 0;
    state["limiterEnabled"] = false;
    host.start (state);
    host.renderSines (0, 4);

    host.setParameter ("outputGain", -12.0f);
    // Renders blocks 4 to 43, so the last output belongs to input block 43. The other 39 give the
    // gain change time to settle before it is measured.
    const auto out = host.renderSines (4, 40);
    const auto in = sineBlock (43, DspHost::blockSize, DspHost::sampleRate);
    // About 0.251 for -12 dB. With an amplitude of 0.5 the output should peak near 0.126, and the
    // tolerance is under a thousandth of that.
    const float expected = fastDbToGain (-12.0f);
    for (int i = 0; i < DspHost::blockSize; ++i)
        ASSERT_NEAR (out.back().left[i], in.left[i] * expected, 1.0e-4f) << i;
}

TEST (DspScript, StateControlsChangeByPropertiesOnly)
{
    // Without the plug-in info no host parameter is known: every control follows the state.
    DspHost host;
    host.loadScript();
    auto state = defaultState();
    state["mix"] = 0;
    state["limiterEnabled"] = false;
    host.receive ("__receiveStateChangeWithoutFadeIn__", state);
    ASSERT_TRUE (host.allResultsOk());
    EXPECT_TRUE (host.liveParameterIds().empty());
    const auto roots = host.activeRoots();
    host.renderSines (0, 4);

    struct Case
    {
        const char* function;
        Json delta;
    };
    // The function name with a space at its end is used exactly so throughout the tests. Where
    // receiveText pastes it into a direct call, the space lands before the bracket, which script
    // syntax permits.
    const Case cases[] = {
        { "__receiveParameterStateDelta__ ", { { "outputGain", -12 } } },
        { "__receiveStateDelta__", { { "chorusMix", 80 }, { "width", 50 } } },
        { "__receiveStateDelta__", { { "activeTab", "volt" } } }, // changes nothing in the graph
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.delta.dump());
        const auto sent = host.batches.size();
        host.receive (c.function, c.delta);
        EXPECT_EQ (host.activeRoots(), roots);
        EXPECT_TRUE (host.allResultsOk());
        // A delta is gathered into one batch at most, and one that concerns nothing in the graph
        // may send none. In what is sent, opcode 3 is the only one allowed, so nodes and roots
        // stay as they are.
        EXPECT_LE (host.batches.size(), sent + 1);
        for (auto i = sent; i < host.batches.size(); ++i)
            for (int op : opcodesOf (host.batches[i]))
                EXPECT_EQ (op, 3) << host.batches[i];
    }

    // The output gain arrived through the script this time.
    const auto out = host.renderSines (4, 40);
    const auto in = sineBlock (43, DspHost::blockSize, DspHost::sampleRate);
    // setParameter is not called in this test, so the readout still holds its default and the
    // lower level can only stem from the delta. The expected value is about 0.354 * 0.251 = 0.089.
    EXPECT_NEAR (rmsOf (out.back().left), rmsOf (in.left) * fastDbToGain (-12.0f), 1.0e-3);

    // Learning the host parameters changes the graph: a rebuild with "corvaParam" nodes.
    host.sendPluginInfo();
    EXPECT_TRUE (host.allResultsOk());
    EXPECT_NE (host.activeRoots(), roots);
    EXPECT_EQ (host.liveParameterIds(), hostParametersOfTheChain ({ "volt", "filter", "chorus" }));
}

TEST (DspScript, TheRetiredRootsCallsCollectARetiredGraphWithoutFurtherStateChanges)
{
    DspHost host;
    publishImpulseResponse (host.runtime, factoryRoom, 0.995f);
    host.loadScript();
    host.start (fullState());
    host.renderSines (0, 10);

    // Ids are noted from the whole table, not just from the active roots, so that everything built
    // so far must show up among the collected ones.
    std::set<int32_t> firstGraph;
    for (auto& [id, entry] : host.runtime.getNodeTable())
        firstGraph.insert (id);

    // A structural change: the old graph fades out and no state message follows.
    const auto roots = host.activeRoots();
    host.receive ("__receiveStateDelta__", Json { { "grainsEnabled", false } });
    ASSERT_TRUE (host.allResultsOk());
    ASSERT_NE (host.activeRoots(), roots);

    // Rendering and collecting alternate because old nodes can go only once the audio side has
    // finished the fade-out and let go of them. Eight ticks of four blocks are 8192 samples, about
    // 170 ms.
    for (int tick = 0; tick < 8; ++tick)
    {
        host.renderSines (10 + tick * 4, 4);
        host.receive ("__receiveRetiredRoots__", Json::array ({ 1 }));
    }
    EXPECT_TRUE (host.allResultsOk());
    for (auto id : firstGraph)
        EXPECT_TRUE (host.collected.contains (id)) << id;
    // The table must hold exactly what the current roots reach. A larger table would mean that
    // nodes leak with each rebuild.
    EXPECT_EQ (host.runtime.getNodeTable().size(), host.liveNodeIds (false).size());
}

TEST (DspScript, ImpulseResponsesRebuildTheGraphAndOldNodesAreCollected)
{
    const std::string room = "Impulse Responses/User/Room.impulse";
    const std::string hall = "Impulse Responses/User/Hall.impulse";

    DspHost host;
    publishImpulseResponse (host.runtime, room, 0.995f);
    publishImpulseResponse (host.runtime, hall, 0.999f);
    host.loadScript();
    host.start (defaultState());
    host.renderSines (0, 10);

    std::set<int32_t> firstGraph;
    for (auto& [id, entry] : host.runtime.getNodeTable())
        firstGraph.insert (id);

    // Adding an impulse response rebuilds with new ids: one convolution node per channel.
    const auto firstRoots = host.activeRoots();
    // Marks where the batches of this rebuild begin, for the check of the fade-out order below.
    const auto beforeRebuild = host.batches.size();
    host.receive ("__receiveStateDelta__", withImpulseResponse (room));
    ASSERT_TRUE (host.allResultsOk());

    // The old roots get their fade-out time in the batch that activates the new ones, before the
    // activation, so that no block plays both graphs at full gain; no other batch sets it.
    {
        std::set<int32_t> fadedBeforeActivation;
        bool fadeOutElsewhere = false;
        for (auto i = beforeRebuild; i < host.batches.size(); ++i)
        {
            const auto batch = Json::parse (host.batches[i]);
            // A batch that creates at least one node is taken to be the one that builds the new
            // graph. Within it, fadeOutMs counts as well placed only before the first instruction
            // with opcode 4.
            const bool builds = std::any_of (batch.begin(), batch.end(), [] (const Json& x) { return x[0] == 0; });
            bool activated = false;
            for (auto& instruction : batch)
            {
                if (instruction[0] == 3 && instruction[2] == "fadeOutMs")
                {
                    if (builds && ! activated)
                        fadedBeforeActivation.insert (instruction[1].get<int32_t>());
                    else
                        fadeOutElsewhere = true;
                }
                activated = activated || instruction[0] == 4;
            }
        }
        // Every old root has to be given its fade-out time, and nothing else may be.
        EXPECT_EQ (fadedBeforeActivation, firstRoots);
        EXPECT_FALSE (fadeOutElsewhere);
    }
    const auto convolutionRoots = host.activeRoots();
    ASSERT_EQ (convolutionRoots.size(), 3u);
    // Both sets are sorted, so this compares the smallest new root with the largest id of the
    // first graph. Ids are not used again while old nodes may still be fading out.
    EXPECT_GT (*convolutionRoots.begin(), *firstGraph.rbegin());
    // Ids only: a reference held here would keep the nodes from being collected.
    std::set<int32_t> convolvers;
    for (auto& node : host.liveNodesOf<ConvolutionNode>())
        convolvers.insert (node->getId());
    ASSERT_EQ (convolvers.size(), 2u);

    std::set<std::string> loaded;
    for (auto& [type, payload] : host.eventsOf<ConvolutionNode>())
        if (type == "bufferLoaded")
            loaded.insert (payload.getObject().at ("path").getString());
    EXPECT_EQ (loaded, (std::set<std::string> { room + ":0", room + ":1" }));

    std::size_t allocations = 1;
    const auto out = host.renderSinesCounted (10, 20, allocations);
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (allFinite (out));
    EXPECT_GT (rmsOf (out.back().left), 0.01);

    // Another response, or another mix, only sets properties of the nodes there are.
    for (const Json& delta : { Json { { "convAIr", hall } }, Json { { "convAStretch", 80 } } })
    {
        SCOPED_TRACE (delta.dump());
        const auto sent = host.batches.size();
        host.receive ("__receiveStateDelta__", delta);
        EXPECT_TRUE (host.allResultsOk());
        EXPECT_EQ (host.activeRoots(), convolutionRoots);
        EXPECT_TRUE (createsNodes (host.batches, sent).empty());
        EXPECT_TRUE (setsProperty (host.batches, sent, "attributes"));
    }
    std::set<int32_t> stillThere;
    for (auto& node : host.liveNodesOf<ConvolutionNode>())
        stillThere.insert (node->getId());
    EXPECT_EQ (stillThere, convolvers);

    // The new response reaches the nodes (loaded off the message thread).
    loaded.clear();
    // Waits in steps of at least 5 ms, up to 400 times, so for 2 seconds or more before giving up.
    // The set is cleared in each round, so the loop ends early only when one round reports both
    // channels. A block is rendered each time so the graph keeps running meanwhile.
    for (int i = 0; i < 400 && loaded != std::set<std::string> { hall + ":0", hall + ":1" }; ++i)
    {
        host.renderSines (30 + i, 1);
        loaded.clear();
        for (auto& [type, payload] : host.eventsOf<ConvolutionNode>())
            if (type == "bufferLoaded")
                loaded.insert (payload.getObject().at ("path").getString());
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_EQ (loaded, (std::set<std::string> { hall + ":0", hall + ":1" }));

    // Removing it rebuilds without convolution.
    host.receive ("__receiveStateDelta__", Json { { "convAIr", nullptr } });
    ASSERT_TRUE (host.allResultsOk());
    EXPECT_NE (host.activeRoots(), convolutionRoots);
    EXPECT_TRUE (host.liveNodesOf<ConvolutionNode>().empty());

    // Later calls collect what the audio thread has let go of: both earlier graphs.
    for (int round = 0; round < 4; ++round)
    {
        // Begins at block 500, beyond the highest index the wait above can reach, 30 + 399 = 429.
        // The empty delta changes no value; it gives the script an occasion to collect after each
        // ten blocks.
        host.renderSines (500 + round * 10, 10);
        host.receive ("__receiveParameterStateDelta__ ", Json::object());
    }
    EXPECT_TRUE (host.allResultsOk());
    // Counted over the whole table, since the live nodes alone would not show a convolution node
    // left behind.
    EXPECT_EQ (host.countInTable<ConvolutionNode>(), 0u);
    for (auto id : convolvers)
        EXPECT_TRUE (host.collected.contains (id)) << id;
    for (auto id : firstGraph)
        EXPECT_TRUE (host.collected.contains (id)) << id;
    EXPECT_EQ (host.runtime.getNodeTable().size(), host.liveNodeIds (false).size());
}

TEST (DspScript, TheFullChainUsesEveryOwnNodeTypeAndEveryHostParameter)
{
    DspHost host;
    publishImpulseResponse (host.runtime, factoryRoom, 0.995f);
    host.loadScript();
    host.start (fullState());
    ASSERT_TRUE (host.allResultsOk());
    EXPECT_EQ (host.logCalls, 0);

    std::set<std::string> ownTypes, created;
    // The plug-in's own list of types is the reference. A type added there but not used by the
    // script, or created by the script under a name not listed, makes the two sets differ.
    OwnNodeTypes::forEach (host.readouts, host.indexById, [&] (const std::string& name, OwnNodeTypes::Factory) { ownTypes.insert (name); });
    for (auto& type : createdTypes (host.batches))
        if (type.starts_with ("corva"))
            created.insert (type);
    EXPECT_EQ (ownTypes.size(), 18u);
    EXPECT_EQ (created, ownTypes);

    auto expected = hostParametersOfTheChain ({ "volt", "filter", "chorus", "convA", "time", "grains" });
    // Macros are left out by hostParametersOfTheChain because they enter the graph only when
    // routed. The full state routes all four, so they are added by hand here.
    expected.insert ({ "macro1", "macro2", "macro3", "macro4" });
    EXPECT_EQ (host.liveParameterIds(), expected);
    // Together with the comparison above this accounts for the whole manifest: a new host
    // parameter has to be read by a node or be listed in isReadAsProperty.
    for (auto& p : shippedManifest()["parameters"])
        EXPECT_TRUE (expected.contains (p["paramId"]) || isReadAsProperty (p["paramId"])) << p["paramId"];

    // Raised through the readouts after the graph is built, so the macro routes are at work in the
    // measured audio without another message to the script.
    for (auto& [id, value] : std::initializer_list<std::pair<const char*, float>> { { "macro1", 60 }, { "macro2", 100 },
                                                                                   { "macro3", 100 }, { "macro4", 100 } })
        host.setParameter (id, value);

    std::size_t allocations = 1;
    const auto out = host.renderSinesCounted (0, 120, allocations);
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (allFinite (out));
    EXPECT_LE (peakOf (out), 1.0f); // the limiter's clipper
    EXPECT_GT (rmsOf (out.back().left), 0.01);

    std::vector<std::string> scopes;
    for (auto& [type, payload] : host.eventsOf<TimeNode>())
        scopes.push_back (type + ":" + payload.getObject().at ("source").toString());
    EXPECT_NE (std::find (scopes.begin(), scopes.end(), "scope:timeScope"), scopes.end());
}

TEST (DspScript, EveryModuleParameterChangesTheSound)
{
    struct Case
    {
        const char* module;  // the one module in the chain
        Json setup;          // applied to both renderings
        const char* key;     // host parameter (through its readout) or state member (through a delta)
        Json value;
    };
    const Json off = false;
    // Each row changes one value and must be audible. The setup brings the module into a condition
    // where the key matters, for example voltFeedbackMode 1 before voltFeedback is moved. An empty
    // module name leaves just the input and output stages, and "lfo" stands for a modulation of
    // the filter.
    const Case cases[] = {
        { "", {}, "inputGain", -6 },
        { "", {}, "balance", 60 },
        { "", { { "chorusEnabled", true } }, "width", 80 },
        { "", {}, "mix", 50 },
        { "", {}, "outputGain", -6 },
        { "volt", {}, "voltDrive", 90 },
        { "volt", {}, "voltCharacter", 100 },
        { "volt", { { "voltDrive", 80 } }, "voltGrit", 90 },
        { "volt", { { "voltDrive", 80 } }, "voltTone", 10 },
        { "volt", { { "voltDrive", 80 } }, "voltMid", 95 },
        { "volt", {}, "voltFeedbackMode", 1 },
        { "volt", { { "voltFeedbackMode", 1 } }, "voltFeedback", 80 },
        { "volt", { { "voltFeedbackMode", 1 }, { "voltFeedback", 60 } }, "voltFrequency", 400 },
        { "volt", { { "voltFeedbackMode", 1 }, { "voltFeedback", 60 } }, "voltRotation", 70 },
        { "volt", { { "voltFeedbackMode", 1 }, { "voltFeedback", 60 } }, "voltDetune", 60 },
        { "volt", {}, "voltAmount", 20 },
        { "filter", {}, "filterCutoff", 300 },
        { "filter", { { "filterCutoff", 600 } }, "filterQ", 8 },
        { "filter", { { "filterCutoff", 600 } }, "filterSpread", 100 },
        { "filter", { { "filterMode", 6 }, { "filterCutoff", 500 } }, "filterGain", 12 },
        { "filter", { { "filterCutoff", 600 } }, "filterMode", 1 },
        { "filter", { { "filterCutoff", 600 } }, "filterSteepness", 5 },
        { "chorus", {}, "chorusMix", 90 },
        { "chorus", {}, "chorusAmount", 10 },
        { "chorus", {}, "chorusFeedback", 80 },
        { "chorus", {}, "chorusDepth", 100 },
        { "chorus", {}, "chorusLength", 90 },
        { "chorus", {}, "chorusDispersion", 1 },
        { "convA", {}, "convAMix", 40 },
        { "convA", {}, "convAPreDelay", 30 },
        { "time", {}, "timeStretch", 50 },
        { "time", { { "timeStretch", 50 } }, "timeMix", 90 },
        { "time", { { "timeStretch", 50 } }, "timeLength", 30 },
        { "time", {}, "timeVoice", 1 },
        { "time", { { "timeStretch", 150 } }, "timePlayback", 2 },
        { "time", {}, "timeSections", Json::array ({ { { "width", 0.5 }, { "stretch", { 0.5, 0.5 } }, { "pitch", { 0.5, 0.5 } }, { "target", 0 }, { "reverse", false } },
                                                     { { "width", 0.5 }, { "stretch", { 0.25, 0.25 } }, { "pitch", { 0.5, 0.5 } }, { "target", 0 }, { "reverse", true } } }) },
        { "grains", {}, "grainsMix", 90 },
        { "grains", {}, "grainsDensity", 90 },
        { "grains", {}, "grainsSize", 60 },
        { "grains", {}, "grainsPitch", 12 },
        { "grains", {}, "grainsWindow", 0 },
        { "grains", {}, "grainsPattern", 2 },
        { "grains", {}, "grainsReverse", 100 },
        { "grains", {}, "grainsPan", 200 },
        { "grains", {}, "grainsDelayEnabled", 1 },
        { "grains", { { "grainsDelayEnabled", 1 } }, "grainsFeedback", 80 },
        { "grains", { { "grainsDelayEnabled", 1 }, { "grainsFeedback", 60 } }, "grainsDelayTime", 90 },
        { "limiter", { { "inputGain", 18 } }, "limiterRatio", 20 },
        { "limiter", { { "inputGain", 18 }, { "limiterRatio", 20 } }, "limiterRelease", 5 },
        { "lfo", { { "modulations", Json::array ({ { { "source", "lfo1" }, { "target", "filterCutoff" }, { "amount", -80 } } }) }, { "filterCutoff", 8000 } },
          "lfo1", { { "depth", 0 } } },
        { "lfo", { { "modulations", Json::array ({ { { "source", "lfo1" }, { "target", "filterCutoff" }, { "amount", -80 } } }) }, { "filterCutoff", 8000 } },
          "lfo1", { { "rate", 100 } } },
        { "lfo", { { "modulations", Json::array ({ { { "source", "env" }, { "target", "filterCutoff" }, { "amount", -80 } } }) }, { "filterCutoff", 8000 } },
          "envAmount", 0 },
        { "lfo", { { "modulations", Json::array ({ { { "source", "macro1" }, { "target", "filterCutoff" }, { "amount", -90 } } }) } },
          "macro1", 100 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.key) + " = " + c.value.dump() + " in " + c.module + " " + c.setup.dump());
        auto state = defaultState();
        // Turns on the one module of the row and off the others, so that no neighbour masks or
        // causes the difference. For "volt" this gives voltEnabled true and filterEnabled false.
        // The names are compared as strings because comparing two char pointers would compare
        // addresses.
        for (const char* module : { "volt", "filter", "chorus", "convA", "time", "grains" })
            state[std::string (module) + "Enabled"] = c.module == std::string (module);
        state["limiterEnabled"] = c.module == std::string ("limiter");
        // "lfo" matches none of the modules above, so the filter its modulations aim at has to be
        // switched on separately.
        if (c.module == std::string ("lfo"))
            state["filterEnabled"] = true;
        if (c.module == std::string ("convA"))
            state["convAIr"] = factoryRoom;
        state["timeLength"] = 10;
        // Rows with {} as setup hold a JSON null, which cannot be merged. The setup is applied
        // after the switches and the loop length, so a row can override them.
        if (c.setup.is_object())
            state.update (c.setup);

        DspHost reference, changed;
        for (auto* host : { &reference, &changed })
        {
            host->transport.isPlaying = true; // the looper follows the host's transport
            publishImpulseResponse (host->runtime, factoryRoom, 0.995f);
            host->loadScript();
            host->start (state);
            host->renderSines (0, 30);
        }

        // A key the manifest lists as a host parameter goes into the readout; anything else, such
        // as "timeSections" or "lfo1", is sent as a state delta. "filterMode" and "macro1" take
        // both ways, since the condition below holds for them too.
        if (changed.indexById.contains (c.key))
            changed.setParameter (c.key, c.value.get<float>());
        else
            changed.receive ("__receiveStateDelta__", Json { { c.key, c.value } });
        // A host parameter read as a property reaches the script as a parameter delta.
        if (changed.indexById.contains (c.key) && isReadAsProperty (c.key))
            changed.receive ("__receiveParameterStateDelta__ ", Json { { c.key, c.value } });
        ASSERT_TRUE (changed.allResultsOk());

        // Both hosts continue at block 30 with the same input, so the sines stay unbroken and the
        // outputs can be compared sample by sample.
        const auto a = reference.renderSines (30, 40);
        const auto b = changed.renderSines (30, 40);
        EXPECT_TRUE (allFinite (b));
        EXPECT_GT (relativeDifference (a, b), 0.01);
    }
}

TEST (DspScript, TheChainFollowsTheModuleOrderAndSwitchesAndModulationsRebuildIt)
{
    DspHost host;
    publishImpulseResponse (host.runtime, factoryRoom, 0.995f);
    host.loadScript();
    auto state = fullState();
    host.start (state);
    ASSERT_TRUE (host.allResultsOk());

    Json reversed = Json::array();
    for (auto it = state["nodes"].rbegin(); it != state["nodes"].rend(); ++it)
        reversed.push_back (*it);
    auto retargeted = state["modulations"];
    // Copied from the state and changed in the target only, then copied again with a new amount.
    // The second therefore differs from the first just by the amount, which is what lets its case
    // expect a property change and not a rebuild.
    retargeted[0]["target"] = "filterQ";
    auto rescaled = retargeted;
    rescaled[0]["amount"] = 10;

    struct Case
    {
        const char* name;
        Json delta;
        bool rebuilds;
        const char* property; // set instead of a rebuild
    };
    // The rows run in this order on one host and build on each other. Switching the grains on
    // rebuilds only because the row before switched them off, and the amount row needs the new
    // target to be in place already.
    const Case cases[] = {
        { "module order", { { "nodes", reversed } }, true, nullptr },
        { "module switched off", { { "grainsEnabled", false } }, true, nullptr },
        { "module switched on", { { "grainsEnabled", true } }, true, nullptr },
        { "modulation retargeted", { { "modulations", retargeted } }, true, nullptr },
        { "modulation amount", { { "modulations", rescaled } }, false, "value" },
        { "LFO shape", { { "lfo1", { { "shape", "square" }, { "points", nullptr } } } }, false, "points" },
        { "LFO rate", { { "lfo2", { { "rate", 80 } } } }, false, "value" },
        { "filter mode", { { "filterMode", 2 } }, false, "mode" },
        { "looper sections", { { "timeSections", Json::array ({ { { "width", 1 }, { "stretch", { 0.25, 0.25 } }, { "pitch", { 0.5, 0.5 } }, { "target", 0 }, { "reverse", true } } }) } },
          false, "stretchSections" },
        { "impulse response removed", { { "convAIr", "" } }, true, nullptr },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto roots = host.activeRoots();
        const auto sent = host.batches.size();
        host.receive ("__receiveStateDelta__", c.delta);
        EXPECT_TRUE (host.allResultsOk());
        EXPECT_EQ (host.activeRoots() != roots, c.rebuilds);
        // Checks the rebuild from a second side: new roots and newly created nodes must go
        // together, and a property change must bring neither.
        EXPECT_EQ (createsNodes (host.batches, sent).empty(), ! c.rebuilds);
        if (c.property != nullptr)
        {
            EXPECT_TRUE (setsProperty (host.batches, sent, c.property));
        }
        EXPECT_TRUE (allFinite (host.renderSines (0, 4)));
    }

    // Reversed: the grains come first, right after the input stage, and the valve drive last.
    const auto grains = host.liveNodesOf<GrainEngineNode>();
    const auto volts = host.liveNodesOf<VoltNode>();
    ASSERT_FALSE (grains.empty());
    ASSERT_FALSE (volts.empty());
    // Relies on nodes that come earlier in the signal path getting lower ids. The reversed order
    // of the first row still holds, because no later row sends a node list. Each list is sorted by
    // id, so front() is the first node created of its kind.
    EXPECT_LT (grains.front()->getId(), volts.front()->getId());
    EXPECT_TRUE (host.liveNodesOf<ConvolutionNode>().empty());
}

TEST (DspScript, PayloadsThatAreNotJsonObjectsAreIgnored)
{
    DspHost host;
    host.loadScript();
    host.start (defaultState());
    const auto roots = host.activeRoots();
    const auto sent = host.batches.size();
    const auto nodes = host.runtime.getNodeTable().size();

    const char* functions[] = { "__receivePluginInfo__", "__receiveStateChange__", "__receiveStateChangeWithoutFadeIn__",
                                "__receiveStateDelta__", "__receiveParameterStateDelta__ " };
    // A mixture of broken text and valid JSON that is no object. receiveText sends "42", "null" or
    // "[1, 2]" through the plug-in's wrapper and hands the broken ones over as plain strings, so
    // both ways into the functions are covered.
    const char* payloads[] = { "", "not json", "{\"mix\": ", "[1, 2]", "42", "null", "\"text\"", "true", "{'a': 1}" };

    for (auto* function : functions)
        for (auto* payload : payloads)
        {
            SCOPED_TRACE (std::string (function) + " " + payload);
            host.receiveText (function, payload);
            EXPECT_EQ (host.batches.size(), sent);
        }

    // Called directly, with no or odd arguments, they return normally.
    for (auto* function : functions)
        for (auto* args : { "", "42", "undefined, 1", "{}", "'{\"nodes\": 5, \"mix\": \"loud\"}'" })
        {
            const std::string call = std::string ("globalThis.") + function + "(" + args + ")";
            EXPECT_NO_THROW (host.context.evaluate (call)) << call;
        }

    EXPECT_EQ (host.logCalls, 0);
    EXPECT_TRUE (host.allResultsOk());
    // The batch count is not compared after the direct calls; the roots and the size of the table
    // show that none of them rebuilt the graph or left nodes behind.
    EXPECT_EQ (host.activeRoots(), roots);
    EXPECT_EQ (host.runtime.getNodeTable().size(), nodes);

    // A valid delta after all that still works, and values of the wrong kind fall back to defaults.
    host.receive ("__receiveStateDelta__", Json { { "chorusMix", "lots" }, { "width", 1e300 }, { "convAIr", 7 } });
    EXPECT_TRUE (host.allResultsOk());
    EXPECT_TRUE (allFinite (host.renderSines (0, 10)));
}

TEST (DspScriptTopLevel, ToleratesItsCallersInAnyOrder)
{
    // Each case brings its own options and steps and runs on a fresh host, so nothing carries over
    // from one to the next.
    struct Case
    {
        const char* name;
        DspHost::Options options;
        std::function<void (DspHost&)> run;
    };

    const Case cases[] = {
        { "evaluated twice in one context", {}, [] (DspHost& host) {
             host.loadScript();
             host.start (defaultState());
             // The first evaluation's graph is still in the runtime when the script starts over.
             // Had the second one begun its ids anew, they would clash with the nodes there, and
             // the result codes would show it.
             host.loadScript();
             // Rebuilds and property changes after the second evaluation use ids that are free.
             host.receive ("__receiveStateDelta__", withImpulseResponse ("Impulse Responses/User/Missing.impulse"));
             host.receive ("__receiveStateDelta__", Json { { "chorusMix", 10 } });
             EXPECT_TRUE (host.allResultsOk());
             EXPECT_EQ (host.liveNodesOf<ConvolutionNode>().size(), 2u);
             EXPECT_EQ (host.logCalls, 0);
         } },
        { "receive functions before any state", {}, [] (DspHost& host) {
             host.loadScript();
             host.receive ("__receiveStateDelta__", Json { { "mix", 10 } });
             host.receive ("__receiveParameterStateDelta__ ", Json { { "mix", 10 } });
             host.sendPluginInfo();
             // Covers all three messages before it: neither deltas nor the plug-in info may build
             // anything as long as no full state is known. The state change that follows then has
             // to produce the complete graph.
             EXPECT_TRUE (host.batches.empty());
             host.receive ("__receiveStateChange__", defaultState());
             EXPECT_TRUE (host.allResultsOk());
             EXPECT_EQ (host.activeRoots().size(), 3u);
         } },
        { "no native functions", { .bindNatives = false }, [] (DspHost& host) {
             host.loadScript();
             host.start (defaultState());
             host.receive ("__receiveStateDelta__", withImpulseResponse ("x"));
             // Without natives no instruction can reach the runtime. What counts is that the
             // script still evaluates and its receive functions return without an exception.
             EXPECT_TRUE (host.activeRoots().empty());
         } },
        { "every batch refused", { .refuseBatches = true }, [] (DspHost& host) {
             host.loadScript();
             host.start (defaultState());
             host.receive ("__receiveStateDelta__", Json { { "chorusMix", 10 } });
             // The batches are refused before they are recorded or applied, so allResultsOk would
             // be true here and prove nothing. The missing roots and the log calls are the
             // evidence instead.
             EXPECT_TRUE (host.activeRoots().empty());
             EXPECT_GT (host.logCalls, 0); // reported through the silent console
         } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DspHost host (c.options);
        // An exception from any step is reported under the name of its case, and the remaining
        // cases still run.
        EXPECT_NO_THROW (c.run (host));
    }
}
