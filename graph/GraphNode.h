#pragma once

#include "graph/BlockContext.h"
#include "graph/SharedResourceMap.h"
#include "graph/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace elem
{
using NodeId = std::int32_t;

// Receives a node's events (type, payload), in the order the node reports them.
using NodeEventCallback = std::function<void (std::string const&, js::Value)>;

// Base of every graph node.
//
// Threads: setProperty and processEvents run on the message thread, process (and reset of a root
// that went quiet) on the audio thread, possibly at the same time on the same node. process and
// reset never touch the property map, never build a js::Value, never allocate and never free:
// setProperty hands values over through atomics or a SingleWriterSingleReaderQueue.
template <typename FloatType>
class GraphNode
{
public:
    using PropertyMap = std::unordered_map<std::string, js::Value>;

    GraphNode (NodeId id, double sampleRate, int blockSize)
        : nodeId (id), sampleRate (sampleRate), blockSize (static_cast<std::size_t> (blockSize))
    {
    }

    virtual ~GraphNode() = default;

    // Stores the value under the key, replacing an earlier one; returns a RuntimeReturnCode (0 ok,
    // 5 wrong kind, 6 value not allowed). Overrides check their keys, put an accepted value into
    // effect and then call this base to store it.
    virtual int setProperty (std::string const& key, js::Value const& value)
    {
        props.insert_or_assign (key, value);
        return 0;
    }

    // The form the set-property instruction calls; override it when a property names a shared
    // resource. The base forwards to the two-argument form.
    virtual int setProperty (std::string const& key, js::Value const& value, SharedResourceMap&)
    {
        return setProperty (key, value);
    }

    // Audio thread: renders one block. Must not block, allocate or free.
    virtual void process (BlockContext<FloatType> const& context) = 0;

    // Message thread: hands the events gathered since the last call to the callback.
    virtual void processEvents (NodeEventCallback&) {}

    // Audio thread (root went quiet) or the host's reset: clears the rendering state.
    virtual void reset() {}

    // Message thread: a copy of the stored value, or of the default when the key was never set.
    // T is js::Value, one of its alternatives or a number type; a stored value of another kind
    // gives the default.
    template <typename T>
    T getPropertyWithDefault (std::string const& key, T const& defaultValue) const
    {
        auto const it = props.find (key);

        if (it == props.end())
            return defaultValue;

        js::Value const& stored = it->second;

        if constexpr (std::is_same_v<T, js::Value>)
            return stored;
        else if constexpr (std::is_integral_v<T> && ! std::is_same_v<T, bool>)
            return stored.isNumber() && fitsIn<T> (stored.getNumber()) ? static_cast<T> (stored.getNumber()) : defaultValue;
        else if constexpr (std::is_floating_point_v<T>)
            return stored.isNumber() ? static_cast<T> (stored.getNumber()) : defaultValue;
        else if (auto const* held = std::get_if<T> (&stored.variant()))
            return *held;
        else
            return defaultValue;
    }

    std::string getPropertyWithDefault (std::string const& key, char const* defaultValue) const
    {
        return getPropertyWithDefault (key, std::string (defaultValue));
    }

    NodeId getId() const noexcept { return nodeId; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::size_t getBlockSize() const noexcept { return blockSize; }

    // Message thread only.
    PropertyMap const& getProperties() const noexcept { return props; }

    GraphNode (GraphNode const&) = delete;
    GraphNode& operator= (GraphNode const&) = delete;

private:
    // Whether the number truncates to a value of T (false for NaN and out of range).
    template <typename T>
    static bool fitsIn (double number)
    {
        return number > static_cast<double> (std::numeric_limits<T>::min()) - 1.0
            && number < static_cast<double> (std::numeric_limits<T>::max()) + 1.0;
    }

    NodeId nodeId;
    PropertyMap props;
    double sampleRate;
    std::size_t blockSize;
};
} // namespace elem
