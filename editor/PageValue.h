#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What one page call carries: a read-only view of a JSON value the page passed, with the typed
// reads that page-message branches use. A read of the wrong kind throws PageValueError with the
// text the page's rejected call stands for.
class PageValue
{
public:
    explicit PageValue (const nlohmann::json& value) : value (&value) {}

    bool isArray() const noexcept { return value->is_array(); }
    bool isObject() const noexcept { return value->is_object(); }
    bool isString() const noexcept { return value->is_string(); }
    bool isBool() const noexcept { return value->is_boolean(); }
    /** An integer or a real number. */
    bool isNumber() const noexcept { return value->is_number(); }
    bool isNull() const noexcept { return value->is_null(); }

    /** Elements of an array, members of an object, 0 otherwise. */
    std::size_t size() const noexcept;

    /** The element at index; "Index out of range" for a missing one or a value that is no array. */
    PageValue operator[] (std::size_t index) const;
    /** True when this is an object with a member of that name. */
    bool hasMember (std::string_view name) const;
    /** The member of that name; "Key not found: " + name when there is none. */
    PageValue operator[] (std::string_view name) const;

    /** "Value is not a string" for anything but a string. */
    std::string getString() const;
    /** Only true or false; "Value is not a bool" otherwise. */
    bool getBool() const;
    /** Any integer or real as a 64-bit float; "Value is not an int64" otherwise. */
    double getNumber() const;

    const nlohmann::json& json() const noexcept { return *value; }

private:
    const nlohmann::json* value;
};

// The error of a failed read.
struct PageValueError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// What a branch answers the page: null (the default), a boolean, a string or an array of numbers.
using PageResult = nlohmann::json;

/** An array of numbers for the page; an element that is not finite becomes "NaN", "Infinity" or "-Infinity". */
PageResult pageFloatArray (const std::vector<float>& values);
