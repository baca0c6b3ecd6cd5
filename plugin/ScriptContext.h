#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct JSRuntime;
struct JSContext;

namespace vorn::script
{
// A value crossing between the script engine and native code: empty (undefined), null, a boolean,
// a number or a string. Objects, arrays and functions arrive as `other`.
class ScriptValue
{
public:
    struct Null {};
    struct Other {};

    ScriptValue() = default;
    ScriptValue (std::nullptr_t) : value (Null{}) {}
    ScriptValue (bool b) : value (b) {}
    ScriptValue (double d) : value (d) {}
    ScriptValue (int i) : value ((double) i) {}
    ScriptValue (std::string s) : value (std::move (s)) {}
    ScriptValue (const char* s) : value (std::string (s)) {}
    static ScriptValue other() { ScriptValue v; v.value = Other{}; return v; }

    bool isVoid() const { return std::holds_alternative<std::monostate> (value); }
    bool isNull() const { return std::holds_alternative<Null> (value); }
    bool isBool() const { return std::holds_alternative<bool> (value); }
    bool isNumber() const { return std::holds_alternative<double> (value); }
    bool isString() const { return std::holds_alternative<std::string> (value); }
    bool isOther() const { return std::holds_alternative<Other> (value); }

    bool getBool() const { return std::get<bool> (value); }
    double getNumber() const { return std::get<double> (value); }
    const std::string& getString() const { return std::get<std::string> (value); }

    // The string, or `fallback` for any other kind.
    std::string stringOr (std::string fallback) const { return isString() ? getString() : fallback; }

private:
    std::variant<std::monostate, Null, bool, double, std::string, Other> value;
};

// The arguments of one native call, by position.
class ArgumentList
{
public:
    explicit ArgumentList (std::vector<ScriptValue> a) : args (std::move (a)) {}

    std::size_t size() const { return args.size(); }
    // The argument at index, or nullptr when the call has fewer.
    const ScriptValue* operator[] (std::size_t index) const { return index < args.size() ? &args[index] : nullptr; }

private:
    std::vector<ScriptValue> args;
};

// A script exception, carrying the engine's message.
struct ScriptError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// One script engine runtime with one global context. Destroying it tears down the script,
// its globals and every native binding. One thread at a time; the stack limit is measured from
// where each outermost call enters the engine, so the calling thread may change between calls.
class ScriptContext
{
public:
    using NativeFunction = std::function<ScriptValue (const ArgumentList&)>;

    ScriptContext();
    ~ScriptContext();

    ScriptContext (const ScriptContext&) = delete;
    ScriptContext& operator= (const ScriptContext&) = delete;

    void setMaxStackSize (std::size_t bytes);

    // Defines a global function. A std::exception thrown by fn reaches the calling script as a
    // script exception carrying its message; nothing unwinds through the engine.
    void registerFunction (const std::string& name, NativeFunction fn);

    // Evaluates code as a global script (no module loader) and returns its completion value;
    // throws ScriptError with the engine's message when the script throws.
    ScriptValue evaluate (const std::string& code, const std::string& fileName = "<script>");

    // Runs the pending promise jobs until none is left.
    void pumpMessageLoop();

private:
    struct Binding;
    class Entry;
    JSRuntime* runtime = nullptr;
    int entryDepth = 0;
    JSContext* context = nullptr;
    std::vector<std::unique_ptr<Binding>> bindings;
};
} // namespace vorn::script
