#pragma once

#include "graph/Value.h"

#include <sstream>
#include <string>

// The JSON text of graph values (instruction batches, node-event batches, id lists).
// Numbers are doubles, object members are written in ascending byte order of their keys,
// separators are ", " and ": " with no other whitespace.
namespace elem::js
{
// Reads one JSON text whose root is an Object or an Array.
// Throws std::runtime_error: "Parse error:" + the parser's message for a syntax error,
// "Failed to parse json string." for a scalar root, an empty key or a clash under a repeated key.
// A repeated key keeps its first value (later containers merge into an earlier container).
Value parseJSON (std::string const& text);

// The compact JSON text of a value; Undefined is written as null.
// Throws std::runtime_error "Failed to serialize Value: unsupported type." for a Function at any depth.
std::string serialize (Value const& value);

namespace detail
{
    // Writers that append to a caller's stream; on a throw the stream holds partial text.
    void serialize (std::ostringstream& stream, Value const& value);
    void serialize (std::ostringstream& stream, Object const& object);
    void serialize (std::ostringstream& stream, double number);
} // namespace detail
} // namespace elem::js
