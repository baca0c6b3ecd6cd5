/*
 * Checks how a payload travels into a script: a state or graph value becomes JSON text, that text
 * becomes a quoted string literal, and buildReceiveCall places the literal in a wrapper that calls
 * a named global function. Some tests compare the generated text exactly, others evaluate it in a
 * real ScriptContext and read back what arrived. The last test covers which names count as receive
 * functions.
 */
#include "plugin/ScriptContext.h"
#include "plugin/ScriptPayload.h"

#include "graph/Value.h"
#include "state/StateObject.h"

#include <gtest/gtest.h>

namespace
{
const std::string expectedWrapperFor (const std::string& name, const std::string& arg)
{
    // A separate copy of the wrapper, so any change to its text, even in white space, has to be
    // made here too.
    return "\n    (async () => {\n        const fn = globalThis." + name + ";\n        if (typeof fn !== 'function')\n"
           "        return false;\n\n        const result = fn(" + arg + ");                 // may be value or Promise\n"
           "        if (result && typeof result.then === 'function')\n        {\n            await result;\n        }\n"
           "        return true;\n    })();\n    ";
}
} // namespace

TEST (ScriptPayload, WrapperIsTheFixedTextWithNameAndPayloadInPlace)
{
    auto text = buildReceiveCall ("$", ScriptPayload::fromState (StateObject ("%")));
    // the bare wrapper: 325 bytes, 14 lines
    auto bare = expectedWrapperFor ("$", "%");
    EXPECT_EQ (bare.size(), 325u);
    EXPECT_EQ (std::count (bare.begin(), bare.end(), '\n'), 13);
    EXPECT_EQ (buildReceiveCall ("__receiveSettings__", ScriptPayload::fromState (StateObject::parseJSON ("{\"a\":1}"))),
               expectedWrapperFor ("__receiveSettings__", "\"{\\\"a\\\":1}\""));
    // The state string % is quoted twice: first as JSON text, then as a script literal with those
    // quotes escaped.
    EXPECT_EQ (text, expectedWrapperFor ("$", "\"\\\"%\\\"\""));
}

TEST (ScriptPayload, PayloadsArriveUnchangedInTheScript)
{
    vorn::script::ScriptContext ctx;
    // The 'param:' prefix shows which of the two functions was called.
    ctx.evaluate ("globalThis.got = []; globalThis.__receiveStateDelta__ = (s) => { got.push(s); };"
                  "globalThis['__receiveParameterStateDelta__'] = (s) => { got.push('param:' + s); };");

    const std::string texts[] = {
        "{\"a\":\"$1 and %2\"}",
        "{\"q\":\"say \\\"hi\\\"\\nnext line\\ttab\\\\\"}",
        "{\"u\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}",
        "[1,2,3]",
    };
    for (const auto& json : texts)
    {
        auto state = StateObject::parseJSON (json);
        ctx.evaluate (buildReceiveCall ("__receiveStateDelta__", ScriptPayload::fromState (state)));
        ctx.pumpMessageLoop();
        // Compared with the state writer's text, as the payload is written from the parsed state
        // and not copied from the input.
        EXPECT_EQ (ctx.evaluate ("got[got.length - 1]").getString(), StateObject::serialize (state)) << json;
        EXPECT_EQ (ctx.evaluate ("JSON.stringify(JSON.parse(got[got.length - 1]))").getString(), StateObject::serialize (state));
    }

    // the parameter delta's name ends in a blank: the global without it is called
    ctx.evaluate (buildReceiveCall ("__receiveParameterStateDelta__ ", ScriptPayload::fromState (StateObject::parseJSON ("{\"x\":1}"))));
    // The blank lands between the property name and the semicolon, where JavaScript ignores it.
    EXPECT_EQ (ctx.evaluate ("got[got.length - 1]").getString(), "param:{\"x\":1}");
}

TEST (ScriptPayload, MissingReceiveFunctionsAreIgnored)
{
    vorn::script::ScriptContext ctx;
    EXPECT_NO_THROW (ctx.evaluate (buildReceiveCall ("__receiveBPM__", ScriptPayload::fromState (StateObject (120.0)))));
    // The wrapper is an async function, so the error becomes a rejected promise and evaluate does
    // not throw.
    ctx.evaluate ("globalThis.__receiveBPM__ = () => { throw new Error('page error'); };");
    EXPECT_NO_THROW (ctx.evaluate (buildReceiveCall ("__receiveBPM__", ScriptPayload::fromState (StateObject (120.0)))));
    ctx.pumpMessageLoop();
}

TEST (ScriptPayload, GraphValuesAreEncodedWithTheRuntimeWriterThenQuoted)
{
    elem::js::Object payload { { "source", elem::js::Value ("m") }, { "min", elem::js::Value (-0.5) }, { "max", elem::js::Value (0.5) } };
    elem::js::Array batch { elem::js::Value (elem::js::Array { elem::js::Value ("meter"), elem::js::Value (payload) }) };
    // Keys come out sorted (max, min, source) with a space after colons and commas, unlike the
    // compact text of state payloads.
    EXPECT_EQ (ScriptPayload::fromGraphValue (elem::js::Value (batch)).literal(),
               "\"[[\\\"meter\\\", {\\\"max\\\": 0.5, \\\"min\\\": -0.5, \\\"source\\\": \\\"m\\\"}]]\"");
}

TEST (ScriptPayload, ReceiveFunctionNames)
{
    // The name enters the script unquoted, so it must be a plain identifier: __receive, a
    // non-empty middle, then __. One blank at the end is accepted.
    const std::pair<const char*, bool> cases[] = {
        { "__receiveStateChange__", true },
        { "__receiveParameterStateDelta__ ", true },
        { "__receiveBPM__", true },
        { "__receive__", false },
        { "receiveState__", false },
        { "__receiveX__; alert(1); //", false },
        { "__receive State__", false },
        { "", false },
    };
    for (auto [name, ok] : cases)
        EXPECT_EQ (isReceiveFunctionName (name), ok) << name;
}
