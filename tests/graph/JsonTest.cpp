/*
 * Pins down the JSON reader and writer: which texts parseJSON accepts, the exact error text for
 * those it refuses, and the exact characters serialize produces. Most tests are tables of cases
 * run through a helper that parses, writes back or captures an error message. nlohmann-json serves
 * as the reference in two places: its messages for syntax errors, and its own parsed document for
 * the values. Since the written text is compared character by character, a change in spacing,
 * number format or key order fails here.
 */
#include "graph/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace elem::js;

namespace
{
// Returns the message of the runtime_error that parsing throws, or a marker text when parsing
// succeeds, so a text accepted by mistake shows up as a mismatch. An exception of another type is
// not caught here and fails the test.
std::string parseFailure (std::string const& text)
{
    try
    {
        parseJSON (text);
    }
    catch (std::runtime_error const& e)
    {
        return e.what();
    }
    return "(no error)";
}

// The text nlohmann-json itself reports for a syntax error.
std::string libraryMessage (std::string const& text)
{
    // Should the library accept the text, the returned dump cannot equal an expected error
    // message, so a badly chosen case is noticed.
    try
    {
        auto const parsed = nlohmann::json::parse (text);
        return "(parsed " + parsed.dump() + ")";
    }
    catch (nlohmann::json::exception const& e)
    {
        return e.what();
    }
}

// Parses and writes back, which lets a test state the resulting value as text. Numbers come back
// as doubles, so 1 is written as 1.0.
std::string roundTrip (std::string const& text)
{
    return serialize (parseJSON (text));
}
} // namespace

TEST (JsonParse, RefusedStructuresFailWithTheConsumerMessage)
{
    struct Case
    {
        char const* what;
        char const* text;
    };
    // These texts are valid JSON but refused by the value builder, so the message has no "Parse
    // error:" prefix. A repeated key fails once a non-empty container would have to go into a
    // value of another kind; the empty containers in the merge test further down are accepted.
    Case const cases[] = {
        { "number root", "42" },
        { "string root", "\"text\"" },
        { "true root", "true" },
        { "null root", "null" },
        { "empty key", "{\"\": 1}" },
        { "nested empty key", "[{\"a\": {\"\": true}}]" },
        { "object after scalar under repeated key", "{\"a\": 1, \"a\": {\"b\": 2}}" },
        { "array after scalar under repeated key", "{\"a\": 1, \"a\": [2]}" },
        { "array after object under repeated key", "{\"a\": {\"x\": 1}, \"a\": [2]}" },
    };

    for (auto const& c : cases)
        EXPECT_EQ (parseFailure (c.text), "Failed to parse json string.") << c.what;
}

TEST (JsonParse, SyntaxErrorsCarryTheLibraryMessage)
{
    struct Case
    {
        char const* what;
        std::string text;
    };
    Case const cases[] = {
        { "empty text", "" },
        { "blank text", "  \n" },
        { "trailing comma", "[1,]" },
        { "trailing characters", "[1]x" },
        { "second value", "[1] [2]" },
        { "comment", "[1] // note" },
        { "cut off", "{\"a\": [1, 2" },
        { "invalid literal", "[tru]" },
        { "invalid escape", "[\"\\x\"]" },
        { "ill-formed UTF-8", "[\"\xff\"]" },
        { "number too large", "[1e400]" },
        { "unquoted key", "{a: 1}" },
    };

    for (auto const& c : cases)
    {
        auto const message = parseFailure (c.text);
        // rfind with position 0 can only match at the start, so this tests for the prefix. It also
        // makes sure the library itself reported an error, which the comparison below then checks
        // in full.
        EXPECT_EQ (message.rfind ("Parse error:[json.exception.", 0), 0u) << c.what << ": " << message;
        EXPECT_EQ (message, "Parse error:" + libraryMessage (c.text)) << c.what;
    }
}

