// The instruction protocol of the runtime: result codes, instruction checks, activation and
// commit rules, and how failures reach the caller.

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

using namespace vorn::test;

namespace
{
// Adds a node table lookup, so a test can tell which create instructions took effect even when the
// batch as a whole returned an error.
struct Fixture : ProbeRuntimeFixture
{
    bool hasNode (int32_t id) const { return runtime.getNodeTable().contains (id); }
};

using RuntimeInstructions = Fixture;
} // namespace

// Codes 0 to 8 each have their own text. The last three rows step outside that range, just above
// it, just below it and at the lowest int, and share one fallback text.
TEST (RuntimeReturnCodes, DescribeGivesTheTextOfEveryCode)
{
    struct Case
    {
        int code;
        char const* text;
    };

    Case const cases[] = {
        { 0, "Ok" },
        { 1, "Node type not recognized" },
        { 2, "Node not found" },
        { 3, "Attempting to create a node that already exists" },
        { 4, "Attempting to create a node type that already exists" },
        { 5, "Invalid value type for the given node property" },
        { 6, "Invalid value for the given node property" },
        { 7, "Invariant violation" },
        { 8, "Invalid instruction format" },
        { 9, "Return code not recognized" },
        { -1, "Return code not recognized" },
        { std::numeric_limits<int>::min(), "Return code not recognized" },
    };

    for (auto const& c : cases)
        EXPECT_EQ (elem::describeReturnCode (c.code), c.text) << c.code;
}

// An instruction is an array led by its opcode: 0 creates a node, 2 appends a child, 3 sets a
// property, 4 activates roots and 5 commits. The batch returns the code of the instruction that
// failed, or 0.
TEST_F (RuntimeInstructions, BatchResultCodes)
{
    // Each batch runs on a fresh runtime after the setup batch.
    struct Case
    {
        char const* setup;
        char const* batch;
        int expected;
    };

    // Unknown opcodes (1, 6, -1, 3000000000) are skipped together with their operands and give 0.
    // On create, the type is checked before the id: with node 1 present, "nosuchtype" gives 1, not
    // 3. A child's channel may run from 0 to 63, so 63 passes while 64 and -1 give 8. An edge from
    // a node to itself is accepted when it is appended. Null is refused by the probe's "value"
    // with 5 but accepted for "anything", so that check depends on the property.
    Case const cases[] = {
        { "[]", "[]", 0 },
        { "[]", R"([[1, 7, "sin"], [6], [-1], [3000000000], [1]])", 0 },
        { "[]", R"([[0, 1]])", 8 },
        { "[]", R"([[0]])", 8 },
        { "[]", R"([[]])", 8 },
        { "[]", R"([5])", 8 },
        { "[]", R"([{"op": 0}])", 8 },
        { "[]", R"([["0", 1, "sin"]])", 8 },
        { "[]", R"([[0, "1", "sin"]])", 8 },
        { "[]", R"([[0, 1, 2]])", 8 },
        { "[]", R"([[0, 1, "nosuchtype"]])", 1 },
        { "[]", R"([[0, 1, "Sin"]])", 1 },
        { R"([[0, 1, "sin"]])", R"([[0, 1, "cos"]])", 3 },
        { R"([[0, 1, "sin"]])", R"([[0, 1, "nosuchtype"]])", 1 },
        { R"([[0, 1, "sin"]])", R"([[0, 1.7, "cos"]])", 3 },
        { R"([[0, 1, "sin"]])", R"([[2, 1, 2, 0]])", 2 },
        { R"([[0, 1, "sin"]])", R"([[2, 2, 1, 0]])", 2 },
        { R"([[0, 1, "sin"]])", R"([[2, 1, 1]])", 8 },
        { R"([[0, 1, "sin"]])", R"([[2, 1, "1", 0]])", 8 },
        { R"([[0, 1, "sin"]])", R"([[2, 1, 1, null]])", 8 },
        { R"([[0, 1, "sin"]])", R"([[2, 1, 1, 0]])", 0 },
        { R"([[0, 1, "sin"], [0, 2, "sin"]])", R"([[2, 1, 2, 63]])", 0 },
        { R"([[0, 1, "sin"], [0, 2, "sin"]])", R"([[2, 1, 2, 64]])", 8 },
        { R"([[0, 1, "sin"], [0, 2, "sin"]])", R"([[2, 1, 2, -1]])", 8 },
        { R"([[0, 1, "sin"], [0, 2, "sin"]])", R"([[2, 1, 2, 1000000]])", 8 },
        { R"([[0, 1, "sin"]])", R"([[3, 1, "x"]])", 8 },
        { R"([[0, 1, "sin"]])", R"([[3, "1", "x", 1]])", 8 },
        { R"([[0, 1, "sin"]])", R"([[3, 1, 2, 1]])", 8 },
        { R"([[0, 1, "sin"]])", R"([[3, 99, "x", 1]])", 2 },
        { R"([[0, 1, "probe"]])", R"([[3, 1, "value", "loud"]])", 5 },
        { R"([[0, 1, "probe"]])", R"([[3, 1, "value", null]])", 5 },
        { R"([[0, 1, "probe"]])", R"([[3, 1, "anything", null]])", 0 },
        { "[]", R"([[4]])", 8 },
        { "[]", R"([[4, 1]])", 8 },
        { "[]", R"([[4, {}]])", 8 },
        { "[]", R"([[4, [99]]])", 2 },
        { R"([[0, 1, "root"]])", R"([[4, [1, "2"]]])", 8 },
        { R"([[0, 3, "sin"]])", R"([[4, [3]]])", 0 },
    };

    for (auto const& c : cases)
    {
        // Rows reuse the same ids, mostly node 1, so a shared runtime would answer later setups
        // with 3 (already exists).
        Runtime fresh (sampleRate, blockSize);
        registerTypes (fresh);
        // A failing setup ends the whole test, not just its row, because the expected code means
        // nothing without the graph it builds on.
        ASSERT_EQ (applyBatch (fresh, c.setup), 0) << c.setup;
        EXPECT_EQ (applyBatch (fresh, c.batch), c.expected) << c.setup << " then " << c.batch;
    }
}

