/*
 * Pins down how StateObject builds, reads, edits, parses, merges and writes JSON values. A
 * StateObject is a handle: copying it, or taking a member, an array element or an iterated value,
 * gives another handle on the same data, while inserting a value or calling copy() duplicates the
 * data. Most tests parse a short text, change it through one or more handles and compare the
 * compact text that comes out. A handle can also hold no value at all, which is something other
 * than JSON null. Objects may carry duplicate names, and the tests fix which of them is read,
 * replaced or dropped, for small objects and again for larger ones that use an index.
 */
#include "state/StateObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace
{
// Comparing text makes member order, duplicate names and the kind of a number part of each check:
// 2 and 2.0 are different results.
std::string text (const StateObject& object) { return StateObject::serialize (object); }

// Broken text gives "{}" here and not an error, so a typing mistake in a test's JSON shows up as
// an empty object.
StateObject parse (const std::string& json) { return StateObject::parseJSON (json); }

// The string a JSON string literal stands for.
std::string unquote (const std::string& literal) { return nlohmann::json::parse (literal).get<std::string>(); }
} // namespace

TEST (StateObject, ConstructorsMakeTheirValue)
{
    // The middle item is built from a null pointer and therefore has no value. It is left out of
    // the array and does not become null.
    const std::vector<StateObject> items { StateObject (1.5), StateObject (static_cast<const char*> (nullptr)), StateObject ("s") };

    // The two strings with a zero byte are given their length explicitly. Otherwise std::string
    // would already stop at the zero, and the cut made by StateObject would go untested.
    const struct
    {
        const char* name;
        StateObject object;
        const char* json;
    } cases[] = {
        { "default", StateObject(), "{}" },
        { "string up to zero byte", StateObject (std::string ("ab\0cd", 5)), "\"ab\"" },
        { "moved string up to zero byte", StateObject (std::string ("xy\0z", 4)), "\"xy\"" },
        { "char pointer", StateObject ("text"), "\"text\"" },
        { "double", StateObject (0.25), "0.25" },
        { "whole double keeps its point", StateObject (2.0), "2.0" },
        { "bool", StateObject (true), "true" },
        { "signed integer", StateObject (-3), "-3" },
        { "unsigned integer", StateObject (std::numeric_limits<std::uint64_t>::max()), "18446744073709551615" },
        { "floats widened", StateObject (std::vector<float> { 0.5f, 1.0f }), "[0.5,1.0]" },
        { "items without value skipped", StateObject (items), "[1.5,\"s\"]" },
        { "null", StateObject::null(), "null" },
        { "empty array", StateObject::array(), "[]" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (text (c.object), c.json) << c.name;

    // A null char pointer is how these tests get a handle without a value. It writes as the empty
    // text, where StateObject::null() writes "null".
    const StateObject none (static_cast<const char*> (nullptr));
    EXPECT_FALSE (none.hasValue());
    EXPECT_EQ (text (none), "");
    EXPECT_EQ (StateObject::serializeAndEscape (none), "") << "nothing to write gives the empty text, not an empty literal";
}

TEST (StateObject, ArrayOfItemsCopiesDeeply)
{
    auto item = parse (R"({"a":1})");
    // Copying the item into the vector only copies its handle, so the data is still shared at that
    // point. The array constructor has to duplicate it, or the change below would show up in the
    // list.
    const StateObject list (std::vector<StateObject> { item });
    item.insert_or_assign ("a", StateObject (2.0));
    EXPECT_EQ (text (list), R"([{"a":1}])");
}

TEST (StateObject, ReadersByType)
{
    // A reader asked for the wrong type gives 0, false or an empty string and converts nothing:
    // the string "9" is not read as a number, and the number 1 is not true. A string ends at its
    // first zero byte.
    const struct
    {
        const char* json;
        double number;
        bool flag;
        const char* string;
    } cases[] = {
        { "7", 7.0, false, "" },          { "-7", -7.0, false, "" },   { "0.5", 0.5, false, "" },
        { "true", 0.0, true, "" },        { "false", 0.0, false, "" }, { "1", 1.0, false, "" },
        { "\"9\"", 0.0, false, "9" },      { "null", 0.0, false, "" },  { "[1]", 0.0, false, "" },
        { "\"a\\u0000b\"", 0.0, false, "a" },
    };

    for (const auto& c : cases)
    {
        const auto value = parse (c.json);
        EXPECT_DOUBLE_EQ (value.getNumber(), c.number) << c.json;
        EXPECT_EQ (value.getBool(), c.flag) << c.json;
        EXPECT_EQ (value.getString(), c.string) << c.json;
    }

    const StateObject none (static_cast<const char*> (nullptr));
    EXPECT_EQ (none.getNumber(), 0.0);
    EXPECT_FALSE (none.getBool());
    EXPECT_EQ (none.getString(), "");
    // No type test holds for a handle without a value, isNull() included, so hasValue() is what
    // tells it apart.
    EXPECT_FALSE (none.isObject() || none.isArray() || none.isString() || none.isNumber() || none.isBool() || none.isNull());
}

TEST (StateObject, AtThrowsKeyNotFoundForMissingKeysAndNonObjects)
{
    // Arrays, strings and numbers have no members, and asking them for one fails in the same way
    // as asking an object that lacks the key.
    for (const auto* json : { "[1,2]", "\"x\"", "{}", R"({"y":1})", "3" })
    {
        const auto value = parse (json);
        try
        {
            value.at ("x");
            ADD_FAILURE() << json << ": no exception";
        }
        catch (const std::out_of_range& error)
        {
            // The message is part of the contract: the test of the state document's reset expects
            // the same wording.
            EXPECT_STREQ (error.what(), "Key not found: x") << json;
        }
        EXPECT_FALSE (value.contains ("x")) << json;
    }
}

TEST (StateObject, AtTakesTheFirstMemberOfAName)
{
    // The parser keeps both members, and lookup settles on the first one.
    const auto value = parse (R"({"k":1,"k":2})");
    EXPECT_TRUE (value.contains ("k"));
    EXPECT_EQ (value.at ("k").getNumber(), 1.0);
}

TEST (StateObject, InsertOrAssignAndErase)
{
    // Assigning a handle without a value removes the key.
    const StateObject none (static_cast<const char*> (nullptr));

    const struct
    {
        const char* name;
        const char* before;
        // A std::string and not a char pointer, so that the last case can carry a zero byte inside
        // its key.
        std::string key;
        StateObject value;
        const char* after;
    } cases[] = {
        { "appends a new key", R"({"a":1})", "b", StateObject (true), R"({"a":1,"b":true})" },
        { "replaces in place", R"({"a":1,"b":2})", "a", StateObject ("x"), R"({"a":"x","b":2})" },
        { "first duplicate replaced, later removed", R"({"k":1,"a":2,"k":3})", "k", StateObject (9), R"({"k":9,"a":2})" },
        { "value-less handle removes every k", R"({"k":1,"a":2,"k":3})", "k", none, R"({"a":2})" },
        { "value-less handle on a missing key", R"({"a":2})", "k", none, R"({"a":2})" },
        { "array unchanged", "[1]", "k", StateObject (1), "[1]" },
        { "string unchanged", "\"s\"", "k", StateObject (1), "\"s\"" },
        { "key up to its zero byte", "{}", std::string ("ab\0c", 4), StateObject (1), R"({"ab":1})" },
    };

    for (const auto& c : cases)
    {
        // Each case parses its own target, since the edit changes it in place.
        auto target = parse (c.before);
        target.insert_or_assign (c.key, c.value);
        EXPECT_EQ (text (target), c.after) << c.name;
    }

    auto object = parse (R"({"k":1,"a":2,"k":3})");
    object.erase ("k");
    EXPECT_EQ (text (object), R"({"a":2})");
    // Erasing a key that is not there does nothing, and neither does erasing from an array below.
    object.erase ("missing");
    EXPECT_EQ (text (object), R"({"a":2})");
    auto array = parse ("[1]");
    array.erase ("k");
    EXPECT_EQ (text (array), "[1]");
}

TEST (StateObject, HandlesShareTheirDocument)
{
    auto state = parse (R"({"sub":{"x":1},"list":[{"n":1},{"n":2}]})");
    auto sub = state.at ("sub");
    // This copies the handle, not the document, so edits made through the other handles must be
    // visible in it.
    const auto copyOfHandle = state;

    sub.insert_or_assign ("y", StateObject (2));
    EXPECT_TRUE (state.getArrayOfObjects().empty()); // not an array
    // Each element is a handle into the list, so writing to one changes the document even though
    // the vector itself is a separate copy.
    auto elements = state.at ("list").getArrayOfObjects();
    ASSERT_EQ (elements.size(), 2u);
    elements[1].insert_or_assign ("n", StateObject ("two"));

    EXPECT_EQ (text (copyOfHandle), R"({"sub":{"x":1,"y":2},"list":[{"n":1},{"n":"two"}]})");

    // The pair is taken by value, but its second half is still a handle on the member. Erasing
    // from that member leaves the object being iterated alone, so the loop may go on.
    for (auto [key, value] : state)
        if (key == "sub")
            value.erase ("x");
    EXPECT_EQ (text (state.at ("sub")), R"({"y":2})");
}

TEST (StateObject, HandleOutlivesChangesAroundIt)
{
    auto state = parse (R"({"keep":{"v":1},"gone":[1,2,3]})");
    auto keep = state.at ("keep");
    auto gone = state.at ("gone");

    // Two hundred new members force the object's storage to grow several times. A handle that
    // pointed into that storage would be left dangling.
    for (int i = 0; i < 200; ++i)
        state.insert_or_assign ("m" + std::to_string (i), StateObject (i));
    state.erase ("gone");
    // Replacing puts a new value in the member's place and does not overwrite the old one, which
    // the handle "keep" still refers to.
    state.insert_or_assign ("keep", StateObject ("replaced"));

    // Replaced and removed values stay what they were for the handles that still hold them.
    EXPECT_EQ (text (keep), R"({"v":1})");
    EXPECT_EQ (text (gone), "[1,2,3]");
    EXPECT_EQ (state.at ("keep").getString(), "replaced");
}

TEST (StateObject, InsertedValueOutlivesItsDocument)
{
    StateObject target;
    {
        auto other = parse (R"({"inner":{"x":[1,2]}})");
        // Inserting duplicates the value. That is why the target neither sees the change on the
        // next line nor depends on the document that is gone after this block.
        target.insert_or_assign ("v", other.at ("inner"));
        other.at ("inner").insert_or_assign ("x", StateObject (0)); // the copy is not affected
    }
    EXPECT_EQ (text (target), R"({"v":{"x":[1,2]}})");

    target.insert_or_assign ("self", target); // a copy of itself, no cycle
    EXPECT_EQ (text (target), R"({"v":{"x":[1,2]},"self":{"v":{"x":[1,2]}}})");
}

TEST (StateObject, IterationYieldsMembersInOrder)
{
    // Iteration yields both members named "b", unlike at(), which would reach only the first.
    const auto object = parse (R"({"b":1,"a":2,"b":3})");
    std::vector<std::string> members;
    for (const auto& [key, value] : object)
        members.push_back (key + "=" + text (value));
    EXPECT_THAT (members, ::testing::ElementsAre ("b=1", "a=2", "b=3"));

    // An array has an empty range as well: its elements are reached through getArrayOfObjects().
    for (const auto* json : { "[1,2]", "\"s\"", "{}" })
    {
        const auto value = parse (json);
        EXPECT_TRUE (value.begin() == value.end()) << json;
    }
}

TEST (StateObject, ParseIsStrictAndFallsBackToAnEmptyObject)
{
    // A case whose result is a null pointer expects its own input back, which spares writing out
    // the hundred brackets a second time.
    const struct
    {
        const char* name;
        // A std::string, since two of the texts hold a zero byte that would end a char pointer
        // early. The reader must treat that byte as text after the value.
        std::string json;
        const char* result;
    } cases[] = {
        { "stops inside an object", R"({"a":1,)", "{}" },
        { "stops inside a string", R"({"a":"b)", "{}" },
        { "empty text", "", "{}" },
        { "only white space", " \n ", "{}" },
        { "text after the value", R"({"a":1} x)", "{}" },
        { "two values", "[1][2]", "{}" },
        { "zero byte after the value", std::string ("[1]\0[2]", 7), "{}" },
        { "zero byte alone after the value", std::string ("[1]\0", 4), "{}" },
        { "trailing comma", "[1,]", "{}" },
        { "comment", "/*c*/[1]", "{}" },
        { "non-finite literal", "[NaN]", "{}" },
        { "single quotes", "['a']", "{}" },
        { "invalid UTF-8 in a string", "[\"\xff\"]", "{}" },
        { "array of two numbers", "[1,2]", "[1,2]" },
        { "white space around", "  [true,false,null]\n", "[true,false,null]" },
        { "duplicate keys kept", R"({"a":1,"a":2})", R"({"a":1,"a":2})" },
        { "scalar root", "\"text\"", "\"text\"" },
        { "exponent", "[1.5e3,-2]", "[1500.0,-2]" },
        { "nesting within the limit", std::string (100, '[') + std::string (100, ']'), nullptr },
        { "nesting beyond the limit", std::string (StateObject::maxNestingDepth + 1, '[') + std::string (StateObject::maxNestingDepth + 1, ']'), "{}" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (text (parse (c.json)), c.result != nullptr ? std::string (c.result) : c.json) << c.name;

    // The elements need not be objects: plain numbers are returned as handles too.
    EXPECT_EQ (parse ("[1,2]").getArrayOfObjects().size(), 2u);
}

TEST (StateObject, SerializeWritesCompactJson)
{
    StateObject object;
    object.insert_or_assign ("q", StateObject ("say \"hi\"\nnow"));
    object.insert_or_assign ("half", StateObject (0.5));
    object.insert_or_assign ("path", StateObject ("a/b\\c"));
    object.insert_or_assign ("utf8", StateObject ("\xC3\xA9\xE2\x82\xAC"));
    object.insert_or_assign ("control", StateObject ("\x01\t"));
    EXPECT_EQ (text (object), "{\"q\":\"say \\\"hi\\\"\\nnow\",\"half\":0.5,\"path\":\"a/b\\\\c\","
                              "\"utf8\":\"\xC3\xA9\xE2\x82\xAC\",\"control\":\"\\u0001\\t\"}");
}

// A number JSON cannot hold would otherwise make the whole document serialise to nothing.
TEST (StateObject, NonFiniteNumbersAreWrittenAsNull)
{
    // Only the number itself turns into null, and the member after it must still be written.
    for (const double number : { std::nan (""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        StateObject state;
        state.insert_or_assign ("gain", StateObject (number));
        state.insert_or_assign ("mix", StateObject (0.5));
        EXPECT_EQ (text (state), R"({"gain":null,"mix":0.5})") << number;
    }
    // Floats take the same path, so a NaN inside an array becomes a null element and the positions
    // of the others do not shift.
    EXPECT_EQ (text (StateObject (std::vector<float> { std::numeric_limits<float>::quiet_NaN(), 1.0f })), "[null,1.0]");
}

TEST (StateObject, InvalidUtf8IsWrittenAsReplacementCharacter)
{
    StateObject state;
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one. The text ends in a lead byte with nothing after it.
    state.insert_or_assign ("name", StateObject ("a\xff" "b\xC3"));
    // These three bytes encode a surrogate, which UTF-8 does not allow. Each of them is replaced
    // on its own, so three replacement characters come out.
    state.insert_or_assign ("surrogate", StateObject ("\xED\xA0\x80"));
    const auto json = text (state);
    EXPECT_EQ (json, "{\"name\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\",\"surrogate\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    EXPECT_EQ (text (parse (json)), json); // what is written can be read back
}

TEST (StateObject, SerializeAndEscapeWritesOneStringLiteral)
{
    const struct
    {
        const char* json;
        // The length of the literal, or 0 where it is not checked. {"a":1} has 7 characters, the
        // two quotes inside gain a backslash each, and the outer quotes add 2, which makes 11.
        std::size_t length;
    } cases[] = {
        { R"({"a":1})", 11 },
        { "{}", 4 },
        { R"({"s":"x\"\\y\n"})", 0 },
        { R"(["\u00e9",null])", 0 },
    };

    for (const auto& c : cases)
    {
        const auto value = parse (c.json);
        const auto literal = StateObject::serializeAndEscape (value);
        if (c.length > 0)
        {
            EXPECT_EQ (literal.size(), c.length) << c.json;
        }
        // Undoing the escaping must give exactly the text that serialize() writes for the same
        // value.
        EXPECT_EQ (unquote (literal), text (value)) << c.json;
    }
    EXPECT_EQ (StateObject::serializeAndEscape (parse (R"({"a":1})")), R"("{\"a\":1}")");
}

TEST (StateObject, MergePatchFollowsRfc7396)
{
    // The patterns worth knowing: null in a patch removes a member, but null inside an array is
    // plain data. Arrays are replaced whole. A target that is no object counts as empty when the
    // patch is an object. Among duplicates the first one is merged into and the rest go, so
    // {"k":{"x":1},"k":2} patched with {"k":{"y":2}} gives {"k":{"x":1,"y":2}}.
    const struct
    {
        const char* target;
        const char* patch;
        const char* result;
    } cases[] = {
        { R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})" },
        { R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})" },
        { R"({"a":"b"})", R"({"a":null})", "{}" },
        { R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})" },
        { R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})" },
        { R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})" },
        { R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})" },
        { R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})" },
        { R"(["a","b"])", R"(["c","d"])", R"(["c","d"])" },
        { R"({"a":"b"})", R"(["c"])", R"(["c"])" },
        { R"({"a":"foo"})", "null", "null" },
        { R"({"a":"foo"})", R"("bar")", R"("bar")" },
        { R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})" },
        { "[1,2]", R"({"a":"b","c":null})", R"({"a":"b"})" },
        { "{}", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})" },
        // untouched members first, then the patched ones in the patch's order
        { R"({"a":1,"b":2})", R"({"a":3})", R"({"b":2,"a":3})" },
        { R"({"a":1,"b":2,"c":3})", R"({"a":9,"d":4,"b":null})", R"({"c":3,"a":9,"d":4})" },
        { R"({"a":{"x":1,"y":2},"b":1})", R"({"a":{"x":3,"z":4}})", R"({"b":1,"a":{"y":2,"x":3,"z":4}})" },
        { R"({"k":1,"k":2})", R"({"k":3})", R"({"k":3})" },
        { R"({"k":{"x":1},"k":2})", R"({"k":{"y":2}})", R"({"k":{"x":1,"y":2}})" },
        { R"({"k":1,"k":2})", R"({"k":null})", "{}" },
        { R"({"a":[null]})", R"({"b":[null]})", R"({"a":[null],"b":[null]})" },
    };

    for (const auto& c : cases)
    {
        const auto target = parse (c.target);
        // This form returns a new value and must not write through the target's handle, which is
        // checked below by parsing the original text again.
        const auto merged = StateObject::mergePatch (target, parse (c.patch));
        EXPECT_EQ (text (merged), c.result) << c.target << " + " << c.patch;
        EXPECT_EQ (text (target), text (parse (c.target))) << "target changed";
    }
}

