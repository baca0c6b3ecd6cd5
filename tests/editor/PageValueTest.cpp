// The typed reads of page-call arguments and their error texts.
#include "editor/PageValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using Json = nlohmann::json;

struct Read
{
    const char* name;
    std::function<void (const PageValue&)> read;
};

// An empty result means the call finished, which is why the tables below write "" for a successful
// read. Only PageValueError is turned into text; an exception of another type leaves this function
// and fails the test.
std::string errorOf (const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const PageValueError& e)
    {
        return e.what();
    }
    return {};
}

TEST (PageValue, EachReadAcceptsItsKindAndNamesWhatWasExpected)
{
    const Read readString { "string", [] (const PageValue& v) { (void) v.getString(); } };
    const Read readBool { "bool", [] (const PageValue& v) { (void) v.getBool(); } };
    // Its error text says int64, yet the read accepts fractions and returns a double, as the cases
    // below show.
    const Read readNumber { "number", [] (const PageValue& v) { (void) v.getNumber(); } };

    struct Case
    {
        const char* json;
        // A reference to one of the three locals above, so those must be declared before the table
        // and live as long as it does.
        const Read& read;
        const char* error; // "" when the read succeeds
    };
    // No read converts between kinds: 1 is not a bool, "2" is not a number and null is neither.
    // 18446744073709551615 is 2^64 - 1, beyond the int64 range, and must still read as a number.
    const Case cases[] = {
        { R"("text")", readString, "" },
        { R"("")", readString, "" },
        { "5", readString, "Value is not a string" },
        { "null", readString, "Value is not a string" },
        { "true", readBool, "" },
        { "false", readBool, "" },
        { "1", readBool, "Value is not a bool" },
        { R"("true")", readBool, "Value is not a bool" },
        { "2", readNumber, "" },
        { "-3", readNumber, "" },
        { "2.5", readNumber, "" },
        { "18446744073709551615", readNumber, "" },
        { R"("2")", readNumber, "Value is not an int64" },
        { "true", readNumber, "Value is not an int64" },
        { "[]", readNumber, "Value is not an int64" },
        { "{}", readNumber, "Value is not an int64" },
        { "null", readNumber, "Value is not an int64" },
    };

    for (const auto& c : cases)
    {
        const auto json = Json::parse (c.json);
        EXPECT_EQ (errorOf ([&] { c.read.read (PageValue (json)); }), c.error) << c.read.name << " of " << c.json;
    }
}

TEST (PageValue, NumbersOfEveryKindReadAsDoubles)
{
    // Spelling out the first std::pair gives the list its element type; the braced pairs after it
    // convert to that type.
    for (const auto& [text, expected] : { std::pair { "3", 3.0 }, { "-7", -7.0 }, { "0.25", 0.25 }, { "1e3", 1000.0 } })
    {
        const auto json = Json::parse (text);
        EXPECT_EQ (PageValue (json).getNumber(), expected) << text;
    }
}

TEST (PageValue, PositionsAndMembers)
{
    const auto args = Json::parse (R"(["type", {"name": "mix"}, 3])");
    const PageValue value (args);
    EXPECT_EQ (value[0].getString(), "type");
    EXPECT_EQ (value[2].getNumber(), 3.0);
    EXPECT_EQ (errorOf ([&] { (void) value[3]; }), "Index out of range");
    // value[1] is an object, and a position on an object gives the same error as a position past
    // the end of an array.
    EXPECT_EQ (errorOf ([&] { (void) value[1][0]; }), "Index out of range");

    const auto object = value[1];
    EXPECT_TRUE (object.hasMember ("name"));
    EXPECT_FALSE (object.hasMember ("value"));
    // Asking an array for a member answers false and does not throw, so callers may ask before
    // they know the kind.
    EXPECT_FALSE (value.hasMember ("name"));
    EXPECT_EQ (object["name"].getString(), "mix");
    EXPECT_EQ (errorOf ([&] { (void) object["value"]; }), "Key not found: value");

    const auto empty = Json::array();
    EXPECT_EQ (errorOf ([&] { (void) PageValue (empty)[0]; }), "Index out of range");
}

TEST (PageValue, FloatArraysSpellOutWhatJsonCannotHold)
{
    const float inf = std::numeric_limits<float>::infinity();
    // JSON has no literal for NaN or the infinities, so these become strings in their own
    // positions and the array keeps its length. 0.5 and -2.0 are exact in binary, which keeps the
    // expected text free of rounding digits.
    const auto result = pageFloatArray ({ 0.5f, std::nanf (""), inf, -inf, -2.0f });
    EXPECT_EQ (result.dump(), R"([0.5,"NaN","Infinity","-Infinity",-2.0])");
    EXPECT_EQ (pageFloatArray ({}).dump(), "[]");
}
} // namespace
