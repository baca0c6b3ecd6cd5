#pragma once

#include <atomic>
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
        for (auto const& entry : entries)
            if (entry != nullptr && isHeldOnlyBy (entry, 1))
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

    // Whether exactly `holders` references to the object exist (the pool's and the caller's own).
    // When true, everything another thread did with the object before it dropped its reference
    // happens before what the caller does next. The standard library reads the count relaxed, and
    // a copy's increment need not order anything either, so the acquire fence gives that order.
    static bool isHeldOnlyBy (std::shared_ptr<T> const& object, long holders) noexcept
    {
        if (object.use_count() != holders)
            return false;

        std::atomic_thread_fence (std::memory_order_acquire);
        return true;
    }

private:
    std::vector<std::shared_ptr<T>> entries;
};
} // namespace elem
