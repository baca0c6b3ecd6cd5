#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace elem
{
// Preallocated objects for hand-over to the audio thread. The pool keeps a reference to every
// object, so dropping one on the audio thread never frees memory. An object is free once the
// pool holds the only reference. Owner's (writer's) thread only.
template <typename T>
class RefCountedPool
{
public:
    explicit RefCountedPool (std::size_t count = 4)
    {
        entries.reserve (count);

        for (std::size_t i = 0; i < count; ++i)
            entries.push_back (std::make_shared<T>());
    }

    RefCountedPool (RefCountedPool const&) = delete;
    RefCountedPool& operator= (RefCountedPool const&) = delete;

    // The first free object in pool order, with whatever content its last user left, or a new
    // default object appended to the pool when none is free. The caller overwrites all of it.
    std::shared_ptr<T> allocate()
    {
        // Copying the entry raises its count with an acquire-release increment, which orders our
        // writes after the reader's last use of the object.
        for (auto const& entry : entries)
            if (entry != nullptr && entry.use_count() == 1)
                return entry;

        entries.push_back (std::make_shared<T>());
        return entries.back();
    }

    // Calls fn with a reference to each entry's shared pointer, in pool order.
    template <typename Fn>
    void forEach (Fn&& fn)
    {
        for (auto& entry : entries)
            fn (entry);
    }

    std::size_t size() const noexcept { return entries.size(); }

private:
    std::vector<std::shared_ptr<T>> entries;
};
} // namespace elem
