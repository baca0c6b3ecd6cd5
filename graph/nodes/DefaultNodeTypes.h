/*
 * Couples the names that graphs use for built-in nodes with factories that can build them. One
 * static walk hands each name and factory to a callback, and registration is that walk with a
 * callback that forwards the pairs to a runtime. No node is made during the walk: a factory
 * allocates one only when it is later called with an id, a sample rate and a block size. Nothing
 * is stored here, so the walk can be repeated, and its order is simply the order of the
 * statements. Adding a type takes its header, one line in the walk and new position numbers in the
 * group comments after it.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "graph/GraphNode.h"
#include "graph/RootNode.h"
#include "graph/TapInNode.h"
#include "graph/TapOutNode.h"
#include "graph/nodes/AccumNode.h"
#include "graph/nodes/BinaryOperationNode.h"
#include "graph/nodes/BinaryReducingNode.h"
#include "graph/nodes/BiquadFilterNode.h"
#include "graph/nodes/CaptureNode.h"
#include "graph/nodes/ConstNode.h"
#include "graph/nodes/CounterNode.h"
#include "graph/nodes/CutoffPrewarpNode.h"
#include "graph/nodes/EnvelopeNode.h"
#include "graph/nodes/GenericNodeFactory.h"
#include "graph/nodes/IdentityNode.h"
#include "graph/nodes/LatchNode.h"
#include "graph/nodes/MCCaptureNode.h"
#include "graph/nodes/MCSampleNode.h"
#include "graph/nodes/MathOperations.h"
#include "graph/nodes/MaxHold.h"
#include "graph/nodes/MeterNode.h"
#include "graph/nodes/MultiMode1p.h"
#include "graph/nodes/OnceNode.h"
#include "graph/nodes/OnePoleNode.h"
#include "graph/nodes/PhasorNode.h"
#include "graph/nodes/PolyBlepOscillatorNode.h"
#include "graph/nodes/SampleDelayNode.h"
#include "graph/nodes/SampleNode.h"
#include "graph/nodes/SampleRateNode.h"
#include "graph/nodes/SampleSeqNode.h"
#include "graph/nodes/ScopeNode.h"
#include "graph/nodes/Seq2Node.h"
#include "graph/nodes/SequenceNode.h"
#include "graph/nodes/SingleSampleDelayNode.h"
#include "graph/nodes/SnapshotNode.h"
#include "graph/nodes/SparSeq2Node.h"
#include "graph/nodes/SparSeqNode.h"
#include "graph/nodes/StateVariableFilterNode.h"
#include "graph/nodes/StateVariableShelfFilterNode.h"
#include "graph/nodes/TableNode.h"
#include "graph/nodes/UnaryOperationNode.h"
#include "graph/nodes/UniformRandomNoiseNode.h"
#include "graph/nodes/VariableDelayNode.h"

namespace elem
{
// The runtime's built-in node types, in registration order.
template <typename FloatType>
struct DefaultNodeTypes
{
    // The form of the runtime's NodeFactory: (node id, sample rate, block size) to a new node.
    using Factory = std::function<std::shared_ptr<GraphNode<FloatType>> (int32_t, double, int32_t)>;

    // Message thread: registers every built-in type into a runtime, where the runtime is made
    // (before any other type, so no other type can take a built-in name).
    template <typename Runtime>
    static void registerInto (Runtime& runtime)
    {
        // Capturing the runtime by reference is enough because forEach makes all its calls before
        // it returns. The lambda takes the factory by value, so it owns the object it passes on.
        forEach ([&runtime] (std::string const& typeName, Factory factory) {
            // The name arrives as a const reference and can only be read, while the factory is the
            // lambda's own parameter and can be moved without copying the std::function.
            runtime.registerNodeType (typeName, std::move (factory));
        });
    }

    // Calls callback(typeName, factory) once per built-in type, in the order below. Types that
    // are not built yet are kept as comments in their place.
    template <typename Callback>
    static void forEach (Callback&& callback)
    {
        using F = FloatType;

        // 1
        add<IdentityNode<F>> (callback, "in");

        // 2-15
        add<UnaryOperationNode<F, detail::fSin>> (callback, "sin");
        // The operation is a template argument, so each name in this group stands for a class of
        // its own, fixed at compile time.
        add<UnaryOperationNode<F, detail::fCos>> (callback, "cos");
        add<UnaryOperationNode<F, detail::fTan>> (callback, "tan");
        add<UnaryOperationNode<F, detail::fTanh>> (callback, "tanh");
        add<UnaryOperationNode<F, detail::fAsinh>> (callback, "asinh");
        add<UnaryOperationNode<F, detail::fLn>> (callback, "ln");
        // "log" is bound to fLog10 and "ln" to fLn, unlike C++, where std::log is the natural
        // logarithm.
        add<UnaryOperationNode<F, detail::fLog10>> (callback, "log");
        add<UnaryOperationNode<F, detail::fLog2>> (callback, "log2");
        add<UnaryOperationNode<F, detail::fCeil>> (callback, "ceil");
        add<UnaryOperationNode<F, detail::fFloor>> (callback, "floor");
        add<UnaryOperationNode<F, detail::fRound>> (callback, "round");
        add<UnaryOperationNode<F, detail::fSqrt>> (callback, "sqrt");
        add<UnaryOperationNode<F, detail::fExp>> (callback, "exp");
        add<UnaryOperationNode<F, detail::fAbs>> (callback, "abs");

        // 16-23
        add<BinaryOperationNode<F, std::less<F>>> (callback, "le");
        add<BinaryOperationNode<F, std::less_equal<F>>> (callback, "leq");
        // "ge" is the strict comparison, as "le" is: for 2 against 2, std::greater is false, while
        // the std::greater_equal behind "geq" is true.
        add<BinaryOperationNode<F, std::greater<F>>> (callback, "ge");
        add<BinaryOperationNode<F, std::greater_equal<F>>> (callback, "geq");
        add<BinaryOperationNode<F, SafePow<F>>> (callback, "pow");
        add<BinaryOperationNode<F, Eq<F>>> (callback, "eq");
        add<BinaryOperationNode<F, BinaryAnd<F>>> (callback, "and");
        add<BinaryOperationNode<F, BinaryOr<F>>> (callback, "or");

        // 24-30
        add<BinaryReducingNode<F, std::plus<F>>> (callback, "add");
        // Operand order matters from here on in a way it does not for "add": 5 - 3 is 2, but 3 - 5
        // is -2.
        add<BinaryReducingNode<F, std::minus<F>>> (callback, "sub");
        add<BinaryReducingNode<F, std::multiplies<F>>> (callback, "mul");
        add<BinaryReducingNode<F, SafeDivides<F>>> (callback, "div");
        add<BinaryReducingNode<F, Modulus<F>>> (callback, "mod");
        add<BinaryReducingNode<F, Min<F>>> (callback, "min");
        add<BinaryReducingNode<F, Max<F>>> (callback, "max");

        // 31
        add<RootNode<F>> (callback, "root");

        // 32-45
        add<ConstNode<F>> (callback, "const");
        add<PhasorNode<F, false>> (callback, "phasor");
        // Only the bool separates this type from "phasor". Swapping the two flags would still
        // compile and would silently exchange what the names mean.
        add<PhasorNode<F, true>> (callback, "sphasor");
        add<SampleRateNode<F>> (callback, "sr");
        add<SequenceNode<F>> (callback, "seq");
        add<Seq2Node<F>> (callback, "seq2");
        add<SparSeqNode<F>> (callback, "sparseq");
        add<SparSeq2Node<F>> (callback, "sparseq2");
        add<CounterNode<F>> (callback, "counter");
        add<AccumNode<F>> (callback, "accum");
        add<LatchNode<F>> (callback, "latch");
        add<MaxHold<F>> (callback, "maxhold");
        add<OnceNode<F>> (callback, "once");
        add<UniformRandomNoiseNode<F>> (callback, "rand");

        // 46-55
        add<VariableDelayNode<F>> (callback, "delay");
        add<SampleDelayNode<F>> (callback, "sdelay");
        add<SingleSampleDelayNode<F>> (callback, "z");
        add<OnePoleNode<F>> (callback, "pole");
        add<EnvelopeNode<F>> (callback, "env");
        add<BiquadFilterNode<F>> (callback, "biquad");
        // At 48000 Hz a cutoff of 1000 gives tan(pi / 48), about 0.0655. The graph has to wire
        // this output into "mm1p"; registering them side by side does not connect them.
        add<CutoffPrewarpNode<F>> (callback, "prewarp");
        add<MultiMode1p<F>> (callback, "mm1p");
        add<StateVariableFilterNode<F>> (callback, "svf");
        add<StateVariableShelfFilterNode<F>> (callback, "svfshelf");

        // 56-57
        add<TapInNode<F>> (callback, "tapIn");
        add<TapOutNode<F>> (callback, "tapOut");

        // 58-66
        add<SampleNode<F, VariablePitchLerpReader<F>>> (callback, "sample");
        add<SampleSeqNode<F, false>> (callback, "sampleseq");
        add<SampleSeqNode<F, true>> (callback, "sampleseq2");
        add<TableNode<F>> (callback, "table");
        // The dot is an ordinary character of the name here. The node repeats this string as its
        // event name, so renaming the type here leaves the event as it was.
        add<MCCaptureNode<F>> (callback, "mc.capture");
        add<MCSampleNode<F>> (callback, "mc.sample");
        // The sequencer and table entries under "mc." use Stereo classes, unlike the two MC
        // classes above.
        add<StereoSampleSeqNode<F, false>> (callback, "mc.sampleseq");
        add<StereoSampleSeqNode<F, true>> (callback, "mc.sampleseq2");
        add<StereoTableNode<F>> (callback, "mc.table");

        // 67-69
        add<PolyBlepOscillatorNode<F, detail::BlepMode::Saw>> (callback, "blepsaw");
        // The shape is a compile-time argument, so another shape needs its own line and name.
        add<PolyBlepOscillatorNode<F, detail::BlepMode::Square>> (callback, "blepsquare");
        add<PolyBlepOscillatorNode<F, detail::BlepMode::Triangle>> (callback, "bleptriangle");

        // 70-73
        add<MeterNode<F>> (callback, "meter");
        add<ScopeNode<F>> (callback, "scope");
        add<SnapshotNode<F>> (callback, "snapshot");
        // The event that CaptureNode sends is also called "capture", but from its own literal, so
        // the two must be changed together if they are to stay equal.
        add<CaptureNode<F>> (callback, "capture");
    }

private:
    // NodeType is given explicitly and Callback is deduced. The callback is taken as an lvalue and
    // not forwarded, because the same object is called again for the next type.
    template <typename NodeType, typename Callback>
    static void add (Callback& callback, char const* typeName)
    {
        // FloatType must be passed along because GenericNodeFactory defaults to float: with double
        // samples, the default would return a pointer to the wrong GraphNode type and not convert
        // to Factory. The factory calls the constructor with id, sample rate and block size, so a
        // NodeType without such a constructor fails to compile here.
        callback (std::string (typeName), Factory (detail::GenericNodeFactory<NodeType, FloatType> {}));
    }
};
} // namespace elem
