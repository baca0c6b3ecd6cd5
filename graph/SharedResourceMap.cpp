/*
 * Keeps one shared pointer per name in a hash map. Lookups hand out further references to the same
 * buffer, and those references decide what prune may later drop.
 */
#include "graph/SharedResourceMap.h"

namespace elem
{
bool SharedResourceMap::add (std::string const& name, SharedResourcePtr resource)
{
    return resources.try_emplace (name, std::move (resource)).second;
}

void SharedResourceMap::replace (std::string const& name, SharedResourcePtr resource)
{
    resources.insert_or_assign (name, std::move (resource));
}

bool SharedResourceMap::has (std::string const& name) const
{
    return resources.contains (name);
}

SharedResourcePtr SharedResourceMap::get (std::string const& name) const
{
    auto const it = resources.find (name);
    return it != resources.end() ? it->second : SharedResourcePtr {};
}

SharedResourcePtr SharedResourceMap::getOrCreate (std::string const& name, Factory const& factory)
{
    if (auto const it = resources.find (name); it != resources.end())
        return it->second;

    // The pointer is copied into add, so created is still valid to return.
    auto created = factory();
    return add (name, created) ? created : SharedResourcePtr {};
}

void SharedResourceMap::prune()
{
    // A count of 1 is the map's own reference; one holder elsewhere makes it 2 and keeps the
    // entry.
    std::erase_if (resources, [] (auto const& entry) { return entry.second != nullptr && entry.second.use_count() == 1; });
}
} // namespace elem
