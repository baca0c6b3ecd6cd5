/*
 * Checks the plug-in's own node types against one table that lists, in registration order, their
 * name, their class and input values to run them with. The tests compare the names handed out with
 * the table, register the types next to the built-in ones, and confirm that a second registration
 * changes nothing. The last test builds a small graph for each entry from a JSON batch and renders
 * it while heap use is counted. A new type therefore needs an entry at the right place in the
 * table, and perhaps some properties in that test.
 */
#include "plugin/OwnNodeTypes.h"

#include "convolution/ConvolutionNode.h"
#include "graph/HostTransportInfo.h"
#include "graph/Json.h"
#include "graph/nodes/DefaultNodeTypes.h"
#include "nodes/ChorusNode.h"
#include "nodes/CorvaMeterNode.h"
#include "nodes/DoNothingNode.h"
#include "nodes/EnvFollowerNode.h"
#include "nodes/FilterNode.h"
#include "nodes/FmaNode.h"
#include "nodes/GrainEngineNode.h"
#include "nodes/HostSyncNode.h"
#include "nodes/LFONode.h"
#include "nodes/LimiterNode.h"
#include "nodes/MidSideNode.h"
#include "nodes/MixerNode.h"
#include "nodes/OutputNode.h"
#include "nodes/ParamNode.h"
#include "nodes/SpectrumNode.h"
#include "nodes/TimeNode.h"
#include "nodes/VoltNode.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Node = elem::GraphNode<float>;

// Each instance is a plain function with the same signature, so the table can hold the class check
// without naming the class anywhere else. A failed pointer cast gives null and does not throw.
template <typename T>
bool isA (const Node& node)
{
    return dynamic_cast<const T*> (&node) != nullptr;
}

struct OwnType
{
    // Both the name used for registration and the type name written into the batches.
    std::string name;
    std::function<bool (const Node&)> hasClass;
    std::vector<double> inputs; // values of the const nodes feeding the node, in input order
};

// The registration order of the plug-in's own types; the ones not built yet are left out.
const std::vector<OwnType>& ownTypes()
{
    // Built on first use and then shared, so the returned reference stays valid for the whole run.
    static const std::vector<OwnType> types {
        { "corvaConvolve", isA<ConvolutionNode>, { 0.5, 0.0, 0.0, 0.0, 1.0 } },
        { "corvaLFO", isA<LFONode>, { 0.25, 0.0, 0.0, 1.0, 100.0 } },
        { "corvaHostSync", isA<HostSyncNode>, { 0.0, 0.5 } },
        { "corvaGrains", isA<GrainEngineNode>, { 0.25, 1, 20, 0.1, 30, 10, 0, 20, 5, 2, 30, 100, 0.2, 50, 80, 9000, 50, 0, 0, 0, 1 } },
        { "corvaTime", isA<TimeNode>, { 0.25, 0.5, 1, 1, 0, 0.2, 50, 0, 0, 0, 1, 0 } },
        { "corvaSpectrum", isA<SpectrumNode>, { 0.5 } },
        { "corvaFilter", isA<FilterNode>, { 0.5, 1000, 0.7, 0, 0, 0 } },
        { "corvaVolt", isA<VoltNode>, { 0.5, 0.5, 0.5, 0.2, 50, 50, 1, 0.05, 0.5, 110, 0.01, 100 } },
        { "corvaChorus", isA<ChorusNode>, { 0.5, -0.5, 0.5, 50, 30, 40, 20, 30, 40, 1, 800, 20, 50 } },
        { "corvaParam", isA<ParamNode>, {} },
        { "corvaLimiter", isA<LimiterNode>, { 0.5 } },
        { "corvaMixer", isA<MixerNode>, { 0.5, -0.5, 0.0, -6.0 } },
        { "corvaMidSide", isA<MidSideNode>, { 0.5, -0.5, 0.5 } },
        { "corvaOutput", isA<OutputNode>, { 0.5, -0.5, 50, -6.0 } },
        { "corvaEnvFollower", isA<EnvFollowerNode>, { 0.5, 1, 100, 100, 0, 20, 20000 } },
        { "corvaMeter", isA<CorvaMeterNode>, { 0.5, -0.5 } },
        { "corvaFma", isA<FmaNode>, { 0.5, 2.0, 0.25 } },
        { "corvaDoNothing", isA<DoNothingNode>, { 0.5 } },
    };
    return types;
}

