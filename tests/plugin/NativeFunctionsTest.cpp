/*
 * Runs the native functions from real script code and checks what the script gets back, what
 * happens to the graph runtime and whether the shared mutex is free again. The fixture registers
 * the functions in a script context and gives them a host made of two callbacks and the mutex. The
 * callbacks read the fixture's fields at the time of the call, so a test can change the sample
 * rate or drop the runtime after registration. Batches travel as JSON text from the script to the
 * runtime, whose node table shows which instructions took effect.
 */
#include "plugin/NativeFunctions.h"

#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using vorn::script::ScriptContext;
using vorn::script::ScriptError;

namespace
{
// The order of the fields matters. The host refers to the fields above it, and the script context
// comes last so that it is destroyed first, while the host and the runtime still exist.
struct NativeFunctionsTest : ::testing::Test
{
    std::shared_mutex mutex;
    std::unique_ptr<elem::Runtime<float>> runtime = std::make_unique<elem::Runtime<float>> (48000.0, 64);
    double hostRate = 48000.0;
    NativeFunctions::Host host { [this] { return hostRate; }, mutex, [this] { return runtime.get(); } };
    ScriptContext ctx;

    NativeFunctionsTest()
    {
        // The built-in types are needed because the batches below create "const" nodes.
        elem::DefaultNodeTypes<float>::registerInto (*runtime);
        NativeFunctions::registerAll (ctx, host);
        ctx.evaluate (NativeFunctions::consoleShim);
    }

    // Tries the lock without waiting, so a lock left behind by a native function gives false and
    // not a hanging test. The lock taken here is released again on return.
    bool exclusiveLockIsFree()
    {
        std::unique_lock<std::shared_mutex> lock (mutex, std::try_to_lock);
        return lock.owns_lock();
    }
};
} // namespace

TEST_F (NativeFunctionsTest, ConsoleShimIsTheFixedTextAndSilent)
{
    // The text is pinned to its exact length. Of 288 characters, those from index 284 on are the
    // last four, which must be spaces.
    EXPECT_EQ (std::strlen (NativeFunctions::consoleShim), 288u);
    EXPECT_EQ (NativeFunctions::consoleShim[0], '\n');
    EXPECT_EQ (std::string (NativeFunctions::consoleShim).substr (284), "    ");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE (ctx.evaluate ("console.log('a', 1, {b: 2})").isVoid());
    EXPECT_TRUE (ctx.evaluate ("console.warn()").isVoid());
    EXPECT_TRUE (ctx.evaluate ("console.error(new Error('x'))").isVoid());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    // The keys come in the order in which the shim defines them.
    EXPECT_EQ (ctx.evaluate ("Object.keys(console).join(',')").getString(), "log,warn,error");

    // a context that already has a console keeps it
    ScriptContext other;
    other.evaluate ("globalThis.console = { mine: true }");
    other.evaluate (NativeFunctions::consoleShim);
    EXPECT_TRUE (other.evaluate ("console.mine").getBool());
}

TEST_F (NativeFunctionsTest, GetSampleRateIgnoresItsArguments)
{
    EXPECT_EQ (ctx.evaluate ("getSampleRate()").getNumber(), 48000.0);
    // The new rate is seen without registering again, because the host callback is asked on each
    // call.
    hostRate = 44100.0;
    EXPECT_EQ (ctx.evaluate ("getSampleRate(1, 'x')").getNumber(), 44100.0);
}

TEST_F (NativeFunctionsTest, PostNativeMessageRefusesWhatIsNoBatch)
{
    // The last entry passes an array itself. A batch is accepted only as JSON text, which is why
    // the other tests use JSON.stringify.
    const char* calls[] = {
        "__postNativeMessage__('{\"a\": 1}')",
        "__postNativeMessage__(42)",
        "__postNativeMessage__()",
        "__postNativeMessage__('not json')",
        "__postNativeMessage__('')",
        "__postNativeMessage__([[0, 1, 'const']])",
    };
    for (auto* call : calls)
    {
        EXPECT_THROW (ctx.evaluate (call), ScriptError) << call;
        // The lock must be free after a throw too, or the next caller that needs it would block.
        EXPECT_TRUE (exclusiveLockIsFree()) << call;
    }
    EXPECT_TRUE (runtime->getNodeTable().empty());
    // the exception reaches the script, which may catch it
    EXPECT_EQ (ctx.evaluate ("try { __postNativeMessage__('{}'); 'no' } catch (e) { 'caught' }").getString(), "caught");
}