TEST (StateObject, MergePatchInPlaceKeepsHandles)
{
    auto state = parse (R"({"sub":{"x":1},"n":1})");
    // Taken before the merge to show that a nested object is merged where it is and not swapped
    // for a new one.
    auto sub = state.at ("sub");

    state.applyMergePatch (parse (R"({"sub":{"y":2},"n":null})"));
    EXPECT_EQ (text (sub), R"({"x":1,"y":2})");
    EXPECT_EQ (text (state), R"({"sub":{"x":1,"y":2}})");

    // Patch and target are the same data here, so the merge reads from the object it is changing.
    state.applyMergePatch (state); // patching with itself changes nothing
    EXPECT_EQ (text (state), R"({"sub":{"x":1,"y":2}})");
    // The patch is a part of its own target. Its members are added at the top level, and "sub"
    // itself has to come through unchanged.
    state.applyMergePatch (state.at ("sub"));
    EXPECT_EQ (text (state), R"({"sub":{"x":1,"y":2},"x":1,"y":2})");
}

// A merge that is handed its patch takes the patch's values where nothing else holds them; a
// value a handle holds is copied, so documents still share nothing.
TEST (StateObject, MergeOfAHandedOverPatchMovesOnlyWhatNothingElseHolds)
{
    auto state = parse (R"({"a":1,"sub":{"x":1}})");
    auto patch = parse (R"({"sub":{"y":[1,2]},"list":[{"n":1}],"held":{"k":1},"a":null})");
    // This second handle on a member is what forces the merge to copy that member, while its
    // neighbours may be moved.
    auto held = patch.at ("held");
    state.applyMergePatch (std::move (patch));
    // The handle that was handed over ends without a value, so the patch cannot be used again
    // afterwards.
    EXPECT_FALSE (patch.hasValue());
    EXPECT_EQ (text (state), R"({"sub":{"x":1,"y":[1,2]},"list":[{"n":1}],"held":{"k":1}})");

    held.insert_or_assign ("k", StateObject (2)); // the handle's value was copied, not moved
    EXPECT_EQ (text (held), R"({"k":2})");
    EXPECT_EQ (text (state.at ("held")), R"({"k":1})");

    // a patch that other handles hold is copied from and left as it was
    auto shared = parse (R"({"b":[3]})");
    const auto other = shared;
    // Handing over one handle does not give up the data while another still refers to it, so the
    // merge has to copy here.
    state.applyMergePatch (std::move (shared));
    EXPECT_EQ (text (other), R"({"b":[3]})");
    EXPECT_EQ (text (state.at ("b")), "[3]");
}

