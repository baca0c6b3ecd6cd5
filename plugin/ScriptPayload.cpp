/*
 * Turns native values into script literals and builds the source text that passes one to a global
 * receive function. The built script returns false when the function does not exist, and otherwise
 * waits for a returned promise before giving true.
 */
#include "plugin/ScriptPayload.h"

#include "graph/Json.h"
#include "graph/Value.h"
#include "state/StateObject.h"

namespace
{
// Line 1 is empty; "$" is the function's name, "%" the payload.
constexpr const char* callWrapper = "\n"
                                    "    (async () => {\n"
                                    "        const fn = globalThis.$;\n"
                                    "        if (typeof fn !== 'function')\n"
                                    "        return false;\n"
                                    "\n"
                                    "        const result = fn(%);                 // may be value or Promise\n"
                                    "        if (result && typeof result.then === 'function')\n"
                                    "        {\n"
                                    "            await result;\n"
                                    "        }\n"
                                    "        return true;\n"
                                    "    })();\n"
                                    "    ";

// Replaces every `marker` in text; the inserted text is not searched again.
std::string replaceAll (const std::string& text, char marker, const std::string& with)
{
    std::string out;
    out.reserve (text.size() + with.size());
    for (char c : text)
    {
        if (c == marker)
            out += with;
        else
            out += c;
    }
    return out;
}
} // namespace

ScriptPayload ScriptPayload::fromState (const StateObject& value)
{
    return ScriptPayload (StateObject::serializeAndEscape (value));
}

ScriptPayload ScriptPayload::fromGraphValue (const elem::js::Value& value)
{
    // The inner call makes JSON text and the outer one quotes that text as a string, so {"a":1}
    // becomes "{\"a\":1}" and the script receives a single string argument.
    return ScriptPayload (elem::js::serialize (elem::js::Value (elem::js::serialize (value))));
}

bool isReceiveFunctionName (const std::string& name)
{
    const std::string prefix = "__receive";
    auto core = name;
    // One trailing space is tolerated; with two, the check for the closing underscores fails.
    if (! core.empty() && core.back() == ' ')
        core.pop_back();
    // The prefix has 9 characters, so the length must exceed 11: "__receive__" is refused and
    // "__receiveA__" passes this test.
    if (core.size() <= prefix.size() + 2 || core.rfind (prefix, 0) != 0 || core.compare (core.size() - 2, 2, "__") != 0)
        return false;
    // Only ASCII letters may stand between prefix and suffix, which also keeps both template
    // markers out of an accepted name.
    for (auto i = prefix.size(); i < core.size() - 2; ++i)
        if (! ((core[i] >= 'A' && core[i] <= 'Z') || (core[i] >= 'a' && core[i] <= 'z')))
            return false;
    return true;
}

std::string buildReceiveCall (const std::string& functionName, const ScriptPayload& payload)
{
    // The name goes in first and the payload last. In the other order, a "$" inside the payload
    // would be replaced by the function name.
    return replaceAll (replaceAll (callWrapper, '$', functionName), '%', payload.literal());
}
