#pragma once

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/SharedResourceMap.h"
#include "graph/SingleWriterSingleReaderQueue.h"
#include "graph/TapBufferResource.h"
#include "graph/Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace elem
{
// What tapIn and tapOut share: the "name" property that selects a tap buffer, and the hand-over
// of that buffer to the audio thread.
template <typename FloatType>
class TapNode : public GraphNode<FloatType>
{
public:
    TapNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize),
          bufferQueue (bufferQueueSize)
    {
    }

    ~TapNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread: "name" (a string, else InvalidPropertyType) finds the tap buffer of that
    // name, creating it (one channel, a block of zeros) when the name is new, and queues it to the
    // audio thread. A name that a resource other than a tap buffer already holds gives
    // InvalidPropertyValue, so a tap never writes into (or reads as feedback) an impulse response
    // or sample file.
    int setProperty (std::string const& key, js::Value const& value, SharedResourceMap& resources) override
    {
        if (key == "name")
        {
            if (! value.isString())
                return InvalidPropertyType;

            auto const numSamples = this->getBlockSize();
            auto resource = resources.getOrCreate (value.getString(),
                                                   [numSamples] { return std::make_shared<TapBufferResource> (numSamples); });

            if (std::dynamic_pointer_cast<TapBufferResource> (resource) == nullptr)
                return InvalidPropertyValue;

            // A full queue drops the reference; the node keeps the buffer it has.
            bufferQueue.push (std::move (resource));
        }

        return GraphNode<FloatType>::setProperty (key, value);
    }

protected:
    // Audio thread: takes the newest queued buffer, if any, in place of the current one, and
    // returns the current one (null before a "name" arrived). The previous reference is never the
    // last one: the resource map still holds every tap buffer.
    SharedResourcePtr const& takeNewestTapBuffer()
    {
        SharedResourcePtr next;

        while (bufferQueue.pop (next))
            tapBuffer = std::move (next);

        return tapBuffer;
    }

private:
    static constexpr std::size_t bufferQueueSize = 32;

    SingleWriterSingleReaderQueue<SharedResourcePtr> bufferQueue;
    SharedResourcePtr tapBuffer;
};
} // namespace elem
