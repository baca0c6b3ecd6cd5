#pragma once

#include "plugin/ScriptContext.h"

#include <functional>
#include <shared_mutex>

namespace elem
{
template <typename FloatType>
class Runtime;
}

// The DSP script's only ways into the plug-in: "getSampleRate", "__postNativeMessage__",
// "runNativeGC" and "__log__", and the shim that routes the script console to "__log__".
namespace NativeFunctions
{
struct Host
{
    // The sample rate the host last set.
    std::function<double()> sampleRate;
    // Guards the runtime; the graph functions hold it shared for the whole call.
    std::shared_mutex& runtimeMutex;
    // The current runtime (read under the lock); may be null.
    std::function<elem::Runtime<float>*()> runtime;
};

// Defines a silent console with log, warn and error where the context has none.
extern const char* const consoleShim;

// Registers the four functions in ctx, in their order. host must outlive ctx.
void registerAll (vorn::script::ScriptContext& ctx, const Host& host);

// "__postNativeMessage__": parses the batch and applies it; throws for text that is not JSON or
// whose root is not an array. A runtime result code other than 0 ends the batch and is dropped.
void postNativeMessage (const Host& host, const vorn::script::ArgumentList& args);
// "runNativeGC": the ids the garbage collection removed, ascending, as JSON text.
std::string runNativeGC (const Host& host);
} // namespace NativeFunctions
