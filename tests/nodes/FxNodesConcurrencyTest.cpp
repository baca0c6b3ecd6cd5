/*
 * Runs process, setProperty and processEvents of a node from three threads at once and checks that
 * the output stays finite. All the threads wait on a shared flag, the audio thread then renders a
 * fixed number of blocks, and the other two loop until it says it is done. The tests supply the
 * node, its channel counts and a function that derives property values from a round counter. The
 * spectrum and meter tests also require at least one event, which shows that data crossed from the
 * rendering thread to the polling one.
 */
#include "nodes/ChorusNode.h"
#include "nodes/CorvaMeterNode.h"
#include "nodes/DoNothingNode.h"
#include "nodes/FmaNode.h"
#include "nodes/MidSideNode.h"
#include "nodes/MixerNode.h"
#include "nodes/OutputNode.h"
#include "nodes/SpectrumNode.h"

#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using vorn::test::FxNodeRig;
using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;
constexpr std::size_t block = 128;

// setProperty, processEvents and process of one node, each on its own thread, for a bounded
// number of rounds. Returns the number of events seen and checks every output sample is finite.
int hammer (elem::GraphNode<float>& node, std::size_t inputs, std::size_t outputs, int blocks,
            std::function<void (int)> const& setProperties)
{
    FxNodeRig rig (inputs, outputs, block);
    Noise noise;
    std::atomic<bool> go { false };
    std::atomic<bool> audioDone { false };
    std::atomic<int> events { 0 };
    // A plain bool is enough, because only the audio thread writes it and it is read after that
    // thread is joined.
    bool finite = true;

    std::thread audio ([&] {
        while (! go.load()) {}
        for (int b = 0; b < blocks; ++b)
        {
            for (std::size_t c = 0; c < inputs; ++c)
                noise.fill (rig.in (c), block, 0.5f);
            rig.run (node, block);
            for (std::size_t c = 0; c < outputs; ++c)
                for (std::size_t i = 0; i < block; ++i)
                    finite = finite && std::isfinite (rig.out (c)[i]);
        }
        audioDone = true;
    });

    std::thread properties ([&] {
        while (! go.load()) {}
        // The number of property rounds depends on scheduling, so setProperties must accept any k
        // from 0 up.
        for (int k = 0; ! audioDone.load(); ++k)
        {
            setProperties (k);
            std::this_thread::yield();
        }
    });

    std::thread timer ([&] {
        while (! go.load()) {}
        elem::NodeEventCallback callback = [&events] (std::string const&, elem::js::Value) { ++events; };
        while (! audioDone.load())
        {
            node.processEvents (callback);
            std::this_thread::yield();
        }
        // One more drain after audioDone picks up what the last blocks published after the loop's
        // final poll.
        node.processEvents (callback);
    });

    go = true;
    audio.join();
    properties.join();
    timer.join();
    EXPECT_TRUE (finite);
    return events.load();
}
} // namespace

TEST (FxNodesConcurrency, SpectrumAnalysesWhileItsPropertiesChange)
{
    SpectrumNode node (1, fs, static_cast<int> (block));
    const int events = hammer (node, 1, 1, 600, [&node] (int k) {
        // Cycles through 16, 46, 76 and so on up to 196 pixels, so the size grows and shrinks
        // while blocks are analysed.
        node.setProperty ("numPixels", elem::js::Value (16 + (k % 7) * 30));
        node.setProperty ("name", elem::js::Value (k % 2 == 0 ? "a" : "b"));
    });
    EXPECT_GT (events, 0);
}

TEST (FxNodesConcurrency, MeterPublishesWhileItsRateChanges)
{
    CorvaMeterNode node (1, fs, static_cast<int> (block));
    const int events = hammer (node, 2, 1, 2000, [&node] (int k) {
        // The rates are 0, 20, 40, 60 and 80, so zero is taken in turn with the ordinary values.
        node.setProperty ("rate", elem::js::Value ((k % 5) * 20.0));
        node.setProperty ("name", elem::js::Value ("meter"));
    });
    EXPECT_GT (events, 0);
}

TEST (FxNodesConcurrency, ChorusAndMixingNodesTakePropertiesWhileProcessing)
{
    ChorusNode chorus (1, fs, static_cast<int> (block));
    MixerNode mixer (2, fs, static_cast<int> (block));
    MidSideNode midSide (3, fs, static_cast<int> (block));
    OutputNode output (4, fs, static_cast<int> (block));
    FmaNode fma (5, fs, static_cast<int> (block));
    DoNothingNode doNothing (6, fs, static_cast<int> (block));

    struct Target
    {
        elem::GraphNode<float>* node;
        std::size_t inputs, outputs;
        int blocks;
    };
    const Target targets[] = {
        { &chorus, 13, 2, 150 }, { &mixer, 4, 2, 1000 }, { &midSide, 3, 2, 1000 },
        { &output, 4, 1, 1000 }, { &fma, 3, 1, 1000 }, { &doNothing, 1, 1, 1000 },
    };
    for (auto const& t : targets)
    {
        // The event count is dropped here, as these nodes are only held to finite output.
        hammer (*t.node, t.inputs, t.outputs, t.blocks, [&t] (int k) {
            t.node->setProperty ("_internal:numChildren", elem::js::Value (static_cast<double> (k % 13)));
        });
    }
}
