/*
 * Drives a ConvolutionNode from a test without a host. publishIR puts a response into the
 * harness's resource map, load hands the node its attributes together with that map, and run cuts
 * a signal into blocks that block passes to the node with one buffer per control. A response has
 * to be in the map before load for that call to find it. events collects what the node reports
 * through its callback.
 */
#pragma once

#include "convolution/ConvolutionNode.h"
#include "graph/AudioBufferResource.h"
#include "graph/HostTransportInfo.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A convolution node with its shared resources and the five control inputs, driven block by block.
namespace convtest
{
// The same samples go in under two keys and the rate as a one-element buffer: the name "a" fills
// "a:0", "a:1" and "a:sr".
inline void publishIR (elem::SharedResourceMap& resources, std::string const& name, std::vector<float> const& samples, float rate)
{
    resources.add (name + ":0", std::make_shared<elem::AudioBufferResource> (samples.data(), samples.size()));
    resources.add (name + ":1", std::make_shared<elem::AudioBufferResource> (samples.data(), samples.size()));
    resources.add (name + ":sr", std::make_shared<elem::AudioBufferResource> (&rate, 1));
}

inline elem::js::Object attributes (std::string const& path, std::string const& type = "IR")
{
    return elem::js::Object {
        { "path", path }, { "reverse", false }, { "stretch", 100.0 }, { "startPos", 0.0 }, { "endPos", 100.0 },
        { "fadeIn", 0.0 }, { "fadeOut", 0.0 }, { "type", type },
    };
}

struct Controls
{
    float preDelay = 0.0f;
    bool sync = false;
    bool glide = false;
    float mix = 1.0f;
};

struct Event
{
    std::string type;
    elem::js::Value payload;
};

class NodeHarness
{
public:
    NodeHarness (float sampleRate, int blockSize)
        : node (std::make_shared<ConvolutionNode> (1, sampleRate, blockSize)), blockSize (blockSize)
    {
    }

    int load (elem::js::Object const& attrs) { return node->setProperty ("attributes", elem::js::Value (attrs), resources); }

    // Processes x in blocks; controls(pos) gives the control values of the block starting at pos.
    std::vector<float> run (std::vector<float> const& x, std::function<Controls (size_t)> const& controls,
                            HostTransportInfo* host = nullptr, std::function<void (size_t)> const& beforeBlock = {})
    {
        std::vector<float> y (x.size(), 0.0f);
        for (size_t pos = 0; pos < x.size(); pos += static_cast<size_t> (blockSize))
        {
            // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
            const size_t n = std::min (static_cast<size_t> (blockSize), x.size() - pos);
            // The hook runs before controls (pos) is evaluated, so it can change state that the
            // controls read.
            if (beforeBlock)
                beforeBlock (pos);
            block (x.data() + pos, y.data() + pos, n, controls (pos), host);
        }
        return y;
    }

    std::vector<float> run (std::vector<float> const& x, Controls c, HostTransportInfo* host = nullptr)
    {
        return run (x, [c] (size_t) { return c; }, host);
    }

    void block (const float* x, float* y, size_t n, Controls c, HostTransportInfo* host = nullptr)
    {
        // Each control is constant over the block. Up to 8192 samples, assign stays within the
        // storage set up at construction; a longer block would allocate.
        preDelay.assign (n, c.preDelay);
        sync.assign (n, c.sync ? 1.0f : 0.0f);
        glide.assign (n, c.glide ? 1.0f : 0.0f);
        mix.assign (n, c.mix);
        // Inputs are told apart by position only, so this order decides which control reaches
        // which input.
        const float* inputs[5] = { x, preDelay.data(), sync.data(), glide.data(), mix.data() };
        float* outputs[1] = { y };
        elem::BlockContext<float> context;
        context.inputData = inputs;
        context.numInputChannels = 5;
        context.outputData = outputs;
        context.numOutputChannels = 1;
        context.numSamples = n;
        context.userData = host;
        node->process (context);
    }

    std::vector<Event> events()
    {
        std::vector<Event> result;
        elem::NodeEventCallback callback = [&result] (std::string const& type, elem::js::Value payload) {
            result.push_back ({ type, std::move (payload) });
        };
        node->processEvents (callback);
        return result;
    }

    // Waits (off the audio thread) until condition() holds; false after the timeout.
    static bool waitFor (std::function<bool()> const& condition, std::chrono::milliseconds timeout = std::chrono::seconds (20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the clock, so one that already holds gives true even with
        // a timeout of zero.
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        return true;
    }

    elem::SharedResourceMap resources;
    std::shared_ptr<ConvolutionNode> node;
    int blockSize;

private:
    // Sized before the timed parts so block() reuses their storage.
    std::vector<float> preDelay = std::vector<float> (8192), sync = std::vector<float> (8192),
                       glide = std::vector<float> (8192), mix = std::vector<float> (8192);
};

// Each value is its own index, so an output sample shows which input position it came from. Floats
// hold these integers exactly up to 2^24.
inline std::vector<float> ramp (size_t n)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float> (i);
    return v;
}

// A single one at the very end: delta (3) is { 0, 0, 0, 1 }, which as a response delays its input
// by 3 samples.
inline std::vector<float> delta (size_t at)
{
    std::vector<float> v (at + 1, 0.0f);
    v[at] = 1.0f;
    return v;
}
} // namespace convtest
