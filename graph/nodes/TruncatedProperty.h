#pragma once

#include <atomic>

#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/PropertyNumbers.h"

namespace elem::detail
{
// Message thread: stores a number property truncated toward zero. 5 when it is not a number, 6
// when the truncation is not finite or does not fit Int (nothing is stored then), else 0.
template <typename Int>
int storeTruncated (js::Value const& val, std::atomic<Int>& target)
{
    if (! val.isNumber())
        return InvalidPropertyType;

    auto const truncated = truncateTo<Int> (val.getNumber());

    if (! truncated)
        return InvalidPropertyValue;

    target.exchange (*truncated);
    return Ok;
}
} // namespace elem::detail