TEST_F (RuntimeInstructions, NumbersAreTruncatedTowardZero)
{
    // Both 0.9 and -0.5 must read as opcode 0. The result code alone can't show this: rounding 0.9
    // up to 1 or flooring -0.5 to -1 gives an unknown opcode, which also returns 0. The node's
    // presence is what tells them apart.
    EXPECT_EQ (applyBatch (runtime, R"([[0.9, 1, "sin"]])"), 0);
    EXPECT_TRUE (hasNode (1));
    EXPECT_EQ (applyBatch (runtime, R"([[-0.5, 2, "sin"]])"), 0);
    EXPECT_TRUE (hasNode (2));

    // Create reads -4.9 and append reads -4.7, and both must land on -4 to name the same node.
    // Flooring would turn both into -5 and the batch would still return 0, hence the check for
    // node -4 itself. Channel 1.8 becomes 1.
    EXPECT_EQ (applyBatch (runtime, R"([[0, 3.9, "probe"], [0, -4.9, "probe"], [2, 3.2, -4.7, 1.8]])"), 0);
    EXPECT_TRUE (hasNode (3));
    EXPECT_TRUE (hasNode (-4));
    auto const& children = runtime.getNodeTable().at (3).children;
    ASSERT_EQ (children.size(), 1u);
    EXPECT_EQ (children[0].source, -4);
    EXPECT_EQ (children[0].channel, 1);

    // Ids outside the int32 range all read as the lowest int32.
    EXPECT_EQ (applyBatch (runtime, R"([[0, 3000000000, "sin"]])"), 0);
    EXPECT_TRUE (hasNode (std::numeric_limits<int32_t>::min()));
    // Code 3 shows the collision: this id lands on the node just made for 3000000000, so two
    // different ids outside the range can't exist side by side.
    EXPECT_EQ (applyBatch (runtime, R"([[0, -1e300, "cos"]])"), 3);
}

// Instructions take effect one by one and nothing is rolled back. A caller that gets a nonzero
// code must expect the earlier nodes to exist: here the unknown node 99 stops the batch with 2,
// after node 1 and before node 2.
TEST_F (RuntimeInstructions, AFailingInstructionEndsTheBatchAndKeepsWhatCameBefore)
{
    EXPECT_EQ (applyBatch (runtime, R"([[0, 1, "sin"], [3, 99, "x", 1], [0, 2, "cos"]])"), 2);
    EXPECT_TRUE (hasNode (1));
    EXPECT_FALSE (hasNode (2));

    // A malformed instruction after a valid commit-less batch leaves nothing pushed.
    EXPECT_EQ (applyBatch (runtime, R"([[0, 3, "root"], [4, [3]], [0], [5]])"), 8);
    EXPECT_EQ (runtime.numPendingSequences(), 0u);
}

