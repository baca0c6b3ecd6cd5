#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// The dynamic value of the graph runtime: instruction batches, node properties, event payloads.
// JSON text in both directions is in graph/Json.h.
namespace elem::js
{
struct Undefined
{
    bool operator== (Undefined const&) const { return true; }
};

struct Null
{
    bool operator== (Null const&) const { return true; }
};

class Value;

// Members sorted by key in ascending (unsigned) byte order.
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;
using Float32Array = std::vector<float>;
using Function = std::function<Value (Array const&)>;

class Value
{
public:
    // Kind tags: the index of the held alternative, in this order.
    enum Kind : std::size_t
    {
        kUndefined = 0,
        kNull = 1,
        kBool = 2,
        kNumber = 3,
        kString = 4,
        kObject = 5,
        kArray = 6,
        kFloat32Array = 7,
        kFunction = 8,
    };

    using Variant = std::variant<Undefined, Null, bool, double, std::string, Object, Array, Float32Array, Function>;

    Value() = default;
    Value (Undefined) {}
    Value (Null v) : var (v) {}
    Value (bool v) : var (v) {}

    // Every number is held as a double.
    template <typename T>
        requires (std::is_arithmetic_v<T> && ! std::is_same_v<T, bool>)
    Value (T v) : var (static_cast<double> (v)) {}

    Value (char const* v) : var (std::string (v)) {}
    // No pointer silently turns into a bool.
    template <typename T>
    Value (T*) = delete;
    Value (std::string_view v) : var (std::string (v)) {}
    Value (std::string const& v) : var (v) {}
    Value (std::string&& v) : var (std::move (v)) {}
    Value (Object const& v) : var (v) {}
    Value (Object&& v) : var (std::move (v)) {}
    Value (Array const& v) : var (v) {}
    Value (Array&& v) : var (std::move (v)) {}
    Value (Float32Array const& v) : var (v) {}
    Value (Float32Array&& v) : var (std::move (v)) {}
    Value (Function const& v) : var (v) {}
    Value (Function&& v) : var (std::move (v)) {}

    // Out of line: inlining the variant's copy and move into every caller bloats code and trips
    // false -Wmaybe-uninitialized warnings in GCC 12.
    Value (Value const&);
    Value (Value&&) noexcept;
    Value& operator= (Value const&);
    Value& operator= (Value&&) noexcept;
    ~Value();

    // The kind tag; a valueless Value (after a failed assignment) reports std::variant_npos.
    std::size_t index() const noexcept { return var.index(); }
    bool isValueless() const noexcept { return var.valueless_by_exception(); }

    bool isUndefined() const noexcept { return index() == kUndefined; }
    bool isNull() const noexcept { return index() == kNull; }
    bool isBool() const noexcept { return index() == kBool; }
    bool isNumber() const noexcept { return index() == kNumber; }
    bool isString() const noexcept { return index() == kString; }
    bool isObject() const noexcept { return index() == kObject; }
    bool isArray() const noexcept { return index() == kArray; }
    bool isFloat32Array() const noexcept { return index() == kFloat32Array; }
    bool isFunction() const noexcept { return index() == kFunction; }

    // Typed access to the held alternative; the wrong kind throws std::bad_variant_access.
    bool const& getBool() const { return std::get<bool> (var); }
    bool& getBool() { return std::get<bool> (var); }
    double const& getNumber() const { return std::get<double> (var); }
    double& getNumber() { return std::get<double> (var); }
    std::string const& getString() const { return std::get<std::string> (var); }
    std::string& getString() { return std::get<std::string> (var); }
    Object const& getObject() const { return std::get<Object> (var); }
    Object& getObject() { return std::get<Object> (var); }
    Array const& getArray() const { return std::get<Array> (var); }
    Array& getArray() { return std::get<Array> (var); }
    Float32Array const& getFloat32Array() const { return std::get<Float32Array> (var); }
    Float32Array& getFloat32Array() { return std::get<Float32Array> (var); }
    Function const& getFunction() const { return std::get<Function> (var); }
    Function& getFunction() { return std::get<Function> (var); }

    // Calls a Function value; any other kind throws std::bad_variant_access.
    Value operator() (Array const& args) const { return getFunction() (args); }

    Variant const& variant() const noexcept { return var; }
    Variant& variant() noexcept { return var; }

    // The display text, e.g. for logs: numbers as %f, strings unquoted, at most three array elements.
    std::string toString() const;

    // Deep equality; Functions never compare equal, not even to themselves.
    bool operator== (Value const& other) const;

private:
    Variant var;
};
} // namespace elem::js
