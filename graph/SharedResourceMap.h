#pragma once

#include "graph/SharedResource.h"

#include <functional>
#include <string>
#include <unordered_map>

namespace elem
{
// The runtime's named shared buffers. No lock of its own and never touched by the audio thread:
// a node that renders from a resource receives it through a hand-over queue.
class SharedResourceMap
{
public:
    using Factory = std::function<SharedResourcePtr()>;

    // Adds the pair when the name is absent; a present name keeps its first resource (false).
    bool add (std::string const& name, SharedResourcePtr resource);

    // Sets the name's resource, replacing a present one; a node that took the old one keeps it.
    void replace (std::string const& name, SharedResourcePtr resource);

    bool has (std::string const& name) const;

    // The resource, or an empty pointer when the name is absent.
    SharedResourcePtr get (std::string const& name) const;

    // The present resource, or the factory's new one once it has been added.
    SharedResourcePtr getOrCreate (std::string const& name, Factory const& factory);

    // Removes every resource that only the map holds; entries with an empty pointer stay.
    void prune();

    std::size_t size() const { return resources.size(); }

    auto begin() const { return resources.begin(); }
    auto end() const { return resources.end(); }

private:
    std::unordered_map<std::string, SharedResourcePtr> resources;
};
} // namespace elem