// A merge whose members are already the last ones in the patch's order updates them where they
// are; a scalar that a handle holds keeps its old value for that handle.
TEST (StateObject, MergeInPlaceKeepsHeldScalars)
{
    auto state = parse (R"({"a":1,"b":2,"c":"x"})");
    const auto b = state.at ("b");
    // "b" and "c" are already the last members and stand in the patch's order, so updating them in
    // place gives the same text as moving them to the end. "d" is new and is appended.
    state.applyMergePatch (parse (R"({"b":3,"c":"y","d":4})"));
    EXPECT_EQ (text (state), R"({"a":1,"b":3,"c":"y","d":4})");
    // The scalar was exchanged for a new value. Had it been overwritten, this handle would read 3.
    EXPECT_EQ (text (b), "2");

    // The same holds when the kind changes: a string becomes an object and a number becomes an
    // array, without the members changing places.
    state.applyMergePatch (parse (R"({"c":{"z":1},"d":[1]})"));
    EXPECT_EQ (text (state), R"({"a":1,"b":3,"c":{"z":1},"d":[1]})");
}

// The reader gives what nlohmann-json's strict parser gives, numbers typed as it types them.
TEST (StateObject, StrictReaderAgreesWithTheReference)
{
    // No object in these texts has more than one member, because nlohmann::json sorts names and
    // its dump could then differ in order alone. The last text starts with a UTF-8 byte order
    // mark, which is skipped.
    const char* const texts[] = {
        R"({"s":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20ac\ud83d\ude00"})",
        "{\"e\":\"\xC3\xA9\xF0\x9F\x98\x80\"}",
        R"([0,-0,-0.0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
        R"([1.5,1e3,1E-3,-2.5e+2,0.1,123456789012345678901234567890,1e-400])",
        " \t\r\n[ true , false , null , { } , [ ] ] ",
        "\xEF\xBB\xBF{\"bom\":1}",
    };
    for (const auto* json : texts)
    {
        const auto reference = nlohmann::json::parse (json);
        // The reference's dump goes through this reader too, so both sides are written by the same
        // serializer and differences in number formatting cancel out.
        EXPECT_EQ (text (parse (json)), text (parse (reference.dump()))) << json;
        // Needed besides the comparison: if both texts were refused, both sides would be "{}" and
        // compare equal.
        EXPECT_TRUE (StateObject::parseStrictJSON (json).has_value()) << json;
    }
    // -0 is read as the integer 0, while -0.0 is a double and keeps its sign. The last number is
    // one more than an unsigned 64-bit integer can hold, so it becomes a double and is written
    // with a point.
    EXPECT_EQ (text (parse ("[-0,-0.0,18446744073709551616]")), "[0,-0.0,18446744073709551616.0]");

    // Among these are surrogates without a partner, numbers with a leading zero or missing digits,
    // an unescaped control character and a zero byte encoded in two bytes. 1e400 is refused
    // because it overflows a double, whereas 1e-400 above is accepted.
    for (const auto* bad : { "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[01]", "[1.]", "[.5]", "[-]", "[1e]",
                             "[\"\x01\"]", "[\"\\x\"]", "[1e400]", "[tru]", "{\"a\" 1}", "{\"a\":1,}", "[\"\xC0\x80\"]" })
    {
        // parseStrictJSON reports a refusal as an empty optional. From parseJSON the caller gets
        // "{}" and cannot tell it from a text that really was an empty object.
        EXPECT_FALSE (StateObject::parseStrictJSON (bad).has_value()) << bad;
        EXPECT_EQ (text (parse (bad)), "{}") << bad;
    }
}