std::vector<std::string> builtInNames()
{
    std::vector<std::string> names;
    // The second argument of the callback is not needed here, so it stays unnamed and its type is
    // left open.
    elem::DefaultNodeTypes<float>::forEach ([&] (std::string const& name, auto&&) { names.push_back (name); });
    return names;
}

// Holds what registration needs from a processor: two readouts and the map from parameter id to
// readout index. "gain" is slot 0 and "mix" is slot 1, so an index must stay below 2. Tests that
// create a runtime declare this first, so that it is destroyed after the runtime.
struct Processor
{
    OwnNodeTypes::Readouts readouts = OwnNodeTypes::Readouts (2);
    OwnNodeTypes::IndexById indexById { { "gain", 0 }, { "mix", 1 } };
};

// The result is a temporary in the calls below. It lives until applyInstructions has returned, so
// the array taken from it stays valid that long.
elem::js::Value batchOf (const std::string& json)
{
    return elem::js::parseJSON (json);
}
} // namespace

TEST (OwnNodeTypes, AreHandedOutInRegistrationOrder)
{
    Processor p;
    std::vector<std::string> names;
    OwnNodeTypes::forEach (p.readouts, p.indexById, [&] (const std::string& name, OwnNodeTypes::Factory factory) {
        // An empty factory would only show up when a node is created, so it is checked here by
        // name.
        EXPECT_TRUE (static_cast<bool> (factory)) << name;
        names.push_back (name);
    });

    std::vector<std::string> expected;
    for (auto& t : ownTypes())
        expected.push_back (t.name);
    EXPECT_EQ (names, expected);

    // A name shared with a built-in type would be refused at registration, because the built-in
    // types are registered first.
    for (auto& builtIn : builtInNames())
        EXPECT_EQ (std::count (names.begin(), names.end(), builtIn), 0) << builtIn << " is a built-in name";
}

TEST (OwnNodeTypes, RegisterIntoARuntimeNextToTheBuiltInTypes)
{
    Processor p;
    elem::Runtime<float> runtime (48000.0, 64);
    elem::DefaultNodeTypes<float>::registerInto (runtime);
    // Zero means that the whole set was accepted.
    EXPECT_EQ (OwnNodeTypes::registerAll (runtime, p.readouts, p.indexById), 0);

    // Every name is known now: registering it again is refused.
    for (auto& name : builtInNames())
        EXPECT_EQ (runtime.registerNodeType (name, {}), 4) << name;
    for (auto& t : ownTypes())
        EXPECT_EQ (runtime.registerNodeType (t.name, {}), 4) << t.name;
}

