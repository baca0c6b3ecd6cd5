/*
 * Gives the dynamic value its copy and move operations, display text and equality. Both toString
 * and the comparison switch on the kind tag before calling a typed getter, so the getter always
 * matches the held alternative. Objects and arrays recurse through their elements, so the cost
 * grows with the whole tree.
 */
#include "graph/Value.h"

#include <algorithm>

namespace elem::js
{
namespace
{
    constexpr std::size_t maxDisplayedElements = 3;

    // "[a, b, c]" or "[a, b, c, ...]" for more than three elements.
    template <typename Sequence, typename ToText>
    std::string sequenceText (Sequence const& items, ToText toText)
    {
        std::string text = "[";
        auto const shown = std::min (items.size(), maxDisplayedElements);

        for (std::size_t i = 0; i < shown; ++i)
            text += toText (items[i]) + ", ";

        if (items.size() > maxDisplayedElements)
            return text + "...]";

        // Cuts the trailing ", ": "[1, 2, " becomes "[1, 2". With no items the text is only "[",
        // and size() - 2 would wrap around.
        if (shown > 0)
            text.resize (text.size() - 2);

        return text + "]";
    }
} // namespace

Value::Value (Value const&) = default;
Value::Value (Value&&) noexcept = default;
Value& Value::operator= (Value const&) = default;
Value& Value::operator= (Value&&) noexcept = default;
Value::~Value() = default;

std::string Value::toString() const
{
    switch (index())
    {
        case kNull:
            return "null";
        case kBool:
            return getBool() ? "1" : "0";
        case kNumber:
            return std::to_string (getNumber());
        case kString:
            return getString();
        case kObject:
        {
            std::string text = "{\n";

            // A nested object brings its own line breaks but no deeper indent, so its members also
            // start at four spaces.
            for (auto const& [key, member] : getObject())
                text += "    " + key + ": " + member.toString() + "\n";

            return text + "}\n";
        }
        case kArray:
            return sequenceText (getArray(), [] (Value const& v) { return v.toString(); });
        case kFloat32Array:
            return sequenceText (getFloat32Array(), [] (float f) { return std::to_string (static_cast<double> (f)); });
        case kFunction:
            return "[Object Function]";
        default: // Undefined, or valueless
            return "undefined";
    }
}

bool Value::operator== (Value const& other) const
{
    // Kinds are never converted: the number 1 and the bool true differ.
    if (index() != other.index())
        return false;

    switch (index())
    {
        case kUndefined:
        case kNull:
            return true;
        case kBool:
            return getBool() == other.getBool();
        case kNumber:
            // Plain double comparison: NaN differs from itself, and 0.0 equals -0.0.
            return getNumber() == other.getNumber();
        case kString:
            return getString() == other.getString();
        case kObject:
            // Members are compared with this same operator, so an object holding a Function
            // differs even from its own copy.
            return getObject() == other.getObject();
        case kArray:
            return getArray() == other.getArray();
        case kFloat32Array:
            return getFloat32Array() == other.getFloat32Array();
        default: // Functions, and two valueless Values
            return false;
    }
}
} // namespace elem::js
