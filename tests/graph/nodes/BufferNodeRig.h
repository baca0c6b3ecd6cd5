#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/AudioBufferResource.h"
#include "graph/Json.h"
#include "graph/SharedResourceMap.h"
#include "graph/Value.h"
#include "NodeTestRig.h"

namespace vorn::test
{
// Nodes that read named buffers or report events: a resource map to name buffers in, blocks with
// any number of outputs, and the events of a tick as JSON text.
class BufferNodeRig : public NodeRig
{
public:
    using NodeRig::make;

    // Adds a buffer of the given channels under the name.
    void addBuffer (std::string const& name, Channels channels)
    {
        resources.add (name, std::make_shared<elem::AudioBufferResource> (std::move (channels)));
    }

    int set (Node& node, std::string const& key, elem::js::Value const& value)
    {
        return node.setProperty (key, value, resources);
    }

    // Renders one block of the inputs' length (or numSamples without inputs) into numOutputs channels.
    static Channels run (Node& node, Channels const& inputs, std::size_t numOutputs = 1, std::size_t numSamples = 0)
    {
        return renderInto (node, inputs, numOutputs, numSamples);
    }

    // The events of one processEvents call, each as the JSON text of [type, payload].
    static std::vector<std::string> events (Node& node)
    {
        std::vector<std::string> texts;
        elem::NodeEventCallback callback = [&texts] (std::string const& type, elem::js::Value payload) {
            texts.push_back (elem::js::serialize (elem::js::Array { elem::js::Value (type), std::move (payload) }));
        };
        node.processEvents (callback);
        return texts;
    }

    // The payloads of one processEvents call.
    static std::vector<elem::js::Value> payloads (Node& node)
    {
        std::vector<elem::js::Value> values;
        elem::NodeEventCallback callback = [&values] (std::string const&, elem::js::Value payload) { values.push_back (std::move (payload)); };
        node.processEvents (callback);
        return values;
    }

    elem::SharedResourceMap resources;
};

// 0, 1, 2, ... as floats.
inline Channel ramp (std::size_t length, float start = 0.0f, float step = 1.0f)
{
    Channel c (length);
    for (std::size_t i = 0; i < length; ++i)
        c[i] = start + step * static_cast<float> (i);
    return c;
}

// A signal that is `before` for `at` samples and `after` from then on.
inline Channel stepAt (std::size_t length, std::size_t at, float before = 0.0f, float after = 1.0f)
{
    Channel c (length, before);
    for (std::size_t i = at; i < length; ++i)
        c[i] = after;
    return c;
}
} // namespace vorn::test
