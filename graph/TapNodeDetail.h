#pragma once

#include "graph/RuntimeReturnCode.h"
#include "graph/SharedResourceMap.h"
#include "graph/SingleWriterSingleReaderQueue.h"
#include "graph/TapBufferResource.h"
#include "graph/Value.h"

#include <cstddef>
#include <memory>
#include <string>

namespace elem::detail
{
using TapBufferQueue = SingleWriterSingleReaderQueue<SharedResourcePtr>;

constexpr std::size_t tapBufferQueueSize = 32;

// Message thread, for the "name" property of tapIn and tapOut: finds the tap buffer of that name,
// creating it (one channel, numSamples zeros) when the name is new, and queues it to the audio
// thread. A name that a resource other than a tap buffer already holds is refused, so a tap never
// writes into (or reads as feedback) an impulse response or sample file.
inline int queueTapBuffer (std::string const& name, SharedResourceMap& resources, std::size_t numSamples,
                           TapBufferQueue& queue)
{
    auto resource = resources.getOrCreate (name, [numSamples] { return std::make_shared<TapBufferResource> (numSamples); });

    if (std::dynamic_pointer_cast<TapBufferResource> (resource) == nullptr)
        return InvalidPropertyValue;

    // A full queue drops the reference; the node keeps the buffer it has.
    queue.push (std::move (resource));
    return Ok;
}

// Audio thread: takes the newest queued buffer, if any, in place of the current one. The previous
// reference is never the last one: the resource map still holds every tap buffer.
inline void takeNewestTapBuffer (TapBufferQueue& queue, SharedResourcePtr& current)
{
    SharedResourcePtr next;

    while (queue.pop (next))
        current = std::move (next);
}
} // namespace elem::detail