// An edge is stored in the parent's children and again in the child's parents, so code that
// changes one list has to keep the other in step.
TEST_F (RuntimeInstructions, AppendChildRecordsEachEdgeTwice)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "probe"], [0, 3, "probe"]])"), 0);

    // The missing child is noticed before the parent is touched, so no half-recorded edge remains.
    EXPECT_EQ (applyBatch (runtime, R"([[2, 1, 2, 0]])"), 2);
    EXPECT_TRUE (runtime.getNodeTable().at (1).children.empty());

    // Children keep the order in which they were appended and repeats are not merged: the sources
    // come out as 1, 3, 3, and node 3 lists parent 1 twice.
    EXPECT_EQ (applyBatch (runtime, R"([[2, 1, 1, 0], [2, 1, 3, 0], [2, 1, 3, 0]])"), 0);
    auto const& parent = runtime.getNodeTable().at (1);
    ASSERT_EQ (parent.children.size(), 3u);
    EXPECT_EQ (parent.children[0].source, 1);
    EXPECT_EQ (parent.children[1].source, 3);
    EXPECT_EQ (parent.children[2].source, 3);

    auto const& child = runtime.getNodeTable().at (3);
    ASSERT_EQ (child.parents.size(), 2u);
    EXPECT_EQ (child.parents[0].destination, 1);
    EXPECT_EQ (child.parents[1].destination, 1);
}

TEST_F (RuntimeInstructions, SetPropertyHandsTheValueToTheNode)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "probe"], [3, 1, "anything", null], [3, 1, "value", 0.25]])"), 0);
    auto const& props = probe (runtime, 1).getProperties();
    EXPECT_TRUE (props.at ("anything").isNull());
    EXPECT_EQ (props.at ("value").getNumber(), 0.25);
    // The probe keeps the number twice, as a double among its properties and as the float in
    // constant. 0.25 is exact in both types, so comparing for equality works.
    EXPECT_EQ (probe (runtime, 1).constant.load(), 0.25f);
}

// An activation allows every later commit in its own batch, and that permission ends with the
// batch.
TEST_F (RuntimeInstructions, CommitPublishesOnlyAfterAnActivationInTheSameBatch)
{
    struct Case
    {
        char const* first;
        char const* second;
        std::size_t pushed;
    };

    // One activation followed by two commits pushes two sequences. When activation and commit sit
    // in separate batches, nothing is pushed, and a lone commit after a complete batch leaves the
    // count at 1. In the last row the unknown root 99 ends the batch before its commit is reached.
    Case const cases[] = {
        { R"([[4, [1, 2]], [5]])", "[]", 1 },
        { R"([[5]])", "[]", 0 },
        { R"([[5], [4, [1]]])", "[]", 0 },
        { R"([[4, [1]], [5], [5]])", "[]", 2 },
        { R"([[4, [1]]])", R"([[5]])", 0 },
        { R"([[4, [1]], [5]])", R"([[5]])", 1 },
        { R"([[4, [1]], [4, [99]], [5]])", "[]", 0 },
    };

    for (auto const& c : cases)
    {
        Runtime fresh (sampleRate, blockSize);
        registerTypes (fresh);
        ASSERT_EQ (applyBatch (fresh, R"([[0, 1, "root"], [0, 2, "root"]])"), 0);
        // The result codes are not asserted here because the last row's first batch fails on
        // purpose; only the number of pushed sequences counts. Nothing renders in this test, so
        // none of them is taken off the queue.
        applyBatch (fresh, c.first);
        applyBatch (fresh, c.second);
        EXPECT_EQ (fresh.numPendingSequences(), c.pushed) << c.first << " then " << c.second;
    }
}

TEST_F (RuntimeInstructions, ActivateRootsSwitchesRootsOnAndOff)
{
    // Root 1 starts with "active" false, so finding it true later can only come from the
    // activation.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [0, 2, "root"], [0, 3, "sin"], [3, 1, "active", false]])"), 0);

    // A non-root is skipped; a repeated id enters once.
    EXPECT_EQ (applyBatch (runtime, R"([[4, [1, 1, 3, 2]]])"), 0);
    EXPECT_EQ (runtime.getCurrentRoots(), (std::set<int32_t> { 1, 2 }));
    EXPECT_TRUE (rootOf (runtime, 1).getProperties().at ("active").getBool());
    // Skipping a non-root also means that no "active" property is written to it.
    EXPECT_FALSE (runtime.getNode (3)->getProperties().contains ("active"));

    // A failing element stops the instruction: earlier roots are switched on, the set is kept.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 4, "root"], [3, 4, "active", false]])"), 0);
    EXPECT_EQ (applyBatch (runtime, R"([[4, [4, "2"]]])"), 8);
    EXPECT_TRUE (rootOf (runtime, 4).getProperties().at ("active").getBool());
    EXPECT_EQ (runtime.getCurrentRoots(), (std::set<int32_t> { 1, 2 }));
}

