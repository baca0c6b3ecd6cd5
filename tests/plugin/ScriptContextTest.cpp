/*
 * Exercises a script context from C++: values and errors crossing in both directions, the stack
 * limit and queued promise jobs. Source text goes in through evaluate, and its completion value
 * comes back as a ScriptValue that is asked for its kind before it is read. Functions added with
 * registerFunction are called by name from the script, and their results and exceptions take the
 * opposite way. Promise jobs wait until pumpMessageLoop runs them. The tests share no context, so
 * their order does not matter.
 */
#include "plugin/ScriptContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using vorn::script::ArgumentList;
using vorn::script::ScriptContext;
using vorn::script::ScriptError;
using vorn::script::ScriptValue;

TEST (ScriptContext, EvaluateReturnsTheCompletionValue)
{
    ScriptContext ctx;
    EXPECT_EQ (ctx.evaluate ("1 + 2").getNumber(), 3.0);
    EXPECT_EQ (ctx.evaluate ("'a' + 'b'").getString(), "ab");
    EXPECT_TRUE (ctx.evaluate ("true").getBool());
    EXPECT_TRUE (ctx.evaluate ("null").isNull());
    EXPECT_TRUE (ctx.evaluate ("undefined").isVoid());
    // The parentheses make the braces an object literal; without them they would be an empty
    // block.
    EXPECT_TRUE (ctx.evaluate ("({})").isOther());
    // The doubled backslashes leave the escapes to the script engine. The second character is a
    // surrogate pair in JavaScript and must arrive as one four-byte UTF-8 sequence.
    EXPECT_EQ (ctx.evaluate ("'Caf\\u00e9 \\u{1F600}'").getString(), "Caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST (ScriptContext, ScriptExceptionsBecomeErrorsWithTheEngineMessage)
{
    ScriptContext ctx;
    try
    {
        ctx.evaluate ("throw new Error('boom')");
        FAIL() << "no exception";
    }
    catch (const ScriptError& e)
    {
        EXPECT_NE (std::string (e.what()).find ("boom"), std::string::npos);
    }
    EXPECT_THROW (ctx.evaluate ("this is not javascript"), ScriptError);
    // A thrown value need not be an Error object; a plain number must arrive as ScriptError too.
    EXPECT_THROW (ctx.evaluate ("throw 42"), ScriptError);
    // the context stays usable
    EXPECT_EQ (ctx.evaluate ("2 * 21").getNumber(), 42.0);
}

TEST (ScriptContext, NativeFunctionsSeeTheirArgumentsByPosition)
{
    ScriptContext ctx;
    std::vector<std::string> kinds;
    ctx.registerFunction ("probe", [&] (const ArgumentList& args) -> ScriptValue {
        kinds.clear();
        for (std::size_t i = 0; i < args.size(); ++i)
        {
            auto& a = *args[i];
            kinds.push_back (a.isVoid() ? "undefined" : a.isNull() ? "null" : a.isBool() ? "bool"
                             : a.isNumber() ? "number" : a.isString() ? "string:" + a.getString() : "other");
        }
        // An index just past the end gives null instead of failing, so a function can test for an
        // omitted argument.
        EXPECT_EQ (args[args.size()], nullptr);
        return (double) args.size();
    });
    EXPECT_EQ (ctx.evaluate ("probe(undefined, null, true, 1.5, 'x', [1], {a: 1}, () => 1)").getNumber(), 8.0);
    EXPECT_EQ (kinds, (std::vector<std::string> { "undefined", "null", "bool", "number", "string:x", "other", "other", "other" }));
    EXPECT_EQ (ctx.evaluate ("probe()").getNumber(), 0.0);
}

TEST (ScriptContext, NativeResultsBecomeScriptValues)
{
    ScriptContext ctx;
    ctx.registerFunction ("num", [] (const ArgumentList&) { return ScriptValue (48000.0); });
    ctx.registerFunction ("str", [] (const ArgumentList&) { return ScriptValue ("[3.0, 7.0]"); });
    ctx.registerFunction ("nothing", [] (const ArgumentList&) { return ScriptValue(); });
    EXPECT_EQ (ctx.evaluate ("typeof num() + ' ' + typeof str() + ' ' + typeof nothing()").getString(), "number string undefined");
    EXPECT_EQ (ctx.evaluate ("str()").getString(), "[3.0, 7.0]");
}

TEST (ScriptContext, NativeExceptionsBecomeScriptExceptions)
{
    ScriptContext ctx;
    ctx.registerFunction ("fail", [] (const ArgumentList&) -> ScriptValue { throw std::runtime_error ("bad batch"); });
    EXPECT_EQ (ctx.evaluate ("try { fail(); 'no' } catch (e) { String(e.message) }").getString(), "bad batch");
    try
    {
        // Not caught in the script, the exception travels from C++ through the engine and back,
        // and must keep its message.
        ctx.evaluate ("fail()");
        FAIL() << "no exception";
    }
    catch (const ScriptError& e)
    {
        EXPECT_NE (std::string (e.what()).find ("bad batch"), std::string::npos);
    }
}

namespace
{
// Calls fn with about `bytes` more of this thread's stack in use than at the call.
void runDeeper (std::size_t bytes, const std::function<void()>& fn)
{
    // Each level holds 64 KiB, so 1 MiB takes 16 levels. Being volatile, the array's accesses may
    // not be optimised away.
    volatile char pad[64 * 1024];
    pad[0] = 0;
    if (bytes <= sizeof (pad))
        fn();
    else
        runDeeper (bytes - sizeof (pad), fn);
    // Using the array after the call keeps this frame alive during it and rules out a tail call.
    pad[sizeof (pad) - 1] = pad[0];
}
} // namespace

// The limit holds wherever the call comes from: where the context was made, far deeper on the same
// thread, or on another thread (whose stack lies elsewhere in memory). Ordinary recursion runs and
// runaway recursion is an error, never a crash.
TEST (ScriptContext, StackLimitTurnsRunawayRecursionIntoAnErrorOnAnyThread)
{
    ScriptContext ctx;
    // The limit is 512 KiB, half the 1 MiB depth tried below. Measured from where the context was
    // made, it would already be used up there and even g(500) would fail.
    ctx.setMaxStackSize (524288);
    ctx.evaluate ("function f(n) { return f(n + 1) + 1; } function g(n) { return n == 0 ? 0 : g(n - 1) + 1; }");

    auto check = [&ctx] {
        EXPECT_EQ (ctx.evaluate ("g(500)").getNumber(), 500.0);
        EXPECT_THROW (ctx.evaluate ("f(0)"), ScriptError);
        ctx.pumpMessageLoop();
    };

    {
        SCOPED_TRACE ("where it was made");
        check();
    }
    {
        SCOPED_TRACE ("1 MiB deeper on the same thread");
        runDeeper (1 << 20, check);
    }
    {
        SCOPED_TRACE ("another thread");
        std::thread other (check);
        // Joined before the next block, so two threads never use the context at once.
        other.join();
    }
    {
        SCOPED_TRACE ("back where it was made");
        check();
    }
}

TEST (ScriptContext, PumpRunsPendingPromiseJobs)
{
    ScriptContext ctx;
    ctx.evaluate ("globalThis.done = false; (async () => { await null; globalThis.done = true; })();");
    // The await queues the rest of the function, and evaluate must not run it by itself.
    EXPECT_FALSE (ctx.evaluate ("done").getBool());
    ctx.pumpMessageLoop();
    EXPECT_TRUE (ctx.evaluate ("done").getBool());
    // an unobserved rejection is dropped quietly
    ctx.evaluate ("(async () => { await null; throw new Error('x'); })();");
    ctx.pumpMessageLoop();
}

TEST (ScriptContext, ContextsAreIndependent)
{
    auto first = std::make_unique<ScriptContext>();
    first->evaluate ("globalThis.leftover = 1");
    // The first context is destroyed before the second exists, so a global that survived in shared
    // engine state would show.
    first.reset();
    ScriptContext second;
    EXPECT_EQ (second.evaluate ("typeof leftover").getString(), "undefined");
}
