#pragma once

#include <utility>

#include "graph/SingleWriterSingleReaderQueue.h"

namespace elem
{
// A value built on the message thread for a node's audio thread: pushed into a queue, the newest
// waiting one is taken at the start of a block. A full queue drops what is pushed (a pooled object
// goes back to its pool when the last reference goes).
template <typename Ptr>
class Handover
{
public:
    // Message thread; false when the queue was full and the value dropped.
    bool push (Ptr next) { return queue.push (std::move (next)); }

    // Audio thread: takes every waiting value, the last one stays; true when any arrived.
    bool take()
    {
        bool arrived = false;

        for (Ptr next; queue.pop (next);)
        {
            current = std::move (next);
            arrived = true;
        }

        return arrived;
    }

    // Audio thread: the value taken last (empty before the first).
    Ptr const& get() const noexcept { return current; }

private:
    SingleWriterSingleReaderQueue<Ptr> queue { 32 };
    Ptr current;
};
} // namespace elem
