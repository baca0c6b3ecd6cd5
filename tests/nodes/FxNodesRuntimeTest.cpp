// The chorus, metering and mixing node types registered in a runtime and driven by instruction
// batches, the way the DSP script uses them.
#include "nodes/ChorusNode.h"
#include "nodes/CorvaMeterNode.h"
#include "nodes/DoNothingNode.h"
#include "nodes/FmaNode.h"
#include "nodes/MidSideNode.h"
#include "nodes/MixerNode.h"
#include "nodes/OutputNode.h"
#include "nodes/SpectrumNode.h"

#include "FxNodeRig.h"
#include "NodeRuntimeFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

class FxNodesRuntime : public vorn::test::NodeRuntimeFixture
{
protected:
    FxNodesRuntime() : NodeRuntimeFixture (sampleRate, blockSize)
    {
        // The names are the ones the batches below use in their create instructions, so both must
        // change together.
        const std::pair<const char*, elem::Runtime<float>::Factory> types[] = {
            { "corvaSpectrum", &SpectrumNode::create }, { "corvaChorus", &ChorusNode::create },
            { "corvaMixer", &MixerNode::create },       { "corvaMidSide", &MidSideNode::create },
            { "corvaOutput", &OutputNode::create },     { "corvaMeter", &CorvaMeterNode::create },
            { "corvaFma", &FmaNode::create },           { "corvaDoNothing", &DoNothingNode::create },
        };
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be
        // used in a constructor.
        for (auto const& [name, factory] : types)
            EXPECT_EQ (runtime.registerNodeType (name, factory), 0) << name;
    }

    elem::js::Value property (int id, const char* key) const
    {
        // The undefined default makes a property that was not stored recognisable. The node must
        // exist, because the pointer is used unchecked.
        return runtime.getNode (id)->getPropertyWithDefault (key, elem::js::Value());
    }
};
} // namespace

TEST_F (FxNodesRuntime, BatchesCreateAndConfigureEveryType)
{
    // Instruction 0 creates a node from an id and a type name, and 3 sets one property on an id,
    // so each node is created before it is configured.
    ASSERT_EQ (apply (R"([[0, 10, "corvaSpectrum"], [3, 10, "name", "display"], [3, 10, "numPixels", 64],
                         [0, 11, "corvaMeter"], [3, 11, "name", "meter"], [3, 11, "rate", 30],
                         [0, 12, "corvaChorus"], [0, 13, "corvaMixer"], [0, 14, "corvaMidSide"],
                         [0, 15, "corvaOutput"], [0, 16, "corvaFma"], [0, 17, "corvaDoNothing"]])"),
               0);
    EXPECT_EQ (property (10, "numPixels"), elem::js::Value (64));
    // 30 reports a second at 48000 samples a second leave 48000 / 30 = 1600 samples between them.
    EXPECT_EQ (std::dynamic_pointer_cast<CorvaMeterNode> (runtime.getNode (11))->getInterval(), 1600);
    EXPECT_EQ (runtime.getNode (12)->getSampleRate(), sampleRate);
}

TEST_F (FxNodesRuntime, AValueOfTheWrongKindEndsTheBatch)
{
    ASSERT_EQ (apply (R"([[0, 10, "corvaSpectrum"], [0, 11, "corvaMeter"]])"), 0);

    // The name after the rejected value stays unset, which shows that the batch stops at the first
    // error.
    EXPECT_EQ (apply (R"([[3, 10, "numPixels", "many"], [3, 10, "name", "late"]])"), 5);
    EXPECT_TRUE (property (10, "name").isUndefined());

    EXPECT_EQ (apply (R"([[3, 11, "rate", [10]], [3, 11, "name", "late"]])"), 5);
    EXPECT_TRUE (property (11, "name").isUndefined());

    // 1e300 is a number, so it passes the check of the kind and fails on its value, with code 6
    // instead of 5.
    EXPECT_EQ (apply (R"([[3, 10, "numPixels", 1e300]])"), 6);
}

TEST_F (FxNodesRuntime, ANegativePixelCountThrowsOutOfTheBatch)
{
    ASSERT_EQ (apply (R"([[0, 10, "corvaSpectrum"], [3, 10, "numPixels", 8]])"), 0);
    // Here the failure is an exception and not a return code. The earlier count of 8 survives it,
    // and the name that follows is not reached.
    EXPECT_THROW (apply (R"([[3, 10, "numPixels", -1], [3, 10, "name", "late"]])"), std::length_error);
    EXPECT_EQ (property (10, "numPixels"), elem::js::Value (8));
    EXPECT_TRUE (property (10, "name").isUndefined());
}

TEST_F (FxNodesRuntime, AMeterUnderARootReportsTheHostInput)
{
    // Instruction 2 makes node 11 a child of root 1, 4 activates the root and 5 commits. The meter
    // gets no child of its own, so it measures the host input that render supplies.
    ASSERT_EQ (apply (R"([[0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0],
                         [0, 11, "corvaMeter"], [3, 11, "name", "in"], [2, 1, 11, 0], [4, [1]], [5]])"),
               0);
    for (int b = 0; b < 400; ++b) // two seconds: ten release time constants
        render (0.5f);

    auto events = vorn::test::drainEvents (*runtime.getNode (11));
    // 400 rendered blocks still give a single event, so a drain reports the current level and not
    // a backlog.
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, "snapshot");
    EXPECT_EQ (events[0].payload.getObject().at ("source"), elem::js::Value ("in"));
    // The level is in decibels: 20 log10 (0.5) = -6.0206.
    EXPECT_NEAR (events[0].payload.getObject().at ("data").getNumber(), -6.0206, 0.01);
}