// A root left out of an activation gets "active" false at once, but leaves the set only when a
// later activation finds its gain faded to the end. Rendering moves the gain; it does not change
// the set.
TEST_F (RuntimeInstructions, ARootSwitchedOffStaysInTheSetUntilItsFadeHasEnded)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "root"], [3, 2, "channel", 1],
                                   [4, [1, 2]], [5]])"),
               0);
    HostBuffers host (blockSize);

    // Let both fade in completely (20 ms).
    for (int i = 0; i < 20; ++i)
        host.render (runtime);

    // Starting from full gain makes the single block rendered after the switch-off too short to
    // finish the fade, which the "still fading" check relies on.
    ASSERT_EQ (rootOf (runtime, 2).getCurrentGain(), 1.0f);

    EXPECT_EQ (applyBatch (runtime, R"([[4, [1]], [5]])"), 0);
    EXPECT_FALSE (rootOf (runtime, 2).getProperties().at ("active").getBool());
    EXPECT_EQ (runtime.getCurrentRoots(), (std::set<int32_t> { 1, 2 }));

    host.render (runtime);
    EXPECT_EQ (applyBatch (runtime, R"([[4, [1]]])"), 0);
    EXPECT_EQ (runtime.getCurrentRoots(), (std::set<int32_t> { 1, 2 })) << "still fading";

    for (int i = 0; i < 20; ++i)
        host.render (runtime);

    ASSERT_LE (rootOf (runtime, 2).getCurrentGain(), 0.000001f) << "the render loop stops within 1e-6 of the target";
    // The same list is sent again because the set is worked out anew during an activation. Root 2
    // has finished fading by now, so this time it drops out.
    EXPECT_EQ (applyBatch (runtime, R"([[4, [1]]])"), 0);
    EXPECT_EQ (runtime.getCurrentRoots(), (std::set<int32_t> { 1 }));

    // An empty list switches every root off; each stays while it fades.
    EXPECT_EQ (applyBatch (runtime, R"([[4, []], [5]])"), 0);
    EXPECT_EQ (runtime.getCurrentRoots(), (std::set<int32_t> { 1 }));
    // The target is already 0 while root 1 still sounds. Set membership follows the current gain,
    // not the target, so the root is still listed.
    EXPECT_EQ (rootOf (runtime, 1).getTargetGain(), 0.0f);
}

TEST_F (RuntimeInstructions, ACollectedRootIsDroppedByTheNextActivation)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [0, 2, "root"], [3, 2, "fadeOutMs", 0], [4, [1, 2]]])"), 0);

    // Root 2 is switched off with an instant fade; nothing renders, so its gain never rose.
    ASSERT_EQ (applyBatch (runtime, R"([[4, [1]]])"), 0);
    ASSERT_EQ (runtime.getCurrentRoots(), (std::set<int32_t> { 1 }));

    ASSERT_EQ (applyBatch (runtime, R"([[4, [1, 2]]])"), 0);
    // No batch here has committed, so no sequence holds the roots and gc removes both, even though
    // they are in the current set.
    ASSERT_EQ (runtime.gc(), (std::set<int32_t> { 1, 2 }));
    // At this point the set still names the two removed ids. The activation has to pass over them
    // instead of failing with 2, and comes out with root 3 alone.
    EXPECT_EQ (applyBatch (runtime, R"([[0, 3, "root"], [4, [3]]])"), 0);
    EXPECT_EQ (runtime.getCurrentRoots(), (std::set<int32_t> { 3 }));
}