TEST_F (NativeFunctionsTest, AFailingInstructionKeepsWhatCameBeforeAndReturnsUndefined)
{
    // Node 1 is created, the unknown type stops the batch, and node 3 is never reached. Unlike a
    // malformed batch, this does not throw.
    auto result = ctx.evaluate ("__postNativeMessage__(JSON.stringify([[0, 1, 'const'], [0, 2, 'noSuchType'], [0, 3, 'const']]))");
    EXPECT_TRUE (result.isVoid());
    EXPECT_EQ (runtime->getNodeTable().size(), 1u);
    EXPECT_TRUE (runtime->getNode (1) != nullptr);
    EXPECT_TRUE (exclusiveLockIsFree());
}

TEST_F (NativeFunctionsTest, ExceptionsFromANodeBecomeScriptExceptions)
{
    // Can be created like other nodes but throws as soon as a property is set, which puts a C++
    // exception in the middle of a batch.
    struct ThrowingNode : elem::GraphNode<float>
    {
        using GraphNode::GraphNode;
        int setProperty (std::string const&, elem::js::Value const&) override { throw std::length_error ("node refused"); }
        void process (elem::BlockContext<float> const&) override {}
    };
    runtime->registerNodeType ("thrower", [] (int32_t id, double sr, int32_t bs) {
        return std::make_shared<ThrowingNode> (id, sr, bs);
    });

    // The script returns an empty string if nothing is thrown, so the comparison below also fails
    // when the exception gets lost.
    auto message = ctx.evaluate ("try { __postNativeMessage__(JSON.stringify([[0, 1, 'thrower'], [3, 1, 'x', 1]])); '' }"
                                 " catch (e) { String(e.message) }");
    EXPECT_EQ (message.getString(), "node refused");
    EXPECT_TRUE (exclusiveLockIsFree());
    EXPECT_EQ (runtime->getNodeTable().size(), 1u); // the instruction before stays applied
}

TEST_F (NativeFunctionsTest, RunNativeGCReturnsTheRemovedIdsAscending)
{
    EXPECT_EQ (ctx.evaluate ("runNativeGC()").getString(), "[]");
    // Neither node is connected to a root, so both can be collected. They are created as 7, then
    // 3, which shows that the result is sorted and not in creation order.
    ctx.evaluate ("__postNativeMessage__(JSON.stringify([[0, 7, 'const'], [0, 3, 'const']]))");
    // The result is a string, with the ids written as decimal numbers. The next call finds nothing
    // more to remove.
    EXPECT_EQ (ctx.evaluate ("runNativeGC(1, 2)").getString(), "[3.0, 7.0]");
    EXPECT_EQ (ctx.evaluate ("runNativeGC()").getString(), "[]");
    EXPECT_TRUE (exclusiveLockIsFree());
}

TEST_F (NativeFunctionsTest, NoRuntimeMeansNothingToApplyOrCollect)
{
    // The host callback now returns null. The batch below is valid, so only the absent runtime
    // keeps it from being applied.
    runtime.reset();
    EXPECT_NO_THROW (ctx.evaluate ("__postNativeMessage__('[[0, 1, \"const\"]]')"));
    EXPECT_EQ (ctx.evaluate ("runNativeGC()").getString(), "[]");
}

TEST_F (NativeFunctionsTest, LogAcceptsAnythingAndReturnsUndefined)
{
    EXPECT_TRUE (ctx.evaluate ("__log__()").isVoid());
    EXPECT_TRUE (ctx.evaluate ("__log__(1, 'a', null, undefined, [1], {a: 1}, () => 0)").isVoid());
}
