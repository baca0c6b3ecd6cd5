#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"

namespace elem::detail
{
// Message thread: stores the mode a "mode" property names. 5 when it is not a string; a name not
// in the list is accepted (0) and leaves the mode as it was.
inline int storeModeByName (js::Value const& val, std::atomic<int32_t>& mode,
                            std::initializer_list<std::pair<std::string_view, int32_t>> names)
{
    if (! val.isString())
        return InvalidPropertyType;

    auto const& name = val.getString();

    for (auto const& [modeName, value] : names)
    {
        if (name == modeName)
        {
            mode.exchange (value);
            break;
        }
    }

    return Ok;
}
} // namespace elem::detail
