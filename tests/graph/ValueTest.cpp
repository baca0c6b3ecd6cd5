/*
 * Tests the variant-based Value: which kind each C++ type turns into, what access, copying and
 * comparison do, and the display text of toString. Most cases sit in tables that rely on the
 * implicit conversions to Value, so a changed constructor shows up there first. A helper produces
 * the rare valueless state, which the last test prints both alone and inside an array.
 */
#include "graph/Value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

using namespace elem::js;

namespace
{
// Makes a Value valueless: the emplace destroys the old content, then the conversion throws.
Value valuelessValue()
{
    struct Throws
    {
        // The conversion runs while emplace builds the new Object, so the exception leaves the
        // variant with no content. The int thrown here is what the catch below expects.
        operator Object() const { throw 1; }
    };

    Value v ("old");
    try
    {
        v.variant().emplace<Object> (Throws {});
    }
    catch (int)
    {
    }
    return v;
}
} // namespace

TEST (Value, KindsInIndexOrder)
{
    struct Case
    {
        Value value;
        std::size_t kind;
    };
    // The second column is the variant index, so reordering the alternatives breaks this table.
    // int, float and std::uint64_t all land on the number kind, 3, and a string literal must
    // become a string rather than a bool.
    Case const cases[] = {
        { Value(), 0 },
        { Undefined {}, 0 },
        { Null {}, 1 },
        { false, 2 },
        { 1.5, 3 },
        { 7, 3 },
        { 0.25f, 3 },
        { std::uint64_t { 3 }, 3 },
        { "text", 4 },
        { std::string ("text"), 4 },
        { Object {}, 5 },
        { Array {}, 6 },
        { Float32Array { 1.0f }, 7 },
        { Function ([] (Array const&) { return Value(); }), 8 },
    };

    for (auto const& c : cases)
        EXPECT_EQ (c.value.index(), c.kind) << c.value.toString();

    EXPECT_EQ (Value (7).getNumber(), 7.0);
    EXPECT_TRUE (Value (Null {}).isNull());
    EXPECT_TRUE (Value (Float32Array {}).isFloat32Array());
}

TEST (Value, WrongKindAccessThrows)
{
    Value const number = 1.0;
    EXPECT_THROW ((void) number.getString(), std::bad_variant_access);
    EXPECT_THROW ((void) number.getObject(), std::bad_variant_access);
    EXPECT_THROW ((void) Value().getNumber(), std::bad_variant_access);
    EXPECT_THROW ((void) Value (Null {}).getBool(), std::bad_variant_access);
    // Calling a value that is no function fails in the same way as a wrong getter.
    EXPECT_THROW ((void) number (Array {}), std::bad_variant_access);
}

TEST (Value, CopiesAreDeepAndMovedFromValuesStayUsable)
{
    Value original = Object { { "list", Array { 1, "two" } }, { "samples", Float32Array { 0.5f } } };
    Value copy = original;
    // Both edits go below the top level, so storage shared between the copies would show in the
    // original as a third element or a 1.0 sample.
    copy.getObject()["list"].getArray().push_back (3);
    copy.getObject()["samples"].getFloat32Array()[0] = 1.0f;

    EXPECT_EQ (original.getObject().at ("list").getArray().size(), 2u);
    EXPECT_EQ (original.getObject().at ("samples").getFloat32Array()[0], 0.5f);

    Value moved = std::move (original);
    EXPECT_EQ (moved.getObject().size(), 2u);
    // After the move only assignment is relied on; the content left behind is not checked.
    original = "reused";
    EXPECT_EQ (original.getString(), "reused");

    int calls = 0;
    // The counter is captured by reference, so a copied function still counts in the same place:
    // one call through each gives 2.
    Value fn = Function ([&calls] (Array const& args) { ++calls; return Value (args.size()); });
    Value fnCopy = fn;
    EXPECT_EQ (fnCopy (Array { 1, 2 }).getNumber(), 2.0);
    EXPECT_EQ (fn (Array {}).getNumber(), 0.0);
    EXPECT_EQ (calls, 2);
}