TEST (StateObject, CopyIsIndependent)
{
    auto original = parse (R"({"a":{"b":1}})");
    // Assigning the handle would share the data, so independence takes an explicit copy(), and it
    // has to reach nested objects as well.
    auto copy = original.copy();
    copy.at ("a").insert_or_assign ("b", StateObject (2));
    EXPECT_EQ (text (original), R"({"a":{"b":1}})");
    EXPECT_EQ (text (copy), R"({"a":{"b":2}})");
}

// Objects past a handful of members are looked up through an index: the same rules hold there,
// duplicates and member order included. Every object below gets 20 leading members first.
TEST (StateObject, LargeObjectsKeepTheMemberRules)
{
    // Holds the members p0 to p19, each followed by a comma, so that an object's own members can
    // come directly after them.
    std::string padding;
    for (int i = 0; i < 20; ++i)
        padding += "\"p" + std::to_string (i) + "\":" + std::to_string (i) + ",";
    const auto padded = [&padding] (const std::string& object) {
        // The padding goes in behind the opening brace: {"a":1} becomes {"p0":0, and so on up to
        // "p19":19,"a":1}. An empty object has nothing to follow, so there the last comma is cut
        // off.
        return object == "{}" ? "{" + padding.substr (0, padding.size() - 1) + "}" : "{" + padding + object.substr (1);
    };

    const struct
    {
        const char* name;
        const char* before;
        // A function per case, since some cases need two edits in a row, such as an erase followed
        // by an insert, which must not find a stale index entry for the removed key.
        std::function<void (StateObject&)> change;
        const char* after;
    } cases[] = {
        { "insert appends", R"({"a":1})", [] (auto& o) { o.insert_or_assign ("b", StateObject (2)); }, R"({"a":1,"b":2})" },
        { "insert replaces the first duplicate in place and drops the rest", R"({"k":1,"a":2,"k":3})",
          [] (auto& o) { o.insert_or_assign ("k", StateObject (9)); }, R"({"k":9,"a":2})" },
        { "erase takes every duplicate", R"({"k":1,"a":2,"k":3})", [] (auto& o) { o.erase ("k"); }, R"({"a":2})" },
        { "insert after erase appends", R"({"k":1,"a":2})",
          [] (auto& o) { o.erase ("k"); o.insert_or_assign ("k", StateObject (5)); }, R"({"a":2,"k":5})" },
        { "merge: untouched first, patched in the patch's order", R"({"a":1,"b":2,"c":3})",
          [] (auto& o) { o.applyMergePatch (StateObject::parseJSON (R"({"a":9,"d":4,"b":null})")); }, R"({"c":3,"a":9,"d":4})" },
        { "merge drops every duplicate of a patched key", R"({"k":1,"a":2,"k":3})",
          [] (auto& o) { o.applyMergePatch (StateObject::parseJSON (R"({"k":7})")); }, R"({"a":2,"k":7})" },
        { "merge of new keys appends them", R"({"a":1})",
          [] (auto& o) { o.applyMergePatch (StateObject::parseJSON (R"({"x":1,"y":2})")); }, R"({"a":1,"x":1,"y":2})" },
        { "merge of a patch naming a key twice takes both in turn", R"({"a":1})",
          [] (auto& o) { o.applyMergePatch (StateObject::parseJSON (R"({"k":{"x":1},"a":null,"k":{"y":2}})")); }, R"({"k":{"x":1,"y":2}})" },
    };

    for (const auto& c : cases)
    {
        auto object = parse (padded (c.before));
        c.change (object);
        // The expected text is padded in the same way. No case touches a leading member, so those
        // must still stand in front and in their old order.
        EXPECT_EQ (text (object), padded (c.after)) << c.name;
    }

    const auto duplicates = parse (padded (R"({"k":1,"k":2})"));
    // The index has to lead to the first of two equal names, as a plain search from the front
    // would.
    EXPECT_EQ (duplicates.at ("k").getNumber(), 1.0);
    EXPECT_EQ (duplicates.at ("p19").getNumber(), 19.0);
    // "p19" is the last leading member, so "p20" checks a miss in an object that uses the index.
    EXPECT_FALSE (duplicates.contains ("p20"));
    // A copy carries the duplicates over and does not fold them into one member.
    EXPECT_EQ (text (duplicates.copy()), text (duplicates));
}
