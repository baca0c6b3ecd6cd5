// The four modulation node types registered in a runtime and driven by instruction batches, the
// way the DSP script uses them.
#include "nodes/EnvFollowerNode.h"
#include "nodes/HostSyncNode.h"
#include "nodes/LFONode.h"
#include "nodes/ParamNode.h"

#include "NodeRuntimeFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

class ModulationRuntime : public vorn::test::NodeRuntimeFixture
{
protected:
    // The checks are EXPECT because the ASSERT macros return from the function and cannot be used
    // in a constructor. ids is filled before makeFactory receives it.
    ModulationRuntime() : NodeRuntimeFixture (sampleRate, blockSize), readouts (2)
    {
        ids = { { "drive", 0 }, { "mix", 1 } };
        EXPECT_EQ (runtime.registerNodeType ("corvaLFO", &LFONode::create), 0);
        EXPECT_EQ (runtime.registerNodeType ("corvaHostSync", &HostSyncNode::create), 0);
        EXPECT_EQ (runtime.registerNodeType ("corvaParam", ParamNode::makeFactory (readouts, ids)), 0);
        EXPECT_EQ (runtime.registerNodeType ("corvaEnvFollower", &EnvFollowerNode::create), 0);
        host.bpm = 120.0;
        host.timeSigNumerator = 4;
        host.timeSigDenominator = 4;
    }

    ParamNode::Readouts readouts;
    ParamNode::IndexById ids;
};

// Returns instructions without the enclosing brackets, so the caller puts its own in front and
// closes the list. They create root 1 without fade-in, append the child, activate the root and
// commit, so they belong at the end of a batch.
std::string rootOver (int child)
{
    return R"([0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0], [2, 1, )" + std::to_string (child)
           + R"(, 0], [4, [1]], [5])";
}
} // namespace

TEST_F (ModulationRuntime, ParamFollowsTheReadoutWithinOneBlock)
{
    readouts[1].store ({ 0.3f, 1 });
    ASSERT_EQ (apply (R"([[0, 10, "corvaParam"], [3, 10, "paramId", "mix"], )" + rootOver (10) + "]"), 0);
    EXPECT_FLOAT_EQ (render()[blockSize - 1], 0.3f);
    // No new batch is needed: the store alone must show from the first sample of the next block.
    readouts[1].store ({ 0.9f, 1 });
    EXPECT_FLOAT_EQ (render()[0], 0.9f);

    // A number is not a parameter id, and the node's result 5 comes back as the result of the
    // batch.
    EXPECT_EQ (apply (R"([[3, 10, "paramId", 4]])"), 5);
}

TEST_F (ModulationRuntime, LFOTakesItsPointsFromABatch)
{
    std::string pts;
    // x is 0 in all points, so only y and the order count. Phase 0.5 lands on point 0.5 * 128 =
    // 64, whose y is 64 / 127.
    for (int k = 0; k < 128; ++k)
        pts += (k ? ", " : "") + std::string (R"({"x": 0, "y": )") + std::to_string (k / 127.0) + "}";
    ASSERT_EQ (apply (R"([[0, 10, "corvaLFO"], [3, 10, "points", [)" + pts + R"(]],
                         [0, 20, "const"], [3, 20, "value", 0.5], [0, 21, "const"], [3, 21, "value", 0],
                         [0, 22, "const"], [3, 22, "value", 100],
                         [2, 10, 20, 0], [2, 10, 21, 0], [2, 10, 21, 0], [2, 10, 21, 0], [2, 10, 22, 0], )"
                     + rootOver (10) + "]"),
               0);
    render(); // the root's first sample is still faded
    EXPECT_NEAR (render()[0], 64.0f / 127.0f, 1.0e-5f);

    EXPECT_EQ (apply (R"([[3, 10, "points", [{"y": 1}]]])"), 6) << "a short shape is refused";
    EXPECT_NEAR (render()[0], 64.0f / 127.0f, 1.0e-5f);
}

TEST_F (ModulationRuntime, HostSyncReadsTheBlocksTransport)
{
    ASSERT_EQ (apply (R"([[0, 10, "corvaHostSync"], [0, 20, "const"], [3, 20, "value", 1],
                         [0, 21, "const"], [3, 21, "value", 0.4090909090909091],
                         [2, 10, 20, 0], [2, 10, 21, 0], )"
                     + rootOver (10) + "]"),
               0);
    // One beat per cycle turns position 2.25 into phase 0.25. The position is the same for both
    // renders, so the second block must read it again; running on would give 0.25 + 128 / 24000 =
    // 0.2553.
    host.isPlaying = true;
    host.ppqPosition = 2.25;
    render(); // the root's first sample is still faded
    EXPECT_NEAR (render()[0], 0.25f, 1.0e-6f) << "one beat per cycle";
}