TEST (Value, Equality)
{
    // 1 and 1.0 are both stored as a double and compare equal, also deep inside containers. Across
    // kinds nothing is equal, not even an array and a Float32Array with the same number.
    EXPECT_EQ (Value (Object { { "a", Array { 1, Null {} } } }), Value (Object { { "a", Array { 1.0, Null {} } } }));
    EXPECT_NE (Value (1), Value (true));
    EXPECT_NE (Value(), Value (Null {}));
    EXPECT_NE (Value (Array { 1 }), Value (Float32Array { 1.0f }));

    Value const fn = Function ([] (Array const&) { return Value(); });
    // A function is unequal even to itself, so a comparison cannot be used to find one again.
    EXPECT_NE (fn, fn);
}

TEST (ValueToString, DisplayTextPerKind)
{
    struct Case
    {
        char const* what;
        Value value;
        std::string text;
    };
    // Numbers print with six decimals and bools as 1 or 0. Arrays show at most three elements, so
    // a fourth already turns into "...". Object keys come out sorted: "b" is given first but "a"
    // is printed first. A nested object is inserted as it stands, which puts its closing brace at
    // the margin and leaves a blank line after it.
    Case const cases[] = {
        { "undefined", Value(), "undefined" },
        { "null", Null {}, "null" },
        { "true", true, "1" },
        { "false", false, "0" },
        { "half", 0.5, "0.500000" },
        { "whole", 120, "120.000000" },
        { "negative", -2.25, "-2.250000" },
        { "nan", std::numeric_limits<double>::quiet_NaN(), "nan" },
        { "inf", std::numeric_limits<double>::infinity(), "inf" },
        { "string unquoted", std::string ("a \"b\"\n"), "a \"b\"\n" },
        { "empty array", Array {}, "[]" },
        { "one element", Array { "x" }, "[x]" },
        { "two strings", Array { "x", "y" }, "[x, y]" },
        { "three numbers", Array { 1, 2, 3 }, "[1.000000, 2.000000, 3.000000]" },
        { "five numbers", Array { 1, 2, 3, 4, 5 }, "[1.000000, 2.000000, 3.000000, ...]" },
        { "four numbers", Array { 1, 2, 3, 4 }, "[1.000000, 2.000000, 3.000000, ...]" },
        { "nested array", Array { Array { true }, Null {} }, "[[1], null]" },
        { "empty Float32Array", Float32Array {}, "[]" },
        { "Float32Array", Float32Array { 0.5f, 0.25f }, "[0.500000, 0.250000]" },
        { "long Float32Array", Float32Array { 1, 2, 3, 4 }, "[1.000000, 2.000000, 3.000000, ...]" },
        { "function", Function ([] (Array const&) { return Value(); }), "[Object Function]" },
        { "empty object", Object {}, "{\n}\n" },
        { "object", Object { { "b", Null {} }, { "a", true } }, "{\n    a: 1\n    b: null\n}\n" },
        { "nested object not indented", Object { { "o", Object { { "k", "v" } } }, { "z", 1 } },
          "{\n    o: {\n    k: v\n}\n\n    z: 1.000000\n}\n" },
        { "object inside array", Array { Object { { "k", 1 } } }, "[{\n    k: 1.000000\n}\n]" },
    };

    for (auto const& c : cases)
        EXPECT_EQ (c.value.toString(), c.text) << c.what;
}

TEST (ValueToString, ValuelessReadsAsUndefined)
{
    auto const v = valuelessValue();
    ASSERT_TRUE (v.isValueless());
    EXPECT_EQ (v.toString(), "undefined");
    // Copying a valueless Value into an array keeps it valueless, and the element prints like an
    // undefined one.
    EXPECT_EQ (Value (Array { v }).toString(), "[undefined]");
}
