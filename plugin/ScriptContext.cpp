/*
 * Wraps a QuickJS runtime and context, converting values and errors in both directions. Native
 * functions are published as script globals whose data slot holds the address of a stored
 * std::function; callNative finds it there and runs it. Script exceptions leave evaluate as
 * ScriptError, and C++ exceptions enter the script as internal errors. Promise jobs do not run
 * during evaluate; they wait for pumpMessageLoop.
 */
#include "plugin/ScriptContext.h"

#include <cmath>

extern "C"
{
#include <quickjs.h>
}

namespace vorn::script
{
// Held through unique_ptr, so its address stays the same when the bindings vector grows.
struct ScriptContext::Binding
{
    NativeFunction function;
};

// Marks a call into the engine. The outermost one moves the engine's stack top to this frame: the
// engine measures its stack limit from there, and a top left on another thread's stack (or higher
// up this one) would make every call overflow at once or leave the limit unchecked.
class ScriptContext::Entry
{
public:
    explicit Entry (ScriptContext& c) : context (c)
    {
        // A native function may call back into this context, for instance with evaluate. Depth is
        // then already 1, and the stack top stays at the outermost frame, so the nested call still
        // counts against the same limit.
        if (context.entryDepth++ == 0)
            JS_UpdateStackTop (context.runtime);
    }
    ~Entry() { --context.entryDepth; }

    Entry (const Entry&) = delete;
    Entry& operator= (const Entry&) = delete;

private:
    ScriptContext& context;
};

namespace
{
// The text of a thrown script value, with its stack trace when it has one.
std::string describeException (JSContext* ctx, JSValueConst exception)
{
    std::string text;
    if (const char* s = JS_ToCString (ctx, exception))
    {
        text = s;
        JS_FreeCString (ctx, s);
    }
    else
    {
        text = "unknown script exception";
        // The new exception has to be fetched and freed, or it would stay pending in the context.
        JS_FreeValue (ctx, JS_GetException (ctx)); // ToString itself threw
    }
    return text;
}

std::string takeException (JSContext* ctx)
{
    // JS_GetException clears the pending exception and passes ownership of it to the caller, hence
    // the free below.
    JSValue exception = JS_GetException (ctx);
    auto text = describeException (ctx, exception);
    JS_FreeValue (ctx, exception);
    return text;
}

// v is borrowed: the caller keeps ownership and frees it where needed.
ScriptValue toScriptValue (JSContext* ctx, JSValueConst v)
{
    if (JS_IsUndefined (v))
        return {};
    if (JS_IsNull (v))
        return nullptr;
    if (JS_IsBool (v))
        return JS_ToBool (ctx, v) != 0;
    if (JS_IsNumber (v))
    {
        double d = 0;
        JS_ToFloat64 (ctx, &d, v);
        return d;
    }
    if (JS_IsString (v))
    {
        std::size_t length = 0;
        const char* s = JS_ToCStringLen (ctx, &length, v);
        if (s == nullptr)
        {
            JS_FreeValue (ctx, JS_GetException (ctx));
            return ScriptValue::other();
        }
        // Built with the explicit length, so a string with embedded NUL characters is not cut
        // short.
        std::string text (s, length);
        JS_FreeCString (ctx, s);
        return text;
    }
    return ScriptValue::other();
}

JSValue toJSValue (JSContext* ctx, const ScriptValue& v)
{
    if (v.isNull())
        return JS_NULL;
    if (v.isBool())
        return JS_NewBool (ctx, v.getBool());
    if (v.isNumber())
        return JS_NewFloat64 (ctx, v.getNumber());
    if (v.isString())
        return JS_NewStringLen (ctx, v.getString().data(), v.getString().size());
    // Reached by both undefined and other, so an object passed in and returned by a native
    // function comes back to the script as undefined.
    return JS_UNDEFINED;
}

JSValue callNative (JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int, JSValue* data)
{
    int64_t address = 0;
    JS_ToInt64 (ctx, &address, data[0]);
    auto* binding = reinterpret_cast<ScriptContext::NativeFunction*> (static_cast<intptr_t> (address));

    try
    {
        std::vector<ScriptValue> args;
        args.reserve ((std::size_t) argc);
        for (int i = 0; i < argc; ++i)
            args.push_back (toScriptValue (ctx, argv[i]));
        // Argument and result conversion sit inside the try as well, because an allocation failure
        // there must not unwind through the engine's C frames.
        return toJSValue (ctx, (*binding) (ArgumentList (std::move (args))));
    }
    catch (const std::exception& e)
    {
        // The message goes through "%s" so that a percent sign in it is not read as a format
        // directive.
        return JS_ThrowInternalError (ctx, "%s", e.what());
    }
    catch (...)
    {
        return JS_ThrowInternalError (ctx, "native function failed");
    }
}
} // namespace

ScriptContext::ScriptContext()
{
    runtime = JS_NewRuntime();
    if (runtime == nullptr)
        throw std::bad_alloc();
    context = JS_NewContext (runtime);
    if (context == nullptr)
    {
        // The destructor does not run when a constructor throws, so the runtime is freed by hand.
        JS_FreeRuntime (runtime);
        throw std::bad_alloc();
    }
}

ScriptContext::~ScriptContext()
{
    // The context must go before its runtime. The bindings member is destroyed after this body, so
    // the function addresses stay valid throughout the teardown.
    JS_FreeContext (context);
    JS_FreeRuntime (runtime);
}

void ScriptContext::setMaxStackSize (std::size_t bytes)
{
    JS_SetMaxStackSize (runtime, bytes);
}

void ScriptContext::registerFunction (const std::string& name, NativeFunction fn)
{
    Entry entry (*this);
    auto binding = std::make_unique<Binding> (Binding { std::move (fn) });
    // The binding's address travels as a number in the function's data slot; the binding lives
    // as long as this context.
    JSValue address = JS_NewInt64 (context, static_cast<int64_t> (reinterpret_cast<intptr_t> (&binding->function)));
    // The engine keeps its own reference to the data value, so the local one is released next.
    JSValue function = JS_NewCFunctionData (context, callNative, 0, 0, 1, &address);
    JS_FreeValue (context, address);

    JSValue global = JS_GetGlobalObject (context);
    // This call takes over the reference to function, so it is not freed here, unlike global.
    JS_SetPropertyStr (context, global, name.c_str(), function);
    JS_FreeValue (context, global);
    // Registering a name again replaces the global, but the earlier binding stays, so a script
    // still holding the old function can call it.
    bindings.push_back (std::move (binding));
}

ScriptValue ScriptContext::evaluate (const std::string& code, const std::string& fileName)
{
    Entry entry (*this);
    JSValue result = JS_Eval (context, code.c_str(), code.size(), fileName.c_str(), JS_EVAL_TYPE_GLOBAL);
    // The exception marker owns nothing and needs no free; the thrown value itself is fetched by
    // takeException.
    if (JS_IsException (result))
        throw ScriptError (takeException (context));
    auto value = toScriptValue (context, result);
    JS_FreeValue (context, result);
    return value;
}

void ScriptContext::pumpMessageLoop()
{
    Entry entry (*this);
    JSContext* jobContext = nullptr;
    for (;;)
    {
        // Returns a positive value after running a job, 0 when the queue is empty and a negative
        // value when a job threw. Jobs queued by other jobs run in this same loop.
        int rc = JS_ExecutePendingJob (runtime, &jobContext);
        if (rc == 0)
            break;
        if (rc < 0 && jobContext != nullptr)
            JS_FreeValue (jobContext, JS_GetException (jobContext)); // an unobserved failure
    }
}
} // namespace vorn::script