// A taken name returns 4 and leaves the registered factory in place, even when the new factory is
// null. The failed cast to ProbeNode shows that "sin" nodes still come from the first one.
TEST_F (RuntimeInstructions, RegisteringANodeTypeKeepsTheFirstFactory)
{
    EXPECT_EQ (runtime.registerNodeType ("sin", [] (int32_t id, double sr, int32_t bs) {
        return std::make_shared<ProbeNode> (id, sr, bs);
    }),
               4);
    EXPECT_EQ (runtime.registerNodeType ("probe", nullptr), 4);
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "sin"]])"), 0);
    EXPECT_EQ (dynamic_cast<ProbeNode*> (runtime.getNode (1).get()), nullptr);

    EXPECT_EQ (runtime.registerNodeType ("", [] (int32_t id, double sr, int32_t bs) {
        return std::make_shared<ProbeNode> (id, sr, bs);
    }),
               0);
    EXPECT_EQ (applyBatch (runtime, R"([[0, 2, ""]])"), 0);
    EXPECT_NE (dynamic_cast<ProbeNode*> (runtime.getNode (2).get()), nullptr);
}

TEST_F (RuntimeInstructions, BuiltInCoreTypesAreRegistered)
{
    EXPECT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [0, 2, "tapIn"], [0, 3, "tapOut"]])"), 0);
    EXPECT_NE (dynamic_cast<elem::RootNode<float>*> (runtime.getNode (1).get()), nullptr);
    EXPECT_NE (dynamic_cast<elem::TapInNode<float>*> (runtime.getNode (2).get()), nullptr);
    EXPECT_NE (dynamic_cast<elem::TapOutNode<float>*> (runtime.getNode (3).get()), nullptr);

    // The runtime hands its own sample rate and block size, along with the id from the
    // instruction, to the node it creates.
    auto const node = runtime.getNode (1);
    EXPECT_EQ (node->getSampleRate(), sampleRate);
    EXPECT_EQ (node->getBlockSize(), static_cast<std::size_t> (blockSize));
    EXPECT_EQ (node->getId(), 1);
}

// None of these nodes was activated or committed, so the reset must reach nodes that no render
// sequence holds.
TEST_F (RuntimeInstructions, ResetAllNodesResetsEveryNode)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "probe"], [0, 2, "probe"], [0, 3, "root"]])"), 0);
    runtime.resetAllNodes();
    EXPECT_EQ (probe (runtime, 1).resetCalls.load(), 1);
    EXPECT_EQ (probe (runtime, 2).resetCalls.load(), 1);
}

// Zero is the nearest refused value. The negative one guards against a conversion to an unsigned
// size, which would turn -64 into a huge block.
TEST (RuntimeConstruction, RefusesABlockSizeBelowOne)
{
    EXPECT_THROW (Runtime (48000.0, 0), std::invalid_argument);
    EXPECT_THROW (Runtime (48000.0, -64), std::invalid_argument);
}

//==============================================================================
// Faults that must end the batch with a code or reach the caller as an exception.

TEST_F (RuntimeInstructions, ACycleBelowARootEndsTheBatchWithInvariantViolation)
{
    struct Case
    {
        char const* graph;
        int expected;
    };

    // The rows close a loop between 2 and 3, on node 2 itself and on the root itself. The diamond
    // reaches node 4 through both 2 and 3, so a check that reports any node seen before would
    // wrongly refuse it; only a node met again on its own path is a cycle.
    Case const cases[] = {
        { R"([[2, 1, 2, 0], [2, 2, 3, 0], [2, 3, 2, 0]])", 7 },
        { R"([[2, 1, 2, 0], [2, 2, 2, 0]])", 7 },
        { R"([[2, 1, 1, 0]])", 7 },
        // A diamond is no cycle.
        { R"([[2, 1, 2, 0], [2, 1, 3, 0], [2, 2, 4, 0], [2, 3, 4, 0]])", 0 },
    };

    for (auto const& c : cases)
    {
        Runtime fresh (sampleRate, blockSize);
        registerTypes (fresh);
        ASSERT_EQ (applyBatch (fresh, R"([[0, 1, "root"], [0, 2, "probe"], [0, 3, "probe"], [0, 4, "probe"]])"), 0);
        // Appending the edges succeeds even when they form a loop; the fault surfaces in the next
        // batch, which activates and commits.
        ASSERT_EQ (applyBatch (fresh, c.graph), 0);
        // The trailing create is a marker: node 9 exists only if the batch got past the commit.
        EXPECT_EQ (applyBatch (fresh, R"([[4, [1]], [5], [0, 9, "probe"]])"), c.expected) << c.graph;
        EXPECT_EQ (fresh.numPendingSequences(), c.expected == 0 ? 1u : 0u) << c.graph;
        EXPECT_EQ (fresh.getNodeTable().contains (9), c.expected == 0) << c.graph;
    }
}

