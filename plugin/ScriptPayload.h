#pragma once

#include <string>

class StateObject;

namespace elem::js
{
class Value;
}

// The one argument of every receive function in the page and the script: JSON text, written
// again as one JSON string literal. A payload can only be made by encoding a value, so no
// unescaped text ever reaches the call wrapper.
class ScriptPayload
{
public:
    // A state value: compact JSON, members in insertion order.
    static ScriptPayload fromState (const StateObject& value);
    // A graph value (node events): the runtime's JSON writer.
    static ScriptPayload fromGraphValue (const elem::js::Value& value);

    // The string literal, quotes included.
    const std::string& literal() const { return text; }

private:
    explicit ScriptPayload (std::string encoded) : text (std::move (encoded)) {}
    std::string text;
};

// The asynchronous call wrapper for functionName with the payload, as it is evaluated in the
// page and the script.
std::string buildReceiveCall (const std::string& functionName, const ScriptPayload& payload);

// True for the names of receive functions: "__receive", letters, "__", and an optional blank.
bool isReceiveFunctionName (const std::string& name);