TEST (JsonParse, RootsAndScalars)
{
    auto const emptyArray = parseJSON ("[]");
    ASSERT_TRUE (emptyArray.isArray());
    EXPECT_TRUE (emptyArray.getArray().empty());

    auto const emptyObject = parseJSON (" {} \n");
    ASSERT_TRUE (emptyObject.isObject());
    EXPECT_TRUE (emptyObject.getObject().empty());

    auto const v = parseJSON (R"([3, 3.0, -2, 18446744073709551615, 0.5, true, false, null, "a\nb\u00e9"])");
    auto const& a = v.getArray();
    ASSERT_EQ (a.size(), 9u);

    // Integers, negative numbers and fractions all become the one number kind.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ (a[i].index(), Value::kNumber) << i;

    EXPECT_EQ (a[0].getNumber(), 3.0);
    EXPECT_EQ (a[1].getNumber(), 3.0);
    EXPECT_EQ (a[2].getNumber(), -2.0);
    // 2^64 - 1 has no exact double. Both the parsed text and this literal round to 2^64, so they
    // compare equal.
    EXPECT_EQ (a[3].getNumber(), 18446744073709551615.0);
    EXPECT_EQ (a[4].getNumber(), 0.5);
    EXPECT_EQ (a[5], Value (true));
    EXPECT_EQ (a[6], Value (false));
    EXPECT_TRUE (a[7].isNull());
    EXPECT_EQ (a[8].getString(), "a\nb\xc3\xa9");
}

TEST (JsonParse, RepeatedKeysKeepTheFirstValueAndMergeContainers)
{
    struct Case
    {
        char const* what;
        char const* text;
        char const* written;
    };
    // For scalars the first value wins, whatever the kind of the second. Objects take over only
    // the keys they lack: {"x": 1} merged with {"x": 2, "y": 3} keeps x at 1 and gains y. Arrays
    // append, and the same rules hold at deeper levels. An empty container adds nothing, so it
    // leaves a value of another kind as it was.
    Case const cases[] = {
        { "scalar kept", R"({"a": 1, "a": 2})", R"({"a": 1.0})" },
        { "string kept over number", R"({"a": "x", "b": 0, "a": 5})", R"({"a": "x", "b": 0.0})" },
        { "objects merge new keys", R"({"a": {"x": 1}, "a": {"x": 2, "y": 3}})", R"({"a": {"x": 1.0, "y": 3.0}})" },
        { "arrays append", R"({"a": [1], "a": [2, 3]})", R"({"a": [1.0, 2.0, 3.0]})" },
        { "deep merge", R"({"a": {"x": {"p": 1}}, "a": {"x": {"q": 2}}})", R"({"a": {"x": {"p": 1.0, "q": 2.0}}})" },
        { "empty object after scalar", R"({"a": 1, "a": {}})", R"({"a": 1.0})" },
        { "empty array after scalar", R"({"a": 1, "a": []})", R"({"a": 1.0})" },
        { "empty array after object", R"({"a": {"x": 1}, "a": []})", R"({"a": {"x": 1.0}})" },
        { "merge inside array", R"([{"k": [1], "k": [2]}])", R"([{"k": [1.0, 2.0]}])" },
    };

    for (auto const& c : cases)
        EXPECT_EQ (roundTrip (c.text), c.written) << c.what;
}

TEST (JsonParse, NestingDeeperThanAThousandLevelsIsRefused)
{
    auto const nestedArrays = [] (std::size_t depth) { return std::string (depth, '[') + std::string (depth, ']'); };
    // Builds depth - 1 objects that each hold the next under "k", around an innermost empty one.
    // Depth 3 gives {"k": {"k": {}}}.
    auto const nestedObjects = [] (std::size_t depth) {
        std::string text;
        for (std::size_t i = 1; i < depth; ++i)
            text += "{\"k\": ";
        return text + "{}" + std::string (depth - 1, '}');
    };

    // 1000 levels is the last depth accepted and 1001 the first refused, for arrays and objects
    // alike.
    EXPECT_EQ (roundTrip (nestedArrays (1000)), nestedArrays (1000));
    EXPECT_NO_THROW (parseJSON (nestedObjects (1000)));

    // A text this deep would overflow the stack when the value is destroyed.
    for (std::size_t depth : { 1001, 1'000'000 })
    {
        EXPECT_EQ (parseFailure (nestedArrays (depth)), "Failed to parse json string.") << depth;
        EXPECT_EQ (parseFailure (nestedObjects (depth)), "Failed to parse json string.") << depth;
    }
}