TEST_F (RuntimeInstructions, AVeryLongChainCommitsWithoutDeepRecursion)
{
    // A walk that made one nested call per level would go 100000 calls deep here and could exhaust
    // the stack.
    constexpr int chainLength = 100000;
    elem::js::Array batch;
    batch.push_back (elem::js::Array { 0, 0, "root" });

    // Each node is created before the edge that leads to it, since appending a missing child
    // returns 2.
    for (int id = 1; id <= chainLength; ++id)
    {
        batch.push_back (elem::js::Array { 0, id, "probe" });
        batch.push_back (elem::js::Array { 2, id - 1, id, 0 });
    }

    batch.push_back (elem::js::Array { 4, elem::js::Array { 0 } });
    batch.push_back (elem::js::Array { 5 });

    ASSERT_EQ (runtime.applyInstructions (batch), 0);
    // Building a sequence directly gives the test one to inspect without rendering. It covers root
    // 0 because the batch above activated it.
    auto const sequence = runtime.buildRenderSequence();
    ASSERT_EQ (sequence->roots.size(), 1u);
    // One step for each probe plus one for the root.
    EXPECT_EQ (sequence->roots[0].steps.size(), static_cast<std::size_t> (chainLength + 1));
    // Children come before their parents, so the deepest probe leads the list and its output is
    // ready when the node above it runs.
    EXPECT_EQ (sequence->roots[0].nodes.front()->getId(), chainLength);
}

TEST_F (RuntimeInstructions, AnExceptionFromSetPropertyReachesTheCallerAndLeavesTheRuntimeUsable)
{
    // The exception passes through the batch call instead of becoming a result code, and it ends
    // the batch just as a failing instruction does: node 1 stays, node 2 is not created.
    EXPECT_THROW (applyBatch (runtime, R"([[0, 1, "probe"], [3, 1, "throw", true], [0, 2, "probe"]])"), std::runtime_error);
    EXPECT_TRUE (hasNode (1));
    EXPECT_FALSE (hasNode (2));

    // Node 1, left over from the aborted batch, is used again here to show that it still works as
    // a child.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 3, "root"], [3, 3, "channel", 0], [3, 1, "value", 0.5], [2, 3, 1, 0],
                                   [4, [3]], [5]])"),
               0);
    HostBuffers host (blockSize);
    host.render (runtime);
    // The root is still fading in during this first block, so the check looks at the last sample,
    // where the gain has risen furthest.
    EXPECT_GT (host.outputs[0][blockSize - 1], 0.0f);
}

TEST_F (RuntimeInstructions, ACommitThatFindsAMissingChildThrowsAndTheAudioThreadKeepsItsSequence)
{
    ASSERT_EQ (applyBatch (runtime, R"([[0, 1, "root"], [3, 1, "channel", 0], [0, 2, "probe"], [3, 2, "value", 1],
                                   [2, 1, 2, 0], [4, [1]], [5]])"),
               0);
    HostBuffers host (blockSize);
    host.render (runtime);

    // Node 3 hangs below node 2 but no sequence holds it, so gc removes it and 2 keeps a
    // connection to a node that is gone.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 3, "probe"], [2, 2, 3, 0]])"), 0);
    ASSERT_EQ (runtime.gc(), (std::set<int32_t> { 3 }));

    // The lookup of node 3 throws while the sequence is being built, before anything is pushed,
    // which is why the pending count stays at 0.
    EXPECT_THROW (applyBatch (runtime, R"([[4, [1]], [5]])"), std::out_of_range);
    EXPECT_EQ (runtime.numPendingSequences(), 0u);

    auto const callsBefore = probe (runtime, 2).processCalls.load();
    host.render (runtime);
    // One more process call per rendered block shows that the sequence from the first commit is
    // still in use.
    EXPECT_EQ (probe (runtime, 2).processCalls.load(), callsBefore + 1);

    // Once root 1 has faded out and left the set, commits work again.
    ASSERT_EQ (applyBatch (runtime, R"([[0, 5, "root"], [3, 5, "channel", 1], [4, [5]]])"), 0);

    for (int i = 0; i < 20; ++i)
        host.render (runtime);

    // Activating again drops the faded root 1 from the set, so the commit no longer follows node
    // 2's broken connection.
    ASSERT_EQ (applyBatch (runtime, R"([[4, [5]], [5]])"), 0);
    host.render (runtime);
    ASSERT_EQ (runtime.getCurrentSequence()->roots.size(), 1u);
    EXPECT_EQ (runtime.getCurrentSequence()->roots[0].root->getId(), 5);
}
