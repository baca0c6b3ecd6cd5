#pragma once

#include <string>
#include <utility>

#include "graph/RuntimeReturnCode.h"
#include "graph/SharedResourceMap.h"
#include "graph/Value.h"
#include "graph/nodes/Handover.h"

namespace elem
{
// The buffer of a node's "path" property: looked up in the resource map on the message thread and
// handed to the audio thread, the newest waiting one taken at the start of a block.
class ResourceHandover : public Handover<SharedResourcePtr>
{
public:
    // Message thread: 5 for a value that is not a string, 6 for a name the map lacks, else 0
    // (dropped when 31 buffers wait).
    int setPath (js::Value const& value, SharedResourceMap& resources)
    {
        if (! value.isString())
            return InvalidPropertyType;

        auto resource = resources.get (value.getString());

        if (resource == nullptr)
            return InvalidPropertyValue;

        push (std::move (resource));
        return Ok;
    }
};
} // namespace elem