TEST (JsonParse, InstructionBatchRoundTrip)
{
    auto const batch = parseJSON (R"([[0, 1, "root"], [0, 2, "const"], [3, 2, "value", 0.5],
                                     [2, 1, 2, 0], [4, [1]], [5]])");
    ASSERT_TRUE (batch.isArray());
    ASSERT_EQ (batch.getArray().size(), 6u);
    EXPECT_EQ (batch.getArray()[2].getArray()[3].getNumber(), 0.5);
    // Integers in the source come back with ".0", since a Value does not remember how its number
    // was spelled.
    EXPECT_EQ (serialize (batch),
               R"([[0.0, 1.0, "root"], [0.0, 2.0, "const"], [3.0, 2.0, "value", 0.5], [2.0, 1.0, 2.0, 0.0], [4.0, [1.0]], [5.0]])");
}

TEST (JsonSerialize, Numbers)
{
    struct Case
    {
        double number;
        char const* written;
    };
    // A whole number keeps ".0" to stay recognisable as a floating-point value. Exponents start at
    // 1e15 and upwards and are already in use at 1e-5, while 0.0001 and 1e14 are still written
    // out. JSON has no NaN or infinity, so these become null.
    Case const cases[] = {
        { 2.5, "2.5" },
        { 3.0, "3.0" },
        { 1.0, "1.0" },
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { -2.0, "-2.0" },
        { 0.1, "0.1" },
        { 0.0001, "0.0001" },
        { 1e-5, "1e-05" },
        { 1e14, "100000000000000.0" },
        { 1e15, "1e+15" },
        { 1e300, "1e+300" },
        { 18446744073709551615.0, "1.8446744073709552e+19" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { -std::numeric_limits<double>::infinity(), "null" },
    };

    for (auto const& c : cases)
    {
        EXPECT_EQ (serialize (Value (c.number)), c.written);

        // The overload that writes a plain double to a stream must produce the same text as the
        // path through Value.
        std::ostringstream stream;
        detail::serialize (stream, c.number);
        EXPECT_EQ (stream.str(), c.written);
    }
}

TEST (JsonSerialize, KindsAndSeparators)
{
    struct Case
    {
        char const* what;
        Value value;
        std::string written;
    };
    // Two literals are split, as in "a\xff" "b", because a hex escape would otherwise swallow the
    // b that follows. In the byte order row B (0x42) precedes a (0x61), and é (first byte 0xc3)
    // comes last; compared as signed bytes it would come first.
    Case const cases[] = {
        { "undefined", Value(), "null" },
        { "null", Null {}, "null" },
        { "true", true, "true" },
        { "false", false, "false" },
        { "string", "x", "\"x\"" },
        { "escapes", std::string ("q\"b\\n\n\t\b\f\r\x01\x1f"), R"("q\"b\\n\n\t\b\f\r\u0001\u001f")" },
        { "non-ASCII copied", "\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\"" },
        { "invalid UTF-8 replaced", std::string ("a\xff" "b"), "\"a\xef\xbf\xbd" "b\"" },
        { "empty array", Array {}, "[]" },
        { "empty object", Object {}, "{}" },
        { "empty Float32Array", Float32Array {}, "[]" },
        { "Float32Array widened", Float32Array { 0.25f, 0.1f }, "[0.25, 0.10000000149011612]" },
        { "undefined inside", Array { Value(), Object { { "u", Value() } } }, R"([null, {"u": null}])" },
        { "members by key", Object { { "b", Array { 1, true } }, { "a", "x" } }, R"({"a": "x", "b": [1.0, true]})" },
        { "unsigned byte order",
          Object { { "b", 1 }, { "\xc3\xa9", 2 }, { "aa", 3 }, { "B", 4 }, { "a", 5 } },
          "{\"B\": 4.0, \"a\": 5.0, \"aa\": 3.0, \"b\": 1.0, \"\xc3\xa9\": 2.0}" },
        { "escaped key", Object { { "k\"", 1 } }, R"({"k\"": 1.0})" },
    };

    for (auto const& c : cases)
        EXPECT_EQ (serialize (c.value), c.written) << c.what;
}

TEST (JsonSerialize, MemberOrderIsNotKeptFromTheSource)
{
    EXPECT_EQ (roundTrip (R"({"z": 1, "m": {"y": 2, "b": 3}, "a": []})"), R"({"a": [], "m": {"b": 3.0, "y": 2.0}, "z": 1.0})");
}

