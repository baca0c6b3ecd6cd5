#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/RefCountedPool.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/Handover.h"
#include "graph/nodes/PropertyNumbers.h"
#include "graph/nodes/TruncatedProperty.h"

namespace elem::detail
{
// The properties of "seq" and "seq2". A new list is built on the message thread from a pool and
// handed over through a queue; the newest wins at the start of the next block.
template <typename FloatType>
class SeqProperties
{
public:
    using List = std::vector<FloatType>;

    // Message thread: "seq": an Array of numbers (else 5; a non-number element throws and hands
    // nothing over); "offset": a number, 6 below 0 or beyond 64 bits; "loop", "hold": bools.
    // 0 for these when accepted and for every other key.
    int setProperty (std::string const& key, js::Value const& val)
    {
        if (key == "seq")
        {
            if (! val.isArray())
                return InvalidPropertyType;

            auto const& elements = val.getArray();
            auto list = listPool.allocate();
            list->resize (elements.size());

            for (std::size_t i = 0; i < elements.size(); ++i)
                (*list)[i] = toSample<FloatType> (elements[i].getNumber());

            // A full queue drops the list: it stays in the pool.
            lists.push (std::move (list));
        }
        else if (key == "offset")
            return storeTruncated (val, offsetSteps);
        else if (key == "loop" || key == "hold")
        {
            if (! val.isBool())
                return InvalidPropertyType;

            (key == "loop" ? loop : hold).exchange (val.getBool());
        }

        return Ok;
    }

    // Audio thread: takes the newest list; true when one arrived.
    bool takeList() { return lists.take(); }

    // Audio thread: the list taken last (empty before the first) and the settings.
    std::shared_ptr<List> const& getList() const noexcept { return lists.get(); }
    bool holding() const noexcept { return hold.load(); }
    bool looping() const noexcept { return loop.load(); }
    uint64_t offset() const noexcept { return offsetSteps.load(); }

private:
    RefCountedPool<List> listPool { 4 };
    Handover<std::shared_ptr<List>> lists;
    std::atomic<bool> hold { false };
    std::atomic<bool> loop { true };
    std::atomic<uint64_t> offsetSteps { 0 };
};
} // namespace elem::detail
