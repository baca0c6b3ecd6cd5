/*
 * Reads JSON values by testing their kind before converting, and throws PageValueError on a
 * mismatch. A PageValue taken from another points into the same JSON and owns nothing, so that
 * JSON must outlive it.
 */
#include "editor/PageValue.h"

#include <cmath>

std::size_t PageValue::size() const noexcept
{
    // The library reports size 1 for a string, number or boolean; the test makes those 0.
    return value->is_array() || value->is_object() ? value->size() : 0;
}

PageValue PageValue::operator[] (std::size_t index) const
{
    if (! value->is_array() || index >= value->size())
        throw PageValueError ("Index out of range");
    return PageValue ((*value)[index]);
}

bool PageValue::hasMember (std::string_view name) const
{
    return value->is_object() && value->find (name) != value->end();
}

PageValue PageValue::operator[] (std::string_view name) const
{
    if (value->is_object())
        if (auto member = value->find (name); member != value->end())
            return PageValue (*member);
    throw PageValueError ("Key not found: " + std::string (name));
}

std::string PageValue::getString() const
{
    if (! value->is_string())
        throw PageValueError ("Value is not a string");
    return value->get<std::string>();
}

bool PageValue::getBool() const
{
    if (! value->is_boolean())
        throw PageValueError ("Value is not a bool");
    return value->get<bool>();
}

double PageValue::getNumber() const
{
    if (! value->is_number())
        throw PageValueError ("Value is not an int64");
    // Integers beyond 2^53 are rounded: 9007199254740993 reads as 9007199254740992.
    return value->get<double>();
}

PageResult pageFloatArray (const std::vector<float>& values)
{
    auto result = PageResult::array();
    for (auto v : values)
    {
        // JSON has no notation for these values and the library would write them as null, so they
        // travel as strings.
        if (std::isnan (v))
            result.push_back ("NaN");
        else if (std::isinf (v))
            result.push_back (v > 0 ? "Infinity" : "-Infinity");
        else
            result.push_back (static_cast<double> (v));
    }
    return result;
}
