/*
 * Renders short hand-written inputs through the seq, seq2, sparseq and sparseq2 nodes and compares
 * the output sample by sample. Properties are written as JSON text, turned into values by json and
 * set through makeWith, which expects each to be accepted; the tests then render and often swap a
 * property between two renders. A node keeps its position across renders, so successive calls on
 * one node continue each other and their order is part of the test. The last test fills the queue
 * between setProperty and rendering to show which sequences get through.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph/Json.h"
#include "graph/Value.h"
#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::NodeRig;
using elem::js::Value;

// A value from its JSON text, scalars included.
Value json (std::string const& text)
{
    // The text is parsed as the one element of an array and taken out again, so "7" is read as
    // "[7]" and gives 7, and "null" works the same way.
    return elem::js::parseJSON ("[" + text + "]").getArray().at (0);
}

// One-sample trigger pulses on every other sample: 1, 0, 1, 0, ...
Channel pulses (std::size_t numSamples)
{
    // The zeros in between make each 1 a new rise. With an even length the block also ends on 0,
    // so a following block that starts with 1 triggers again.
    Channel x (numSamples, 0.0f);
    for (std::size_t i = 0; i < numSamples; i += 2)
        x[i] = 1.0f;
    return x;
}

// A node of the type with its properties set from "key": json pairs; every one must be accepted.
std::shared_ptr<elem::GraphNode<float>> makeWith (NodeRig const& rig, char const* type,
                                                 std::vector<std::pair<char const*, char const*>> const& properties)
{
    // The properties are set in the order given. The texts are plain pointers, so strings they
    // come from must live until this call returns.
    auto node = rig.make (type);

    for (auto const& [key, text] : properties)
        EXPECT_EQ (node->setProperty (key, json (text)), 0) << type << " " << key << " " << text;

    return node;
}

struct StepCase
{
    char const* name;
    char const* type;
    std::vector<std::pair<char const*, char const*>> properties;
    Channel trigger;
    // An empty Channel leaves the input out altogether, which differs from connecting a reset that
    // stays 0.
    Channel reset; // empty: no reset input
    Channel expected;
};

// The two nodes count differently. "seq" is silent until a trigger, which plays the current entry
// and then moves on: [1, 2, 3] starts with 1. "seq2" plays its current entry from the start, and a
// trigger moves on first: [10, 20, 30] gives 20 on the first trigger. Any rise of the trigger
// counts, so 0, 0.5, 1 is two steps. Without hold the output follows the trigger, as in "seq2
// gated", where 0.5 turns 20 into 10.
TEST (StepSequencers, StepHoldLoopAndReset)
{
    Channel const none;

    StepCase const cases[] {
        { "seq loop", "seq", { { "seq", "[1, 2, 3]" } }, pulses (8), none, { 1, 0, 2, 0, 3, 0, 1, 0 } },
        { "seq loop hold", "seq", { { "seq", "[1, 2, 3]" }, { "hold", "true" } }, pulses (8), none, { 1, 1, 2, 2, 3, 3, 1, 1 } },
        { "seq no loop", "seq", { { "seq", "[1, 2, 3]" }, { "loop", "false" } }, pulses (8), none, { 1, 0, 2, 0, 0, 0, 0, 0 } },
        { "seq no loop hold", "seq", { { "seq", "[1, 2, 3]" }, { "loop", "false" }, { "hold", "true" } }, pulses (8), none,
          { 1, 1, 2, 2, 3, 3, 3, 3 } },
        { "seq reset to offset, then trigger", "seq", { { "seq", "[1, 2, 3]" }, { "offset", "1" } }, { 0, 1, 0 }, { 1, 0, 0 },
          { 0, 2, 0 } },
        { "seq reset and trigger together", "seq", { { "seq", "[1, 2, 3]" }, { "offset", "1" }, { "hold", "true" } },
          { 1, 0, 1 }, { 1, 0, 0 }, { 2, 2, 3 } },
        { "seq held trigger counts once", "seq", { { "seq", "[1, 2, 3]" }, { "hold", "true" } }, { 1, 1, 1, 1 }, none,
          { 1, 1, 1, 1 } },
        { "seq two-step rise counts twice", "seq", { { "seq", "[1, 2, 3]" }, { "hold", "true" } }, { 0, 0.5f, 1, 1 }, none,
          { 0, 1, 2, 2 } },
        { "seq empty list ignores triggers", "seq", { { "seq", "[]" }, { "hold", "true" } }, pulses (4), none, { 0, 0, 0, 0 } },

        { "seq2 no loop hold", "seq2", { { "seq", "[10, 20, 30]" }, { "loop", "false" }, { "hold", "true" } },
          { 0, 1, 0, 1, 0, 1, 0, 0 }, { 0, 0, 0, 0, 0, 0, 0, 1 }, { 10, 20, 20, 30, 30, 30, 30, 10 } },
        { "seq2 loop offset 2", "seq2", { { "seq", "[10, 20, 30]" }, { "offset", "2" }, { "hold", "true" } }, { 0, 1 }, none,
          { 30, 10 } },
        { "seq2 gated", "seq2", { { "seq", "[10, 20, 30]" } }, { 0, 1, 0.5f, 0 }, none, { 0, 20, 10, 0 } },
        { "seq2 no loop past the end", "seq2", { { "seq", "[10, 20]" }, { "loop", "false" } }, { 1, 0, 1, 0 }, none,
          { 20, 0, 0, 0 } },
        { "seq2 reset wins over a trigger", "seq2", { { "seq", "[10, 20, 30]" }, { "hold", "true" } }, { 1, 0, 1 }, { 0, 0, 1 },
          { 20, 20, 10 } },
        { "seq2 held trigger counts once", "seq2", { { "seq", "[10, 20, 30]" }, { "hold", "true" } }, { 1, 1, 1 }, none,
          { 20, 20, 20 } },
        { "seq2 two-step rise counts twice", "seq2", { { "seq", "[10, 20, 30]" }, { "hold", "true" } }, { 0, 0.5f, 1 }, none,
          { 10, 20, 30 } },
        { "seq2 empty list with loop", "seq2", { { "seq", "[]" }, { "hold", "true" } }, pulses (4), none, { 0, 0, 0, 0 } },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        auto node = makeWith (rig, c.type, c.properties);
        // Nodes are given one or two inputs depending on the case, so the reset-less path is
        // exercised too.
        auto inputs = c.reset.empty() ? vorn::test::Channels { c.trigger } : vorn::test::Channels { c.trigger, c.reset };
        EXPECT_EQ (NodeRig::render (*node, inputs), c.expected) << c.name;
    }
}

TEST (StepSequencers, SilentUntilTheFirstListArrives)
{
    NodeRig rig;

    for (auto const* type : { "seq", "seq2" })
    {
        auto node = makeWith (rig, type, { { "hold", "true" } });
        EXPECT_EQ (NodeRig::render (*node, { pulses (4) }), Channel (4, 0.0f)) << type;
        // With no input channel to take the block length from, it is passed explicitly.
        EXPECT_EQ (NodeRig::render (*node, {}, 4), Channel (4, 0.0f)) << type << " without inputs";
    }
}

TEST (StepSequencers, SeqWrapsItsIndexIntoANewListAndReReadsTheValue)
{
    NodeRig rig;
    // Hold is needed here: the first sample after the swap has no trigger, so the 10 expected
    // there can only come from re-reading the held value in the new list.
    auto node = makeWith (rig, "seq", { { "seq", "[1, 2, 3]" }, { "hold", "true" } });
    EXPECT_EQ (NodeRig::render (*node, { { 1, 0, 1, 0 } }), (Channel { 1, 1, 2, 2 })); // index now 2

    ASSERT_EQ (node->setProperty ("seq", json ("[10, 20]")), 0);
    // index 2 wraps to 0, so the held value becomes 10 and the next trigger takes 10 again
    EXPECT_EQ (NodeRig::render (*node, { { 0, 1, 0, 1 } }), (Channel { 10, 10, 10, 20 }));
}

TEST (StepSequencers, Seq2KeepsCountingOverAnEmptyList)
{
    NodeRig rig;
    auto node = makeWith (rig, "seq2", { { "seq", "[]" }, { "hold", "true" } });
    // The two pulses are counted although there is nothing to play, which leaves the index at 2.
    // The list set next has 3 at that index, and it sounds without any trigger.
    EXPECT_EQ (NodeRig::render (*node, { pulses (4) }), Channel (4, 0.0f));

    ASSERT_EQ (node->setProperty ("seq", json ("[1, 2, 3, 4]")), 0);
    EXPECT_EQ (NodeRig::render (*node, { Channel (2, 0.0f) }), (Channel { 3, 3 }));
}

TEST (StepSequencers, MalformedListThrowsAndKeepsThePlayingOne)
{
    NodeRig rig;

    for (auto const* type : { "seq", "seq2" })
    {
        auto node = makeWith (rig, type, { { "seq", "[5]" }, { "hold", "true" } });
        NodeRig::render (*node, { { 1 } });

        // Two kinds of refusal: an array with a bad element throws, while a value that is no array
        // returns 5. Both must leave the stored property and the playing list alone.
        EXPECT_ANY_THROW (node->setProperty ("seq", json (R"([1, "two"])"))) << type;
        EXPECT_EQ (node->setProperty ("seq", json ("7")), 5) << type;
        EXPECT_EQ (node->getPropertyWithDefault ("seq", Value()), json ("[5]")) << type;
        // With one entry, looping and hold, the index cannot affect the result, so 5 shows that
        // the old list is still in use.
        EXPECT_EQ (NodeRig::render (*node, { { 1 } }), (Channel { 5 })) << type;
    }
}

//==============================================================================
// Events at the given ticks with the given values.
std::string tickEvents (std::vector<std::pair<int, float>> const& events)
{
    // A size above 1 means that something follows the opening bracket, so the comma is put before
    // all events but the first.
    std::string text = "[";

    for (auto const& [tick, value] : events)
        text += (text.size() > 1 ? ", " : "") + std::string (R"({"tickTime": )") + std::to_string (tick)
              + R"(, "value": )" + std::to_string (value) + "}";

    return text + "]";
}

// Values 0..15 at ticks 0..15, so the output shows the position.
std::string const positionEvents = tickEvents ({ { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 5 }, { 6, 6 }, { 7, 7 },
                                                 { 8, 8 }, { 9, 9 }, { 10, 10 }, { 11, 11 }, { 12, 12 }, { 13, 13 }, { 14, 14 },
                                                 { 15, 15 } });

// The output on the tick samples of a block of one-sample pulses.
Channel onTicks (elem::GraphNode<float>& node, std::size_t numTicks)
{
    // Two samples per tick, the trigger on the even one. The block ends on a low sample, so the
    // next call goes on with the next tick: 3 ticks and then 5 more cover positions 0 to 7.
    auto const out = NodeRig::render (node, { pulses (2 * numTicks) });
    Channel ticks;
    for (std::size_t i = 0; i < out.size(); i += 2)
        ticks.push_back (out[i]);
    return ticks;
}

TEST (SparSeqNode, InterpolatesBetweenTicksAndAcrossTheTickInterval)
{
    NodeRig rig;
    auto const events = tickEvents ({ { 0, 0 }, { 4, 1 } });
    auto node = makeWith (rig, "sparseq", { { "seq", events.c_str() }, { "interpolate", "1" } });

    // No trigger here, so no tick is used up: the render after it still begins with tick 0.
    EXPECT_EQ (NodeRig::render (*node, { { 0 } }), (Channel { 0 })) << "before the first tick";
    // Tick 1 of 4 gives 0.25, and tick 5 lies after the last event and stays at 1.
    EXPECT_EQ (onTicks (*node, 6), (Channel { 0, 0.25f, 0.5f, 0.75f, 1, 1 }));

    // with a tick interval of 10 samples the value glides from one tick's value to the next
    auto glide = makeWith (rig, "sparseq", { { "seq", events.c_str() }, { "interpolate", "1" } });
    // The property is in seconds; 10 samples divided by the sample rate. The ticks below come
    // every 20 samples, twice that long.
    ASSERT_EQ (glide->setProperty ("tickInterval", Value (10.0 / NodeRig::sampleRate)), 0);
    Channel trigger (60, 0.0f);
    trigger[0] = trigger[20] = trigger[40] = 1.0f;
    auto const out = NodeRig::render (*glide, { trigger });

    // Tick 1 arrives at sample 20 with 0.25 and glides towards the 0.5 of tick 2, by 0.025 a
    // sample, getting there at sample 30.
    for (std::size_t k = 0; k <= 10; ++k)
        EXPECT_NEAR (out[20 + k], 0.25f + 0.025f * static_cast<float> (k), 1e-6f) << k;

    // The next tick is late, so the value waits at 0.5 and does not run past it. Tick 2 then
    // starts from the same 0.5, without a jump.
    EXPECT_FLOAT_EQ (out[39], 0.5f);
    EXPECT_FLOAT_EQ (out[40], 0.5f);
}

TEST (SparSeqNode, StepsWithoutInterpolation)
{
    NodeRig rig;
    // the first of two events at one tick stays; nothing at tick 0 means silence before tick 1
    auto const events = tickEvents ({ { 1, 5 }, { 3, 7 }, { 3, 9 } });
    auto node = makeWith (rig, "sparseq", { { "seq", events.c_str() } });

    // Ticks 2 and 4 have no event of their own and hold the 5 and the 7 before them.
    EXPECT_EQ (onTicks (*node, 5), (Channel { 0, 5, 5, 7, 7 }));
}

TEST (SparSeqNode, ResetTriggerAndOffset)
{
    NodeRig rig;
    auto node = makeWith (rig, "sparseq", { { "seq", positionEvents.c_str() } });

    // ticks 0, 1, 2; a reset alone changes nothing until the next tick, which is then 1;
    // a reset with a trigger is tick 0
    Channel const trigger { 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0.5f, 1 };
    // The reset counts rises as well, so going from 1 to 2 at sample 9 is a second reset. It meets
    // a trigger there and gives position 0 at once, while the one at sample 6 comes alone and
    // leaves the output at 2.
    Channel const reset { 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2 };
    Channel const expected { 0, 0, 1, 1, 2, 2, 2, 1, 1, 0, 0, 0, 0, 1, 2 };
    EXPECT_EQ (NodeRig::render (*node, { trigger, reset }), expected);

    // the offset's low 32 bits count as a signed number: 2^32 - 1 is one tick back
    auto back = makeWith (rig, "sparseq", { { "seq", positionEvents.c_str() }, { "offset", "4294967295" } });
    // The four ticks stand at positions -1, 0, 1 and 2.
    EXPECT_EQ (onTicks (*back, 4), (Channel { 0, 0, 1, 2 }));
}

TEST (SparSeqNode, PositionsWrapAroundWithoutOverflow)
{
    NodeRig rig;
    // The event text is a temporary; it lives until the end of this statement, which is long
    // enough for makeWith to read it.
    auto node = makeWith (rig, "sparseq", { { "seq", tickEvents ({ { 0, 5 }, { 2147483647, 9 } }).c_str() }, { "offset", "2147483647" } });

    // positions INT32_MAX - 1, INT32_MAX and then INT32_MIN (before every event: the one at 0)
    EXPECT_EQ (NodeRig::render (*node, { { 0 } }), (Channel { 5 }));
    EXPECT_EQ (onTicks (*node, 3), (Channel { 9, 5, 5 }));

    // a loop as wide as the positions go
    auto wide = makeWith (rig, "sparseq", { { "seq", positionEvents.c_str() }, { "loop", "[0, 2147483647]" },
                                            { "offset", "2147483646" } });
    // The first tick is at 2147483646, far past the last event, so 15 is held. The next position
    // would be the loop's end, which is exclusive, and so it goes back to 0.
    EXPECT_EQ (onTicks (*wide, 3), (Channel { 15, 0, 1 }));
}

struct LoopCase
{
    char const* name;
    // Both this and newLoop are JSON text. A follow of "true" makes a new loop wait for the end of
    // the old one.
    char const* follow;
    char const* newLoop;
    Channel expected; // on the ticks after the first three (positions 0, 1, 2)
};

// Each node starts in the loop [0, 4] and has played 0, 1, 2 when the new loop arrives. With
// follow, 3 is still played and the old end then leads to the new start, 8. Without it the new end
// counts at once: 3 lies below 12, so the position runs up to 11 before it goes back to 8. Ending
// the loop does not wait, even with follow on: the position passes 4.
TEST (SparSeqNode, LoopPointsTakeOverAtOnceOrAtTheEndOfTheLoop)
{
    LoopCase const cases[] {
        { "follow: waits for the end", "true", "[8, 12]", { 3, 8, 9, 10, 11, 8, 9 } },
        { "no follow: at once", "false", "[8, 12]", { 3, 4, 5, 6, 7, 8, 9, 10, 11, 8 } },
        { "null ends the loop", "false", "null", { 3, 4, 5, 6, 7 } },
        { "false ends the loop", "true", "false", { 3, 4, 5, 6, 7 } },
        { "follow into a shorter loop", "true", "[1, 3]", { 3, 1, 2, 1, 2 } },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        auto node = makeWith (rig, "sparseq", { { "seq", positionEvents.c_str() }, { "loop", "[0, 4]" }, { "follow", c.follow } });
        // An ASSERT, because the expected values after the change hold only if the position is 2
        // at this point.
        ASSERT_EQ (onTicks (*node, 3), (Channel { 0, 1, 2 })) << c.name;

        ASSERT_EQ (node->setProperty ("loop", json (c.newLoop)), 0) << c.name;
        EXPECT_EQ (onTicks (*node, c.expected.size()), c.expected) << c.name;
    }
}

TEST (SparSeqNode, LoopEndIsExclusiveAndTakesEffectBeforeAnySequence)
{
    NodeRig rig;
    auto node = makeWith (rig, "sparseq", { { "loop", "[0, 4]" } });
    EXPECT_EQ (onTicks (*node, 2), Channel (2, 0.0f)) << "no sequence yet";

    // without a sequence no tick was counted
    ASSERT_EQ (node->setProperty ("seq", json (positionEvents)), 0);
    // The loop set before the sequence is in force: position 4 has an event but is never reached,
    // and 0 follows 3.
    EXPECT_EQ (onTicks (*node, 6), (Channel { 0, 1, 2, 3, 0, 1 }));
}

TEST (SparSeqNode, RefusesBadLoopsAndSequences)
{
    NodeRig rig;
    auto node = makeWith (rig, "sparseq", { { "seq", positionEvents.c_str() } });

    // Here true is refused as the wrong type, although false is accepted as a way to end a loop.
    // An array that is too short or holds a string throws instead of returning a code.
    EXPECT_EQ (node->setProperty ("loop", json ("true")), 5);
    EXPECT_EQ (node->setProperty ("loop", json ("4")), 5);
    EXPECT_EQ (node->setProperty ("tickInterval", json ("-1")), 6);
    EXPECT_EQ (node->setProperty ("follow", json ("1")), 5);
    EXPECT_ANY_THROW (node->setProperty ("loop", json ("[1]")));
    EXPECT_ANY_THROW (node->setProperty ("loop", json (R"([1, "x"])")));
    EXPECT_ANY_THROW (node->setProperty ("seq", json (R"([{"value": 1}])")));
    EXPECT_ANY_THROW (node->setProperty ("seq", json ("[1]")));

    // The default comes back when the property was never stored, so equality with an empty Value
    // shows that none of the refused loops was kept.
    EXPECT_EQ (node->getPropertyWithDefault ("loop", Value()), Value()) << "nothing stored";
    EXPECT_EQ (onTicks (*node, 3), (Channel { 0, 1, 2 })) << "still plays the first sequence without a loop";
}

//==============================================================================
TEST (SparSeq2Node, LooksUpTheTimeOnItsInputInEitherDirection)
{
    NodeRig rig;
    auto const events = R"([{"time": 0, "value": 0}, {"time": 1, "value": 10}])";
    auto interpolating = makeWith (rig, "sparseq2", { { "seq", events }, { "interpolate", "1" } });
    auto stepping = makeWith (rig, "sparseq2", { { "seq", events } });
    // The times jump forwards, backwards and outside the events on purpose: the result for a
    // sample must depend on its own time and not on the one before it.
    Channel const time { 0.5f, -1, 2, 0.25f, 1, 0.75f, 0, 0.5f };

    // Between the events the value is linear, so 0.25 gives 2.5; beyond the last event, at time 2,
    // it stays at 10.
    EXPECT_EQ (NodeRig::render (*interpolating, { time }), (Channel { 5, 0, 10, 2.5f, 10, 7.5f, 0, 5 }));
    // Without interpolation the latest event at or before the time counts: 0.75 still gives 0, and
    // exactly 1 gives 10.
    EXPECT_EQ (NodeRig::render (*stepping, { time }), (Channel { 0, 0, 10, 0, 10, 0, 0, 0 }));
}

TEST (SparSeq2Node, FirstOfEqualTimesWinsAndANewMapIsLookedUpAtOnce)
{
    NodeRig rig;
    auto node = makeWith (rig, "sparseq2", { { "seq", R"([{"time": 1, "value": 3}, {"time": 1, "value": 4}])" } });
    EXPECT_EQ (NodeRig::render (*node, { { 0.5f, 1.5f, 1.5f } }), (Channel { 0, 3, 3 }));

    ASSERT_EQ (node->setProperty ("seq", json (R"([{"time": 1, "value": 8}])")), 0);
    // The time is 1.5 before and after the change, so the new value cannot come from movement on
    // the input; the node must look the time up again in the new map.
    EXPECT_EQ (NodeRig::render (*node, { { 1.5f } }), (Channel { 8 }));

    ASSERT_EQ (node->setProperty ("seq", json ("[]")), 0);
    EXPECT_EQ (NodeRig::render (*node, { { 1.5f } }), (Channel { 0 })) << "an empty map is silent";
}
//==============================================================================
struct QueueCase
{
    char const* type;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    std::string (*sequence) (int k); // a sequence that plays k
    // Must make the node play k on both samples. "seq" needs a trigger and then holds; the others
    // already play their first entry or the event at 0 with zeros on the input.
    Channel input;
};

// 31 sequences can wait for the audio thread; a full queue drops the new ones, and once the
// block has drained it the next one gets through.
TEST (SequencerHandOver, AFullQueueDropsNewSequencesUntilTheNextBlock)
{
    QueueCase const cases[] {
        { "seq", [] (int k) { return "[" + std::to_string (k) + "]"; }, { 1, 0 } },
        { "seq2", [] (int k) { return "[" + std::to_string (k) + "]"; }, { 0, 0 } },
        { "sparseq", [] (int k) { return R"([{"tickTime": 0, "value": )" + std::to_string (k) + "}]"; }, { 0, 0 } },
        { "sparseq2", [] (int k) { return R"([{"time": 0, "value": )" + std::to_string (k) + "}]"; }, { 0, 0 } },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        auto node = makeWith (rig, c.type, { { "hold", "true" } });

        // Nothing is rendered in this loop, so the queue is not drained: sequences 1 to 31 fill it
        // and 32 to 40 are dropped, although setProperty still returns 0 for them.
        for (int k = 1; k <= 40; ++k)
            ASSERT_EQ (node->setProperty ("seq", json (c.sequence (k))), 0) << c.type;

        // The stored property and the sound part ways here: 40 is stored, while the block below
        // plays 31, the last sequence that found room.
        EXPECT_EQ (node->getPropertyWithDefault ("seq", Value()), json (c.sequence (40))) << c.type << ": stored all the same";
        EXPECT_EQ (NodeRig::render (*node, { c.input }), Channel (2, 31.0f)) << c.type;

        // The render above emptied the queue, so 99 gets in and is heard in the very next block.
        ASSERT_EQ (node->setProperty ("seq", json (c.sequence (99))), 0);
        EXPECT_EQ (NodeRig::render (*node, { c.input }), Channel (2, 99.0f)) << c.type;
    }
}
} // namespace
