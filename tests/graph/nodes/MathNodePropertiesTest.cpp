/*
 * Checks the property contract shared by the math node types: which keys are stored unseen, which
 * are checked for their kind, and that a later value replaces an earlier one. Each test makes a
 * fresh node of every type, sets properties on it and reads them back from getProperties(), so
 * both the return code and the stored state are covered.
 */
#include <gtest/gtest.h>

#include "NodeTestRig.h"

namespace
{
using vorn::test::mathNodeTypes;
using vorn::test::NodeRig;
namespace js = elem::js;

struct PropertyCase
{
    char const* key;
    js::Value value;
};

// Keys no math type interprets: stored as they are, whatever their kind. Keys are compared
// exactly, so a "channel" or "value" that differs in case or length is one of them.
std::vector<PropertyCase> const storedCases {
    { "_internal:numChildren", js::Value (3) },
    { "name", js::Value ("gain") },
    { "Channel", js::Value ("x") },
    { "channel ", js::Value (true) },
    { "VALUE", js::Value (js::Null {}) },
    { "values", js::Value (js::Array { js::Value (1), js::Value (2) }) },
    { "", js::Value (js::Object {}) },
};

TEST (MathNodeProperties, KeysANodeDoesNotInterpretAreStoredWithZero)
{
    NodeRig rig;

    for (auto const& type : mathNodeTypes())
    {
        auto node = rig.make (type);

        for (auto const& c : storedCases)
        {
            EXPECT_EQ (node->setProperty (c.key, c.value), 0) << type << " " << c.key;
            EXPECT_EQ (node->getProperties().at (c.key), c.value) << type << " " << c.key;
        }

        // An exact count shows that near-miss keys such as "Channel" and "channel " each keep an
        // entry of their own and that the node adds none itself.
        EXPECT_EQ (node->getProperties().size(), storedCases.size()) << type;
    }
}

TEST (MathNodeProperties, OnlyInAndConstCheckTheKindOfTheirKey)
{
    NodeRig rig;

    for (auto const& type : mathNodeTypes())
    {
        auto node = rig.make (type);
        // The key whose kind this type checks: "channel" for "in" and "value" for "const". The
        // other types check neither, so they accept the string and the boolean under both.
        auto const ownKey = type == "in" ? "channel" : type == "const" ? "value" : "";
        elem::SharedResourceMap resources;

        for (auto const* key : { "channel", "value" })
        {
            // Wrapping key in a std::string makes this a comparison of characters and not of
            // pointers.
            auto const expected = std::string (key) == ownKey ? 5 : 0;
            EXPECT_EQ (node->setProperty (key, js::Value ("1")), expected) << type << " " << key;
            // the form the set-property instruction uses gives the same answer
            EXPECT_EQ (node->setProperty (key, js::Value (false), resources), expected) << type << " " << key;
            // The node is new for each type and saw two bad values for this key, so a refused key
            // must be missing altogether.
            EXPECT_EQ (node->getProperties().contains (key), expected == 0) << type << " " << key;
        }
    }
}

TEST (MathNodeProperties, ANumberReplacesTheEarlierValue)
{
    NodeRig rig;

    for (auto const& type : mathNodeTypes())
    {
        auto node = rig.make (type);
        elem::SharedResourceMap resources;

        for (auto const* key : { "channel", "value" })
        {
            EXPECT_EQ (node->setProperty (key, js::Value (1), resources), 0) << type;
            EXPECT_EQ (node->setProperty (key, js::Value (2), resources), 0) << type;
            EXPECT_EQ (node->getProperties().at (key), js::Value (2)) << type;
        }

        // Two keys were set twice each; a size of 2 shows that the second number took the place of
        // the first.
        EXPECT_EQ (node->getProperties().size(), 2u) << type;
    }
}
} // namespace
