/*
 * Implements the global functions through which the script reaches the graph runtime. The two
 * graph functions take the runtime lock in shared mode before asking the host for the current
 * runtime, then exchange JSON text with it. Exceptions thrown here travel up through the
 * registered lambdas to the script context, which turns them into script exceptions.
 */
#include "plugin/NativeFunctions.h"

#include "graph/Json.h"
#include "graph/Runtime.h"

#include <mutex>
#include <stdexcept>

namespace NativeFunctions
{
const char* const consoleShim = "\n"
                                "    if (typeof globalThis.console === 'undefined') {\n"
                                "    globalThis.console = {\n"
                                "        log(...args) {\n"
                                "        __log__(...args);\n"
                                "        },\n"
                                "        warn(...args) {\n"
                                "            __log__(...args);\n"
                                "        },\n"
                                "        error(...args) {\n"
                                "            __log__(...args);\n"
                                "        }\n"
                                "    };\n"
                                "    }\n"
                                "    ";

void postNativeMessage (const Host& host, const vorn::script::ArgumentList& args)
{
    // Taken before host.runtime() is read and held until return, so code that takes the mutex
    // exclusively cannot replace the runtime during the call.
    std::shared_lock<std::shared_mutex> lock (host.runtimeMutex);

    const auto* first = args[0];
    // A missing argument and one that is not a string both become empty text and go through the
    // same parsing.
    const std::string text = first != nullptr ? first->stringOr ({}) : std::string();

    auto batch = elem::js::parseJSON (text);
    if (! batch.isArray())
        throw std::runtime_error ("__postNativeMessage__ expects an instruction batch (a JSON array)");

    // With no runtime, a well-formed batch is dropped without an error, while a malformed one has
    // already thrown above.
    if (auto* runtime = host.runtime())
        (void) runtime->applyInstructions (batch.getArray()); // the result code reaches nobody
}

std::string runNativeGC (const Host& host)
{
    std::shared_lock<std::shared_mutex> lock (host.runtimeMutex);

    elem::js::Array ids;
    // Without a runtime the list stays empty, so the script still gets an array as text.
    if (auto* runtime = host.runtime())
        for (auto id : runtime->gc()) // ascending
            ids.push_back (elem::js::Value ((double) id));
    return elem::js::serialize (elem::js::Value (ids));
}

void registerAll (vorn::script::ScriptContext& ctx, const Host& host)
{
    using vorn::script::ArgumentList;
    using vorn::script::ScriptValue;

    // The lambdas capture host by reference and read the sample rate or runtime anew at each call,
    // so a later change is seen without registering again.
    ctx.registerFunction ("getSampleRate", [&host] (const ArgumentList&) { return ScriptValue (host.sampleRate()); });
    ctx.registerFunction ("__postNativeMessage__", [&host] (const ArgumentList& args) {
        postNativeMessage (host, args);
        return ScriptValue();
    });
    ctx.registerFunction ("runNativeGC", [&host] (const ArgumentList&) { return ScriptValue (runNativeGC (host)); });
    ctx.registerFunction ("__log__", [] (const ArgumentList&) { return ScriptValue(); });
}
} // namespace NativeFunctions
