/*
 * Puts the node types of one table through the same checks, so that a rule they share is stated
 * once. The tests make their nodes through a NodeRig and mostly let configure set the properties
 * and busyInputs supply the signal, then compare output, allocation counts or result codes.
 * inputsNeeded decides how many channels a node gets, one fewer for silence and the full number
 * for playing. The reset test and the table of refused numbers keep lists of their own, so a type
 * added to signalTypes does not join those two by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/Json.h"
#include "graph/Value.h"
#include "support/AllocationCounter.h"
#include "NodeTestRig.h"

// What every oscillator, control, sequencer, delay and filter type shares: silence with too few
// inputs, no allocation on the audio thread, and refusal of numbers that have no integer form.
namespace
{
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::NodeRig;
using elem::js::Value;

// Pairs the name handed to rig.make with the smallest number of input channels at which that type
// must play.
struct TypeInputs
{
    char const* type;
    std::size_t inputsNeeded;
};

// inputsNeeded has to be the exact minimum, because the silence test renders with one channel
// fewer. The largest value is 6, for "biquad", and the allocation test prepares that many
// channels.
TypeInputs const signalTypes[] {
    { "phasor", 1 }, { "sphasor", 2 }, { "sr", 0 }, { "counter", 1 }, { "accum", 2 }, { "latch", 2 },
    { "maxhold", 2 }, { "once", 1 }, { "rand", 0 }, { "blepsaw", 1 }, { "blepsquare", 1 }, { "bleptriangle", 1 },
    { "seq", 1 }, { "seq2", 1 }, { "sparseq", 1 }, { "sparseq2", 1 },
    { "delay", 3 }, { "sdelay", 1 }, { "z", 1 }, { "pole", 2 }, { "env", 3 }, { "biquad", 6 },
    { "prewarp", 1 }, { "mm1p", 2 }, { "svf", 3 }, { "svfshelf", 4 },
};

// Properties that give every type something to play.
void configure (elem::GraphNode<float>& node, std::string const& type)
{
    // The brackets let scalars, strings and arrays take the same path: "100" is parsed as [100]
    // and element 0 is passed on. The result code is dropped, so the common keys below can be sent
    // to a type whether it accepts them or not.
    auto set = [&node] (char const* key, std::string const& json) {
        node.setProperty (key, elem::js::parseJSON ("[" + json + "]").getArray().at (0));
    };

    if (type == "seq" || type == "seq2")
        set ("seq", "[1, 2, 3]");
    else if (type == "sparseq" || type == "sparseq2")
        set ("seq", R"([{"value": 1, "tickTime": 0, "time": 0}, {"value": 2, "tickTime": 2, "time": 0.5}])");

    // "sparseq" takes its loop as a pair of numbers and answers true with 5, as the table of cases
    // below shows.
    set ("loop", type == "sparseq" ? "[0, 4]" : "true");
    set ("hold", "true");
    set ("arm", "true");
    set ("interpolate", "1");
    set ("tickInterval", "0.001");
    set ("size", "100");
    // The raw string keeps the inner quotes, which makes this a JSON string and not a bare word.
    set ("mode", R"("highpass")");
}

// Rising ramps with a pulse every 8 samples, so triggers, resets and frequencies all move.
Channels busyInputs (std::size_t count, std::size_t numSamples)
{
    Channels inputs (count, Channel (numSamples));

    // Channel c pulses where i % 8 equals c % 8, so up to eight channels pulse at different
    // samples. Channel 1 at sample 9 gives 1 + 0.009 + 0.1 = 1.109, and at sample 10 it is back to
    // 0.11.
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t i = 0; i < numSamples; ++i)
            inputs[c][i] = (i % 8 == c % 8 ? 1.0f : 0.0f) + 0.001f * static_cast<float> (i) + 0.1f * static_cast<float> (c);

    return inputs;
}

TEST (SignalNodeContract, FewerInputsThanNeededGiveSilenceOnChannelZeroOnly)
{
    NodeRig rig;

    for (auto const& t : signalTypes)
    {
        // Types without inputs cannot have one too few, and the unsigned inputsNeeded - 1 would
        // wrap round to a huge count.
        if (t.inputsNeeded == 0)
            continue;

        auto node = rig.make (t.type);
        configure (*node, t.type);
        // A type that needs one input is rendered with an empty channel list here.
        auto const out = NodeRig::renderChannels (*node, busyInputs (t.inputsNeeded - 1, 32), 32);

        EXPECT_EQ (out[0], Channel (32, 0.0f)) << t.type;
        // Channel 1 must still hold the rig's marker value, which tells "not written" apart from
        // "written with zeros".
        EXPECT_EQ (out[1], Channel (32, NodeRig::untouched)) << t.type;
    }
}

TEST (SignalNodeContract, EnoughInputsGiveFiniteOutput)
{
    NodeRig rig;

    for (auto const& t : signalTypes)
    {
        auto node = rig.make (t.type);
        configure (*node, t.type);

        // The same node plays eight blocks, 512 samples in all, so a sum or feedback that grows
        // from block to block has time to show.
        for (int block = 0; block < 8; ++block)
        {
            auto const out = NodeRig::renderChannels (*node, busyInputs (t.inputsNeeded, 64), 64);

            for (auto y : out[0])
                ASSERT_TRUE (std::isfinite (y)) << t.type;

            EXPECT_EQ (out[1], Channel (64, NodeRig::untouched)) << t.type;
        }
    }
}

// After reset a node with signal state plays exactly as a new one: phases, sums, held values,
// delay lines and filter memories start again from rest.
TEST (SignalNodeContract, ResetGivesTheOutputOfANewNode)
{
    // Each name also needs a row in signalTypes, since the lookup below dereferences what find_if
    // returns.
    char const* const statefulTypes[] {
        "phasor", "sphasor", "counter", "accum", "latch", "maxhold", "blepsaw", "blepsquare", "bleptriangle",
        "delay", "sdelay", "z", "pole", "env", "biquad", "mm1p", "svf", "svfshelf",
    };
    NodeRig rig;

    for (std::string const type : statefulTypes)
    {
        // type is a std::string, so == compares the text and not the addresses of two literals.
        std::size_t const count = std::find_if (std::begin (signalTypes), std::end (signalTypes),
                                                [&] (auto const& t) { return type == t.type; })->inputsNeeded;
        auto used = rig.make (type);
        auto fresh = rig.make (type);
        configure (*used, type);
        configure (*fresh, type);

        // Pole coefficients below one keep "pole" and "biquad" stable on the busy ramps.
        auto inputs = busyInputs (count, 64);
        // The highest of six channels peaks at sample 61 with 1 + 0.061 + 0.5 = 1.561, which the
        // factor brings down to about 0.47.
        if (type == "pole" || type == "biquad")
            for (auto& channel : inputs)
                for (auto& x : channel)
                    x *= 0.3f;

        for (int block = 0; block < 4; ++block)
            NodeRig::renderChannels (*used, inputs, 64);
        // used is not configured again after this, so reset must clear the signal state but keep
        // the properties, or the comparison with fresh fails.
        used->reset();

        // Samples are compared for exact equality, without a tolerance, so even a small remainder
        // of the old state counts as a difference.
        EXPECT_EQ (NodeRig::renderChannels (*used, inputs, 64)[0], NodeRig::renderChannels (*fresh, inputs, 64)[0]) << type;
    }
}

// process runs on the audio thread: it neither allocates nor frees, also in the blocks that
// take over queued sequences and buffers.
TEST (SignalNodeContract, ProcessAllocatesAndFreesNothing)
{
    NodeRig rig;
    constexpr std::size_t numSamples = 256;
    auto const inputs = busyInputs (6, numSamples);
    // Inputs, outputs and pointer lists are built once up front, which keeps their allocations out
    // of the counted stretch.
    std::vector<float const*> inputPtrs;
    for (auto const& in : inputs)
        inputPtrs.push_back (in.data());

    Channels outputs (2, Channel (numSamples));
    float* outputPtrs[] { outputs[0].data(), outputs[1].data() };

    for (auto const& t : signalTypes)
    {
        auto node = rig.make (t.type);

        // The node lives through all three rounds, so from the second on, new sequences and
        // buffers replace ones that process has already used.
        for (int round = 0; round < 3; ++round)
        {
            configure (*node, t.type); // queues fresh sequences and buffers each round

            // Counts from 0 to 6 cover both the silent path and the playing path of the types that
            // need inputs. inputPtrs holds six entries, so the count must not go beyond that.
            for (std::size_t numInputs = 0; numInputs <= 6; ++numInputs)
            {
                elem::BlockContext<float> ctx;
                ctx.inputData = inputPtrs.data();
                ctx.numInputChannels = numInputs;
                ctx.outputData = outputPtrs;
                ctx.numOutputChannels = 2;
                ctx.numSamples = numSamples;

                // Declared last, so that process is the work done between the start of the counter
                // and the reading of its total.
                vorn::test::ScopedAllocationCounter counter;
                node->process (ctx);
                EXPECT_EQ (counter.total(), 0u) << t.type << " with " << numInputs << " inputs, round " << round;
            }
        }
    }
}

//==============================================================================
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One call of setProperty and the code it must return: 0 for accepted, 5 for a value of the wrong
// kind, such as a string for a number, and 6 for a refused value.
struct PropertyCase
{
    char const* type;
    char const* key;
    Value value;
    int expected;
};

// Numbers whose integer form does not exist are refused with 6 and change nothing; a table the
// undefined-behaviour sanitizer runs over.
TEST (SignalNodeContract, RefusesNumbersWithoutAnIntegerForm)
{
    // Builds a sequence of one event with the same number as tickTime and time, so that one helper
    // serves both "sparseq" and "sparseq2".
    auto const events = [] (double tick) {
        return Value (elem::js::Array { elem::js::Object { { "value", 1 }, { "tickTime", tick }, { "time", tick } } });
    };

    // Several rows sit at the edge of a range. For the "seq" offset, 1e19 still fits an unsigned
    // 64-bit integer, while 18446744073709551616, which is 2 to the power 64, does not; -0.5
    // truncates to 0, but -1 stays negative. The "rand" seed refuses 1e19 yet takes -1. An
    // interpolate of 2147483647.9 truncates to the largest 32-bit int.
    PropertyCase const cases[] {
        { "maxhold", "hold", nan, 6 }, { "maxhold", "hold", inf, 6 }, { "maxhold", "hold", -inf, 6 },
        { "maxhold", "hold", 1e300, 6 }, { "maxhold", "hold", -1e300, 6 }, { "maxhold", "hold", -5.0, 0 },
        { "maxhold", "hold", "1", 5 },
        { "rand", "seed", nan, 6 }, { "rand", "seed", inf, 6 }, { "rand", "seed", 1e19, 6 }, { "rand", "seed", -1e19, 6 },
        { "rand", "seed", -1.0, 0 }, { "rand", "seed", 1e18, 0 },
        { "seq", "offset", nan, 6 }, { "seq", "offset", inf, 6 }, { "seq", "offset", 18446744073709551616.0, 6 },
        { "seq", "offset", -1.0, 6 }, { "seq", "offset", -0.5, 0 }, { "seq", "offset", 1e19, 0 },
        { "seq2", "offset", nan, 6 }, { "seq2", "offset", 1e300, 6 }, { "seq2", "offset", -1.0, 6 },
        { "sparseq", "offset", nan, 6 }, { "sparseq", "offset", inf, 6 }, { "sparseq", "offset", -1.0, 6 },
        { "sparseq", "interpolate", nan, 6 }, { "sparseq", "interpolate", 3e9, 6 }, { "sparseq", "interpolate", -3e9, 6 },
        { "sparseq", "interpolate", 2147483647.9, 0 },
        { "sparseq", "tickInterval", -1.0, 6 },
        { "sparseq", "seq", events (nan), 6 }, { "sparseq", "seq", events (1e10), 6 }, { "sparseq", "seq", events (-1e10), 6 },
        { "sparseq", "seq", events (-5), 0 },
        { "sparseq", "loop", elem::js::Array { 0, 1e10 }, 6 }, { "sparseq", "loop", elem::js::Array { nan, 4 }, 6 },
        { "sparseq", "loop", true, 5 },
        { "sparseq2", "interpolate", nan, 6 }, { "sparseq2", "interpolate", inf, 6 }, { "sparseq2", "interpolate", 1e10, 6 },
        { "sparseq2", "seq", events (nan), 6 }, { "sparseq2", "seq", events (inf), 0 },
        { "delay", "size", nan, 6 }, { "delay", "size", inf, 6 }, { "delay", "size", 1e12, 6 },
        { "delay", "size", 600.0 * NodeRig::sampleRate + 1.0, 6 }, { "delay", "size", 0.5, 0 },
        { "sdelay", "size", nan, 6 }, { "sdelay", "size", -inf, 6 }, { "sdelay", "size", 1e10, 6 },
        { "sdelay", "size", 1073741824.0 - NodeRig::blockSize + 1.0, 6 }, { "sdelay", "size", -1e300, 6 },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        // A new node for each row keeps an accepted value from one case out of the next.
        auto node = rig.make (c.type);
        // auto drops a reference, so this is a copy that later changes to the node cannot reach.
        auto const before = node->getProperties();
        auto const what = std::string (c.type) + " " + c.key + " " + elem::js::serialize (c.value);

        EXPECT_EQ (node->setProperty (c.key, c.value), c.expected) << what;

        if (c.expected != 0)
        {
            EXPECT_EQ (node->getProperties(), before) << what << " was stored";
        }

        // still plays, or stays silent, without anything odd
        for (auto y : NodeRig::render (*node, busyInputs (6, 64)))
            ASSERT_FALSE (std::isnan (y)) << what;
    }
}

TEST (SignalNodeContract, NegativeDelaySizeThrowsAndKeepsTheLine)
{
    NodeRig rig;
    auto node = rig.make ("delay");

    // -1 does have an integer form, so it is not a row of the table: the call throws instead of
    // returning a code. The size read back afterwards must still be the block size.
    EXPECT_THROW (node->setProperty ("size", Value (-1)), std::length_error);
    EXPECT_EQ (node->getPropertyWithDefault ("size", Value()), Value (NodeRig::blockSize));
}
} // namespace
