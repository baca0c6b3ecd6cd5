#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "graph/Json.h"
#include "graph/Value.h"
#include "NodeTestRig.h"

// New sequences and lines are handed to a node while it renders on another thread: every output
// sample must come from a sequence that was set (or be silence), with no data race.
namespace
{
using vorn::test::Channel;
using vorn::test::Channels;
using vorn::test::NodeRig;
using elem::js::Value;

constexpr int numBlocks = 3000;
// Hand-overs made at least while the audio thread renders.
constexpr int minRounds = 200;
constexpr std::size_t blockSize = 64;

struct HandOverCase
{
    char const* type;
    std::vector<std::pair<char const*, char const*>> setup;
    // The property that round k sets, with values that are all k.
    std::function<void (elem::GraphNode<float>&, int)> setRound;
    std::size_t numInputs;
};

Value json (std::string const& text)
{
    return elem::js::parseJSON ("[" + text + "]").getArray().at (0);
}

// A JSON Array of count elements, element i given by item (i, k).
std::string repeated (std::function<std::string (int i, int k)> const& item, int k, int count)
{
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? ", " : "") + item (i, k);
    return text + "]";
}

std::string number (int, int k)
{
    return std::to_string (k);
}

std::string tickEvent (int i, int k)
{
    return R"({"tickTime": )" + std::to_string (i) + R"(, "value": )" + std::to_string (k) + "}";
}

std::string timeEvent (int i, int k)
{
    return R"({"time": )" + std::to_string (i) + R"(, "value": )" + std::to_string (k) + "}";
}

void render (elem::GraphNode<float>& node, HandOverCase const& c, std::atomic<int> const& rounds, std::atomic<bool>& done,
             bool& valuesOk, int& maxRound)
{
    // pulses for the trigger inputs; a constant 3 samples of delay and no feedback for "delay"
    Channel trigger (blockSize, 0.0f);
    for (std::size_t i = 0; i < blockSize; i += 2)
        trigger[i] = 1.0f;

    Channels inputs;
    if (std::string (c.type) == "delay")
        inputs = { Channel (blockSize, 3.0f), Channel (blockSize, 0.0f), Channel (blockSize, 1.0f) };
    else if (std::string (c.type) == "sdelay")
        inputs = { Channel (blockSize, 1.0f) };
    else if (std::string (c.type) == "sparseq2")
        inputs = { Channel (blockSize, 2.5f) };
    else
        inputs = { trigger };

    for (int b = 0; b < numBlocks || rounds.load() < minRounds; ++b)
        for (auto y : NodeRig::render (node, inputs))
        {
            // silence, or a whole round number that was set
            if (! (y >= 0.0f && y == std::floor (y)))
                valuesOk = false;
            maxRound = std::max (maxRound, static_cast<int> (y));
        }

    done = true;
}

TEST (SequencerNodesConcurrency, HandOversWhileRendering)
{
    HandOverCase const cases[] {
        { "seq", { { "hold", "true" } }, [] (auto& n, int k) { n.setProperty ("seq", json (repeated (number, k, 5))); }, 1 },
        { "seq2", { { "hold", "true" } }, [] (auto& n, int k) { n.setProperty ("seq", json (repeated (number, k, 7))); }, 1 },
        { "sparseq", { { "follow", "true" } },
          [] (auto& n, int k) {
              n.setProperty ("seq", json (repeated (tickEvent, k, 16)));
              n.setProperty ("loop", json (k % 3 == 0 ? "null" : "[2, 9]"));
              n.setProperty ("offset", Value (k % 5));
          },
          1 },
        { "sparseq2", {}, [] (auto& n, int k) { n.setProperty ("seq", json (repeated (timeEvent, k, 4))); }, 1 },
        { "delay", {}, [] (auto& n, int k) { n.setProperty ("size", Value (4 + k % 40)); }, 3 },
        { "sdelay", {}, [] (auto& n, int k) { n.setProperty ("size", Value (k % 100)); }, 1 },
    };

    NodeRig rig;

    for (auto const& c : cases)
    {
        auto node = rig.make (c.type);
        for (auto const& [key, text] : c.setup)
            ASSERT_EQ (node->setProperty (key, json (text)), 0);

        std::atomic<bool> done { false };
        bool valuesOk = true;
        int maxRound = 0;
        std::atomic<int> rounds { 0 };

        std::thread audio ([&] { render (*node, c, rounds, done, valuesOk, maxRound); });

        while (! done.load())
        {
            c.setRound (*node, rounds.load() + 1);
            rounds.fetch_add (1);
            std::this_thread::yield();
        }

        audio.join();
        EXPECT_TRUE (valuesOk) << c.type;
        EXPECT_LE (maxRound, rounds.load()) << c.type;
        EXPECT_GT (maxRound, 0) << c.type << " never played a handed-over value";
    }
}
} // namespace
