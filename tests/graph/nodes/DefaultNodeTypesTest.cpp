/*
 * Checks the table of built-in node types: the names and their order, the nodes their factories
 * make, and the class behind many of the names. The table is read through forEach into two
 * parallel vectors for the first two tests, while the class checks create nodes by name through
 * the rig. A new type has to be added to the expected list at its place in the table and to the
 * count beside it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graph/nodes/DefaultNodeTypes.h"
#include "NodeTestRig.h"

namespace
{
using Factory = elem::DefaultNodeTypes<float>::Factory;

// Parallel vectors: factories[i] belongs to names[i], which holds because the callback pushes to
// both together.
struct Registered
{
    std::vector<std::string> names;
    std::vector<Factory> factories;
};

Registered registered()
{
    Registered r;
    // The callback takes both arguments by value and moves them into the vectors, so the result
    // does not depend on the table's own storage.
    elem::DefaultNodeTypes<float>::forEach ([&r] (std::string name, Factory factory) {
        r.names.push_back (std::move (name));
        r.factories.push_back (std::move (factory));
    });
    return r;
}

TEST (DefaultNodeTypes, RegistersTheBuiltInTypesInTableOrder)
{
    // The full table's order, restricted to the types built so far.
    std::vector<std::string> const expected {
        "in",
        "sin", "cos", "tan", "tanh", "asinh", "ln", "log", "log2", "ceil", "floor", "round", "sqrt", "exp", "abs",
        "le", "leq", "ge", "geq", "pow", "eq", "and", "or",
        "add", "sub", "mul", "div", "mod", "min", "max",
        "root",
        "const",
        "phasor", "sphasor", "sr", "seq", "seq2", "sparseq", "sparseq2",
        "counter", "accum", "latch", "maxhold", "once", "rand",
        "delay", "sdelay", "z", "pole", "env", "biquad", "prewarp", "mm1p", "svf", "svfshelf",
        "tapIn", "tapOut",
        "sample", "sampleseq", "sampleseq2", "table", "mc.capture", "mc.sample", "mc.sampleseq", "mc.sampleseq2", "mc.table",
        "blepsaw", "blepsquare", "bleptriangle",
        "meter", "scope", "snapshot", "capture",
    };

    // Guards the list above against a lost entry: with 73 names, a type dropped both here and in
    // the table would still fail.
    EXPECT_EQ (expected.size(), 73u) << "every built-in type";
    // Vector equality also compares positions, so two swapped entries fail even though the same
    // names are present.
    EXPECT_EQ (registered().names, expected);
}

TEST (DefaultNodeTypes, EveryFactoryMakesAFreshNodeWithItsCreationArguments)
{
    auto const r = registered();
    ASSERT_EQ (r.names.size(), r.factories.size());
    // A set drops duplicates, so its size equals the list's size exactly when no name occurs
    // twice.
    EXPECT_EQ (std::set<std::string> (r.names.begin(), r.names.end()).size(), r.names.size()) << "a name twice";

    for (std::size_t i = 0; i < r.factories.size(); ++i)
    {
        // The two calls differ in every argument, with a negative id and a block of one sample on
        // the second, so a factory that ignored its arguments or reused a node would show up.
        auto const a = r.factories[i] (42, 44100.0, 128);
        auto const b = r.factories[i] (-7, 96000.0, 1);
        ASSERT_NE (a, nullptr) << r.names[i];
        ASSERT_NE (b, nullptr) << r.names[i];
        EXPECT_NE (a, b) << r.names[i];
        // A use count of 1 means that the factory keeps no reference, and the caller alone decides
        // how long the node lives.
        EXPECT_EQ (a.use_count(), 1) << r.names[i];

        EXPECT_EQ (a->getId(), 42) << r.names[i];
        EXPECT_EQ (a->getSampleRate(), 44100.0) << r.names[i];
        EXPECT_EQ (a->getBlockSize(), 128u) << r.names[i];
        EXPECT_EQ (b->getId(), -7) << r.names[i];

        // the delay lines start with a line of one block, "scope" with its "channels" and "size"
        if (r.names[i] == "delay" || r.names[i] == "sdelay")
        {
            // The expected size is the block size passed above, 128, not a fixed default. The
            // extra parentheses keep the commas of the braced map from splitting the macro's
            // arguments.
            EXPECT_EQ (a->getProperties(), (elem::GraphNode<float>::PropertyMap { { "size", elem::js::Value (128) } })) << r.names[i];
        }
        else if (r.names[i] != "scope")
        {
            // For the remaining types nothing may be preset, so a new type that starts with a
            // property needs its own branch here.
            EXPECT_TRUE (a->getProperties().empty()) << r.names[i];
        }
    }
}

// True if the node made for the name is a NodeType or derives from it.
template <typename NodeType>
bool makes (vorn::test::NodeRig const& rig, char const* type)
{
    // The temporary pointer keeps the node alive until the end of this expression, so the raw
    // pointer must not be stored. A null node also gives false, because dynamic_cast passes null
    // through.
    return dynamic_cast<NodeType*> (rig.make (type).get()) != nullptr;
}

TEST (DefaultNodeTypes, NamesMapToTheirClasses)
{
    vorn::test::NodeRig rig;
    using F = float;

    EXPECT_TRUE (makes<elem::IdentityNode<F>> (rig, "in"));
    // Template arguments that contain commas need a second pair of parentheses, or the
    // preprocessor would read them as several macro arguments.
    EXPECT_TRUE ((makes<elem::UnaryOperationNode<F, elem::detail::fLn>> (rig, "ln")));
    // "ln" and "log" share one node template and differ in the function argument, so swapping them
    // is caught here and not by the compiler.
    EXPECT_TRUE ((makes<elem::UnaryOperationNode<F, elem::detail::fLog10>> (rig, "log")));
    // "le" is the strict comparison, by way of std::less; equality belongs to "leq" and "geq".
    EXPECT_TRUE ((makes<elem::BinaryOperationNode<F, std::less<F>>> (rig, "le")));
    EXPECT_TRUE ((makes<elem::BinaryOperationNode<F, std::greater_equal<F>>> (rig, "geq")));
    EXPECT_TRUE ((makes<elem::BinaryOperationNode<F, elem::SafePow<F>>> (rig, "pow")));
    EXPECT_TRUE ((makes<elem::BinaryReducingNode<F, elem::SafeDivides<F>>> (rig, "div")));
    EXPECT_TRUE ((makes<elem::BinaryReducingNode<F, elem::Modulus<F>>> (rig, "mod")));
    EXPECT_TRUE (makes<elem::ConstNode<F>> (rig, "const"));
    EXPECT_TRUE (makes<elem::RootNode<F>> (rig, "root"));
    EXPECT_TRUE (makes<elem::TapInNode<F>> (rig, "tapIn"));
    EXPECT_TRUE (makes<elem::TapOutNode<F>> (rig, "tapOut"));
    EXPECT_TRUE ((makes<elem::SampleNode<F, elem::VariablePitchLerpReader<F>>> (rig, "sample")));
    // The plain and the "2" variants differ in a bool template argument alone, so checking both
    // catches a flipped flag.
    EXPECT_TRUE ((makes<elem::SampleSeqNode<F, false>> (rig, "sampleseq")));
    EXPECT_TRUE ((makes<elem::SampleSeqNode<F, true>> (rig, "sampleseq2")));
    EXPECT_TRUE ((makes<elem::StereoSampleSeqNode<F, false>> (rig, "mc.sampleseq")));
    EXPECT_TRUE ((makes<elem::StereoSampleSeqNode<F, true>> (rig, "mc.sampleseq2")));
    EXPECT_TRUE (makes<elem::TableNode<F>> (rig, "table"));
    EXPECT_TRUE (makes<elem::MCCaptureNode<F>> (rig, "mc.capture"));
    EXPECT_TRUE (makes<elem::MCSampleNode<F>> (rig, "mc.sample"));
    EXPECT_TRUE (makes<elem::StereoTableNode<F>> (rig, "mc.table"));
    EXPECT_TRUE (makes<elem::MeterNode<F>> (rig, "meter"));
    EXPECT_TRUE (makes<elem::ScopeNode<F>> (rig, "scope"));
    EXPECT_TRUE (makes<elem::SnapshotNode<F>> (rig, "snapshot"));
    EXPECT_TRUE (makes<elem::CaptureNode<F>> (rig, "capture"));
    EXPECT_TRUE ((makes<elem::PhasorNode<F, false>> (rig, "phasor")));
    EXPECT_TRUE ((makes<elem::PhasorNode<F, true>> (rig, "sphasor")));
    EXPECT_TRUE (makes<elem::MaxHold<F>> (rig, "maxhold"));
    EXPECT_TRUE (makes<elem::UniformRandomNoiseNode<F>> (rig, "rand"));
    // The three oscillators are one template with a different mode, which makes a mix-up in the
    // table easy to miss without these checks.
    EXPECT_TRUE ((makes<elem::PolyBlepOscillatorNode<F, elem::detail::BlepMode::Saw>> (rig, "blepsaw")));
    EXPECT_TRUE ((makes<elem::PolyBlepOscillatorNode<F, elem::detail::BlepMode::Square>> (rig, "blepsquare")));
    EXPECT_TRUE ((makes<elem::PolyBlepOscillatorNode<F, elem::detail::BlepMode::Triangle>> (rig, "bleptriangle")));
    EXPECT_TRUE (makes<elem::SequenceNode<F>> (rig, "seq"));
    EXPECT_TRUE (makes<elem::Seq2Node<F>> (rig, "seq2"));
    EXPECT_TRUE (makes<elem::SparSeqNode<F>> (rig, "sparseq"));
    EXPECT_TRUE (makes<elem::SparSeq2Node<F>> (rig, "sparseq2"));
    EXPECT_TRUE (makes<elem::VariableDelayNode<F>> (rig, "delay"));
    EXPECT_TRUE (makes<elem::SampleDelayNode<F>> (rig, "sdelay"));
    EXPECT_TRUE (makes<elem::SingleSampleDelayNode<F>> (rig, "z"));
    EXPECT_TRUE (makes<elem::OnePoleNode<F>> (rig, "pole"));
    EXPECT_TRUE (makes<elem::MultiMode1p<F>> (rig, "mm1p"));
    EXPECT_TRUE (makes<elem::StateVariableFilterNode<F>> (rig, "svf"));
    EXPECT_TRUE (makes<elem::StateVariableShelfFilterNode<F>> (rig, "svfshelf"));
}
} // namespace