TEST (OwnNodeTypes, ASecondRegistrationIsRefusedAndKeepsTheFirstFactories)
{
    Processor first, second;
    // Slot 1 is "mix" in both maps, so the value that is rendered tells which processor's readouts
    // are in use: 0.75 for the first, -3 for the second.
    first.readouts[1].store ({ 0.75f, 0 });
    second.readouts[1].store ({ -3.0f, 0 });

    elem::Runtime<float> runtime (48000.0, 16);
    elem::DefaultNodeTypes<float>::registerInto (runtime);
    ASSERT_EQ (OwnNodeTypes::registerAll (runtime, first.readouts, first.indexById), 0);
    EXPECT_EQ (OwnNodeTypes::registerAll (runtime, second.readouts, second.indexById), 4);

    // "corvaParam" still reads the first processor's readouts.
    ASSERT_EQ (runtime.applyInstructions (batchOf (R"([[0, 1, "corvaParam"], [3, 1, "paramId", "mix"],
        [0, 2, "root"], [3, 2, "channel", 0], [3, 2, "fadeInMs", 0], [2, 2, 1, 0], [4, [2]], [5]])").getArray()), 0);

    // The buffer starts at zero, so a graph that renders nothing cannot pass.
    std::vector<float> out (16, 0.0f);
    float* outputs[] = { out.data() };
    HostTransportInfo transport;
    runtime.process (nullptr, 0, outputs, 1, out.size(), &transport);
    // The root's fade-in is set to 0 ms, so the last of the 16 samples is expected to carry the
    // parameter's exact value.
    EXPECT_EQ (out.back(), 0.75f);
}

TEST (OwnNodeTypes, EveryTypeIsCreatedByABatchAndRendersWithoutAllocating)
{
    // Not representable as a float: the nodes must see it narrowed.
    constexpr double sampleRate = 44100.3;
    constexpr int blockSize = 128;
    // If the rate survived the narrowing, the check of the node's sample rate below could not tell
    // whether it took place.
    ASSERT_NE (static_cast<double> (static_cast<float> (sampleRate)), sampleRate);

    for (auto& type : ownTypes())
    {
        // Adds the type's name to failure messages inside the loop.
        SCOPED_TRACE (type.name);
        Processor p;
        // Slot 0 is "gain", the parameter that "corvaParam" is pointed at below.
        p.readouts[0].store ({ 0.5f, 1 });

        elem::Runtime<float> runtime (sampleRate, blockSize);
        elem::DefaultNodeTypes<float>::registerInto (runtime);
        ASSERT_EQ (OwnNodeTypes::registerAll (runtime, p.readouts, p.indexById), 0);

        // Node 1 is the type under test, fed by const nodes 10, 11, ...; root 2 plays it.
        std::string batch = R"([[0, 1, ")" + type.name + R"("], [0, 2, "root"], [3, 2, "channel", 0], [2, 2, 1, 0])";
        // Input i gets the const node 10 + i, so i = 2 creates node 12, sets its value and
        // connects it to node 1. The connections are added in table order, which makes that the
        // input order. The ids start at 10 to stay clear of nodes 1 and 2.
        for (std::size_t i = 0; i < type.inputs.size(); ++i)
        {
            const auto id = std::to_string (10 + i);
            batch += ", [0, " + id + R"(, "const"], [3, )" + id + R"(, "value", )" + std::to_string (type.inputs[i])
                     + "], [2, 1, " + id + ", 0]";
        }
        // From here on, some types get a property on top of their inputs.
        if (type.name == "corvaParam")
            batch += R"(, [3, 1, "paramId", "gain"])";
        // The points form a rising ramp: y = k / 127 runs from 0 at k = 0 to exactly 1 at k = 127.
        if (type.name == "corvaLFO")
        {
            std::string points;
            for (int k = 0; k < 128; ++k)
                points += (k > 0 ? ", " : "") + std::string (R"({"y": )") + std::to_string (k / 127.0) + "}";
            batch += R"(, [3, 1, "points", [)" + points + "]]";
        }
        if (type.name == "corvaMeter")
            batch += R"(, [3, 1, "rate", 30])";
        if (type.name == "corvaGrains")
            batch += R"(, [3, 1, "grainDelayEnabled", 1])";
        if (type.name == "corvaTime")
            batch += R"(, [3, 1, "stretchSections", [{"width": 1, "stretch": [0.5, 0.5], "pitch": [0.5, 0.6], "target": 0, "reverse": false}]])";
        if (type.name == "corvaSpectrum")
            batch += R"(, [3, 1, "numPixels", 64])";
        // These instructions close the batch, after the nodes, properties and connections they
        // rely on.
        batch += ", [4, [2]], [5]]";

        ASSERT_EQ (runtime.applyInstructions (batchOf (batch).getArray()), 0) << batch;

        auto node = runtime.getNode (1);
        ASSERT_NE (node, nullptr);
        // A name tied to the wrong factory would still create a node, so its class is checked too.
        EXPECT_TRUE (type.hasClass (*node));
        EXPECT_EQ (node->getSampleRate(), static_cast<double> (static_cast<float> (sampleRate)));
        EXPECT_EQ (node->getBlockSize(), static_cast<std::size_t> (blockSize));

        // The buffers and the transport are set up before counting starts. The four input channels
        // below share one buffer.
        std::vector<float> in (blockSize, 0.25f), out (blockSize, 0.0f);
        const float* inputs[] = { in.data(), in.data(), in.data(), in.data() };
        float* outputs[] = { out.data() };
        HostTransportInfo transport { nullptr, 120.0, 4, 4, true, 0.0, 0 };

        // Results are gathered in a plain bool, which keeps test macros out of the render loop
        // while allocations are counted.
        bool finite = true;
        {
            // Counting covers the first block as well, so a node has to do its allocating when it
            // is created or given its properties, not on first use.
            vorn::test::ScopedAllocationCounter counter;
            // Eight blocks of 128 samples make 1024 samples per type.
            for (int block = 0; block < 8; ++block)
            {
                runtime.process (inputs, 4, outputs, 1, blockSize, &transport);
                for (float v : out)
                    finite = finite && std::isfinite (v);
            }
            EXPECT_EQ (counter.allocations(), 0u);
            EXPECT_EQ (counter.frees(), 0u);
        }
        EXPECT_TRUE (finite);
    }
}