TEST (JsonSerialize, FunctionsAreRefusedAtAnyDepth)
{
    Function const fn = [] (Array const&) { return Value (1); };
    // The function sits under two objects, an array and another object, so the refusal must come
    // out of every level of the writer.
    Value const deep = Object { { "a", Object { { "b", Array { Object { { "c", fn } } } } } } };

    for (auto const& value : { Value (fn), Value (Array { 1, fn }), deep })
    {
        try
        {
            auto const text = serialize (value);
            // Without this a value written successfully would pass the test unnoticed, as the
            // check sits in the catch block.
            ADD_FAILURE() << "wrote " << text;
        }
        catch (std::runtime_error const& e)
        {
            EXPECT_STREQ (e.what(), "Failed to serialize Value: unsupported type.");
        }
    }
}

TEST (JsonSerialize, ValuelessValuesAreRefused)
{
    struct Throws
    {
        // Throws while the variant builds its new alternative. By then the old string is gone,
        // which leaves the variant holding nothing.
        operator Object() const { throw 1; }
    };

    Value lost ("old");
    try
    {
        lost.variant().emplace<Object> (Throws {});
    }
    catch (int)
    {
    }
    ASSERT_TRUE (lost.isValueless());

    // Tried both as the root and as a member, so the check must also be made for nested values.
    for (auto const& value : { lost, Value (Object { { "k", lost } }) })
        EXPECT_THROW ((void) serialize (value), std::runtime_error);
}

namespace
{
// A Value from nlohmann-json's own DOM, as the SAX consumer builds it (every number a double).
Value fromReference (nlohmann::json const& json)
{
    switch (json.type())
    {
        case nlohmann::json::value_t::null: return Value (Null {});
        case nlohmann::json::value_t::boolean: return Value (json.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value (static_cast<double> (json.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned: return Value (static_cast<double> (json.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float: return Value (json.get<double>());
        case nlohmann::json::value_t::string: return Value (json.get<std::string>());
        case nlohmann::json::value_t::array:
        {
            Array items;
            for (auto const& item : json)
                items.push_back (fromReference (item));
            return Value (std::move (items));
        }
        // Only objects are left here: parsing a text yields none of the library's other kinds.
        default:
        {
            Object members;
            for (auto const& [key, item] : json.items())
                members.emplace (key, fromReference (item));
            return Value (std::move (members));
        }
    }
}
} // namespace

// The one-pass reader gives the Value the SAX consumer gives: numbers (an integer's zero is +0,
// -0.0 stays negative), escapes, UTF-8, blanks, key order.
TEST (JsonParse, TheFastReaderAgreesWithTheReference)
{
    // The first text goes past the edges of 64-bit integers on both sides, where the library
    // switches to a double, and 1e-400, which underflows to zero. The last one starts with a UTF-8
    // byte order mark, which is skipped.
    char const* const texts[] = {
        R"([0, -0, -0.0, 1, -1, 18446744073709551615, 18446744073709551616, -9223372036854775809, 1.5e3, 1E-3, 0.1, 1e-400])",
        R"({"z": 1, "a": {"y": [true, false, null], "b": "x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}, "m": []})",
        " \t\r\n[ {} , [ ] , \"\xC3\xA9\xF0\x9F\x98\x80\" ] ",
        "\xEF\xBB\xBF[1]",
    };
    for (auto const* text : texts)
    {
        auto const ours = parseJSON (text);
        auto const reference = fromReference (nlohmann::json::parse (text));
        // The written text tells -0.0 from 0.0, which a floating-point comparison treats as equal.
        EXPECT_EQ (serialize (ours), serialize (reference)) << text;
        EXPECT_TRUE (ours == reference) << text;
    }
    // The array is copied because the parsed Value is a temporary that ends with this statement.
    auto const zeros = parseJSON ("[-0, -0.0]").getArray();
    // -0 is read as an integer, which has no negative zero; only -0.0 keeps its sign.
    EXPECT_FALSE (std::signbit (zeros[0].getNumber()));
    EXPECT_TRUE (std::signbit (zeros[1].getNumber()));
}
