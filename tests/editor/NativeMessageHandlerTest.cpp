// The page-message frame (type, reads, unknown types) and the branches that show the page and move
// host parameters.
#include "EditorTestSupport.h"

#include "editor/NativeMessageTypes.h"

#include <set>

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

// Counts the change gestures the host would be told of.
class GestureRecorder : public juce::AudioProcessorParameter::Listener
{
public:
    // The listener interface requires this override; value changes play no part in the gesture
    // checks.
    void parameterValueChanged (int, float) override {}
    // Keeps the parameter's index with true for a begin and false for an end, in the order they
    // arrive.
    void parameterGestureChanged (int index, bool starting) override { gestures.push_back ({ index, starting }); }
    std::vector<std::pair<int, bool>> gestures;
};

class NativeMessageHandler : public ::testing::Test
{
protected:
    // Runs after the members are built, so the editor is already open. Clearing the calls last
    // leaves each test with only the messages it causes itself.
    void SetUp() override
    {
        for (const char* library : { "Presets", "Impulse Responses", "LFOs", "Node Presets" })
            rig.processor->fileStore.insert_or_assign (library, StateObject());
        rig.processor->calls.clear();
    }

    EditorRig<RecordingProcessor> rig;
    // Must stay declared after rig, since members are initialised in declaration order and this
    // one calls into the rig.
    WebViewEditor& editor = rig.openEditor();

    // Parameters hold a value from 0 to 1, and the range converts it to the units the page uses. A
    // stored 1 for mix, index 0, reads as 100; drive is index 1.
    float plainValue (int index)
    {
        return rig.processor->parameterRanges[(size_t) index].convertFrom0to1 (rig.processor->getParameters()[index]->getValue());
    }

    // Reading also empties the record, so a second call returns just what was sent in between.
    std::vector<std::string> sentNames()
    {
        std::vector<std::string> names;
        for (const auto& call : rig.processor->calls)
            names.push_back (call.name);
        rig.processor->calls.clear();
        return names;
    }
};

TEST_F (NativeMessageHandler, TableHoldsEveryTypeOnce)
{
    const auto types = NativeMessageTypes::all();
    // Adding or removing a message type means changing this number as well.
    EXPECT_EQ (types.size(), 39u);
    std::set<std::string_view> distinct;
    for (const auto& entry : types)
    {
        EXPECT_TRUE (distinct.insert (entry.type).second) << entry.type;
        // Addresses are compared, not contents, so all() has to give a view of the same table that
        // find() searches, not a copy.
        EXPECT_EQ (NativeMessageTypes::find (entry.type), &entry);
    }
    for (const char* type : { "ready", "setParameterValue", "beginChangeGesture", "endChangeGesture", "getFilterCurve",
                              "loadPresetFavorites", "updatePluginParametersFromState", "pruneVFS" })
        EXPECT_NE (NativeMessageTypes::find (type), nullptr) << type;
}

TEST_F (NativeMessageHandler, TypeReadErrors)
{
    // An empty list and a first element of the wrong kind give different errors. A nested list is
    // not unwrapped to find the type.
    EXPECT_EQ (errorOf (editor, "[]"), "Index out of range");
    EXPECT_EQ (errorOf (editor, "[5]"), "Value is not a string");
    EXPECT_EQ (errorOf (editor, "[null, 1]"), "Value is not a string");
    EXPECT_EQ (errorOf (editor, "[[\"ready\"]]"), "Value is not a string");
}

TEST_F (NativeMessageHandler, UnmatchedTypesAnswerNullAndDoNothing)
{
    // Types match exactly: letter case, surrounding spaces and extra characters all count. An
    // unknown type resolves to null and is not an error.
    for (const char* args : { R"(["Ready"])", R"(["ready "])", R"([" ready"])", R"(["readyx"])", R"(["nothing", 1, 2])",
                              R"([""])", R"(["SETPARAMETERVALUE", {"name": "mix", "value": 1}])" })
    {
        EXPECT_TRUE (callPage (editor, args).is_null()) << args;
    }
    // an argument list that is not an array
    for (const char* args : { R"({"0": "ready"})", R"("ready")", "null" })
        EXPECT_TRUE (callPage (editor, args).is_null()) << args;

    EXPECT_FALSE (editor.isWebViewShown());
    EXPECT_TRUE (sentNames().empty());
    // Mix is still at its starting 50, so the upper-case request to set it to 1 had no effect.
    EXPECT_FLOAT_EQ (plainValue (0), 50.0f);
}

TEST_F (NativeMessageHandler, ReadyShowsThePageAndSendsWhatItNeeds)
{
    EXPECT_FALSE (editor.isWebViewShown());
    EXPECT_TRUE (callPage (editor, R"(["ready", "extra", 1])").is_null());
    EXPECT_TRUE (editor.isWebViewShown());

    // The vectors are compared whole, so the order of the messages matters as well as their names.
    const std::vector<std::string> startUp {
        "__receivePluginInfo__", "__receiveStateChange__", "__receivePresetLibrary__", "__receiveIRLibrary__",
        "__receiveLFOLibrary__", "__receiveNodePresetLibrary__", "__receiveSettings__", "__receiveBPM__",
    };
    EXPECT_EQ (sentNames(), startUp);
    for (const auto& call : rig.processor->calls)
        EXPECT_FALSE (call.toScript) << call.name;

    // every "ready" sends everything again; the page stays shown
    callPage (editor, R"(["ready"])");
    EXPECT_EQ (sentNames(), startUp);
    EXPECT_TRUE (editor.isWebViewShown());
}

TEST_F (NativeMessageHandler, ReadyWithANewerVersionAlsoSendsTheVersion)
{
    rig.processor->latestVersion = "9.9.9";
    callPage (editor, R"(["ready"])");
    const auto names = sentNames();
    // Stops the test before the indexing below if the count is wrong. The version makes nine of
    // the usual eight messages and comes just before the tempo, which stays last.
    ASSERT_EQ (names.size(), 9u);
    EXPECT_EQ (names[7], "__receiveVersionUpdate__");
    EXPECT_EQ (names[8], "__receiveBPM__");
}

TEST_F (NativeMessageHandler, SetParameterValue)
{
    struct Case
    {
        const char* args;
        const char* error; // "" when the call resolves (to null)
        // Values after the row has run, carried from row to row on one processor. Mix goes from 50
        // to 25.5, then a request for 500 is limited to 100, and the later rows must leave it
        // there.
        float mixAfter, driveAfter;
    };
    // A value that is not a number, a missing or unknown name, or an argument that is not an
    // object is ignored without error. Only a name that is not a string, or no argument at all,
    // raises one.
    const Case cases[] = {
        { R"(["setParameterValue", {"name": "drive", "value": 1000}])", "", 50.0f, 1000.0f },
        { R"(["setParameterValue", {"name": "mix", "value": 25.5}, "ignored"])", "", 25.5f, 1000.0f },
        { R"(["setParameterValue", {"name": "mix", "value": 500}])", "", 100.0f, 1000.0f },
        { R"(["setParameterValue", {"name": "mix", "value": true}])", "", 100.0f, 1000.0f },
        { R"(["setParameterValue", {"name": "mix", "value": "3"}])", "", 100.0f, 1000.0f },
        { R"(["setParameterValue", {"value": 3}])", "", 100.0f, 1000.0f },
        { R"(["setParameterValue", 1000])", "", 100.0f, 1000.0f },
        { R"(["setParameterValue", {"name": "unknown", "value": 3}])", "", 100.0f, 1000.0f },
        { R"(["setParameterValue", {"name": 1, "value": 3}])", "Value is not a string", 100.0f, 1000.0f },
        { R"(["setParameterValue"])", "Index out of range", 100.0f, 1000.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (errorOf (editor, c.args), c.error) << c.args;
        // The values pass through the 0 to 1 form and back in float, so a small tolerance is
        // needed, wider for drive because its numbers are larger.
        EXPECT_NEAR (plainValue (0), c.mixAfter, 1e-3) << c.args;
        EXPECT_NEAR (plainValue (1), c.driveAfter, 1e-2) << c.args;
    }
    EXPECT_TRUE (callPage (editor, R"(["setParameterValue", {"name": "mix", "value": 1}])").is_null());
}

TEST_F (NativeMessageHandler, ChangeGestures)
{
    GestureRecorder recorder;
    for (auto* parameter : rig.processor->getParameters())
        parameter->addListener (&recorder);

    struct Case
    {
        const char* args;
        Json result; // discarded for errors
        const char* error;
    };
    // An unknown parameter name still answers true though no gesture follows, while an argument
    // that is not a string answers null.
    const Case cases[] = {
        { R"(["beginChangeGesture", "drive"])", true, "" },
        { R"(["endChangeGesture", "drive", "extra"])", true, "" },
        { R"(["beginChangeGesture", "unknown"])", true, "" },
        { R"(["beginChangeGesture", 3])", nullptr, "" },
        { R"(["endChangeGesture", {"id": "mix"}])", nullptr, "" },
        { R"(["beginChangeGesture"])", nullptr, "Index out of range" },
        { R"(["endChangeGesture"])", nullptr, "Index out of range" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (errorOf (editor, c.args), c.error) << c.args;
        // Rows that raise an error are not called again, because callPage would throw and end the
        // test.
        if (*c.error == 0)
        {
            EXPECT_EQ (callPage (editor, c.args), c.result) << c.args;
        }
    }

    // each successful call above ran once in errorOf and once in callPage
    const std::vector<std::pair<int, bool>> expected { { 1, true }, { 1, true }, { 1, false }, { 1, false } };
    // Both entries of a pair come from one row run twice: two begins, then two ends, all for drive
    // at index 1. The unknown name adds nothing.
    EXPECT_EQ (recorder.gestures, expected);

    // The recorder is a local object and the processor outlives it, so it must be detached before
    // the test returns or the parameters would keep dangling pointers.
    for (auto* parameter : rig.processor->getParameters())
        parameter->removeListener (&recorder);
}

} // namespace
