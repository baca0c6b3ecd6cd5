// Calls into the page and the DSP script, driven on a real processor whose script records what its
// receive functions get.
#include "ProcessorTestSupport.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <utility>

using namespace vorn::test;

namespace
{
using Json = nlohmann::ordered_json;

// Defines every receive function so that it records [name, argument, argument count] in `received`.
const std::string recordingScript = R"(
globalThis.received = [];
for (const name of ['__receivePluginInfo__', '__receiveStateChange__', '__receiveStateChangeWithoutFadeIn__',
                    '__receiveStateDelta__', '__receiveParameterStateDelta__', '__receiveSettings__',
                    '__receivePresetLibrary__', '__receiveIRLibrary__', '__receiveLFOLibrary__',
                    '__receiveNodePresetLibrary__', '__receiveBPM__', '__receiveEventBatch__',
                    '__receiveVersionUpdate__'])
    globalThis[name] = function (text) { received.push([name, text, arguments.length]); };
)";

using Received = std::vector<std::pair<std::string, std::string>>;

// What the script's receive functions got since the last call, each with exactly one string argument.
Received takeReceived (CorvanePluginProcessor& processor)
{
    // Calling splice(0) empties the array as it reads it, so each call returns only what came
    // since the last one. The context must exist and the recording script must have defined the
    // array.
    Received got;
    const auto text = processor.jsContext->evaluate ("JSON.stringify(received.splice(0))").getString();
    for (auto& entry : Json::parse (text))
    {
        EXPECT_EQ (entry[2], 1) << entry.dump();
        EXPECT_TRUE (entry[1].is_string()) << entry.dump();
        // An argument that is not a string has already failed the check above. It is dumped
        // instead of read as a string, so the test goes on and shows the value.
        got.emplace_back (entry[0].get<std::string>(), entry[1].is_string() ? entry[1].get<std::string>() : entry[1].dump());
    }
    return got;
}

ScriptPayload payloadOf (const std::string& json)
{
    return ScriptPayload::fromState (StateObject::parseJSON (json));
}

// Serialises a copy of the whole state, in the form in which the tests compare it with what the
// script received.
std::string stateText (CorvanePluginProcessor& processor)
{
    return StateObject::serialize (processor.copyStateDocument());
}

// One operation that sends, and where its call goes.
struct Route
{
    // The name of the operation for failure messages, not an identifier used in a call.
    const char* operation;
    std::function<void (CorvanePluginProcessor&)> send;
    // The name exactly as dispatch gets it, which for the parameter delta includes a trailing
    // blank.
    const char* function; // nullptr: nothing is sent
    bool toScript;
};

const std::vector<Route>& receiveTable()
{
    // Built once and used by two tests. The operations change the processor they are given, so a
    // test that looks at single calls needs a new processor for each route.
    static const std::vector<Route> routes {
        { "dispatchPluginInfo (true)", [] (auto& p) { p.dispatchPluginInfo (true); }, "__receivePluginInfo__", true },
        { "dispatchPluginInfo (false)", [] (auto& p) { p.dispatchPluginInfo (false); }, "__receivePluginInfo__", false },
        { "dispatchStateChange (true)", [] (auto& p) { p.dispatchStateChange (true); }, "__receiveStateChange__", true },
        { "dispatchStateChange (false)", [] (auto& p) { p.dispatchStateChange (false); }, "__receiveStateChangeWithoutFadeIn__", true },
        { "dispatchStateToWebview", [] (auto& p) { p.dispatchStateToWebview(); }, "__receiveStateChange__", false },
        { "applyStateUpdate", [] (auto& p) { p.applyStateUpdate (R"({"tab":"fx"})"); }, "__receiveStateChangeWithoutFadeIn__", true },
        { "applyStateUpdateDeltaOnly", [] (auto& p) { p.applyStateUpdateDeltaOnly (R"({"tab":"fx"})"); }, "__receiveStateDelta__", true },
        { "updateAndDispatchStateChange", [] (auto& p) { p.updateAndDispatchStateChange ("tab", StateObject ("fx")); },
          "__receiveStateDelta__", true },
        { "host parameter change", [] (auto& p) {
             // The change is sent by an asynchronous update. Handling it at once spares the test a
             // message loop and has the call recorded before send returns.
             p.getParameters()[0]->setValueNotifyingHost (0.3f);
             p.handleUpdateNowIfNeeded();
         },
          "__receiveParameterStateDelta__ ", true },
        { "dispatchSettings", [] (auto& p) { p.dispatchSettings(); }, "__receiveSettings__", false },
        { "dispatchPresetLibrary", [] (auto& p) { p.dispatchPresetLibrary(); }, "__receivePresetLibrary__", false },
        { "dispatchIRLibrary", [] (auto& p) { p.dispatchIRLibrary(); }, "__receiveIRLibrary__", false },
        { "dispatchLFOLibrary", [] (auto& p) { p.dispatchLFOLibrary(); }, "__receiveLFOLibrary__", false },
        { "dispatchNodePresetLibrary", [] (auto& p) { p.dispatchNodePresetLibrary(); }, "__receiveNodePresetLibrary__", false },
        { "dispatchFileStore without an editor", [] (auto& p) { p.dispatchFileStore(); }, nullptr, false },
        { "dispatchAsArrayElement to the page", [] (auto& p) { p.dispatchAsArrayElement ("__receiveIRLibrary__", StateObject (1.0), false); },
          "__receiveIRLibrary__", false },
        { "dispatchAsArrayElement to both", [] (auto& p) { p.dispatchAsArrayElement ("__receiveIRLibrary__", StateObject (1.0), true); },
          "__receiveIRLibrary__", true },
        { "dispatchBPM", [] (auto& p) {
             // The tempo is set directly, so no audio block and no play head are needed.
             p.currentBPM = 128.0;
             p.dispatchBPM();
         },
          "__receiveBPM__", false },
        { "dispatchVersion", [] (auto& p) {
             p.latestVersion = "9.9.9";
             p.dispatchVersion();
         },
          "__receiveVersionUpdate__", false },
    };
    return routes;
}

// Each of the four libraries is an object, because one of any other type would not be sent and its
// route would fail.
const char* const libraries = R"({"Presets":{"User":{}},"Impulse Responses":{"Room":{"path":"r"}},"LFOs":{"Sine":{}},"Node Presets":{"Filter":{}}})";

class Dispatch : public ::testing::Test
{
protected:
    // No processor is made here, because some tests replace the script first. The script is on
    // disk before any test prepares a processor.
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
        writeScript (recordingScript);
    }

    void writeScript (const std::string& text)
    {
        // Overwrites the script as a whole. A processor that is already running keeps its context;
        // the new text counts from the next prepareToPlay.
        ASSERT_TRUE (folders.resourcesFolder.getChildFile ("dsp-entry.js").replaceWithData (text.data(), text.size()));
    }

    // Initialised, with the content libraries in place and what the initialisation sent taken away.
    template <typename Processor>
    std::unique_ptr<Processor> initialisedProcessor()
    {
        // The processor type is a parameter so that the same start serves the real processor and
        // the one that records its outgoing calls.
        auto processor = std::make_unique<Processor>();
        processor->fileStore = StateObject::parseJSON (libraries);
        processor->prepareToPlay (48000.0, 64);
        EXPECT_TRUE (processor->initialised.load());
        // The initialisation sends calls of its own. Taking them away here lets the tests expect
        // exactly what their operation sent.
        takeReceived (*processor);
        return processor;
    }

    TemporaryPluginFolders folders;
};
} // namespace

TEST_F (Dispatch, NothingReachesTheScriptBeforeTheFirstInitialisation)
{
    {
        // Never prepared: there is no context to reach.
        CorvanePluginProcessor processor;
        // The operations still change the state of this processor; only the sending has to be
        // skipped while there is no context.
        for (auto& route : receiveTable())
            EXPECT_NO_THROW (route.send (processor)) << route.operation;
        EXPECT_EQ (processor.jsContext, nullptr);
    }

    // A first initialisation that failed leaves a context with the receive functions defined.
    writeScript (recordingScript + "throw new Error('dsp failed');\n");
    // The script throws as its last step, after the recorder is in place. Anything sent in spite
    // of the failure would therefore be recorded and seen below.
    CorvanePluginProcessor processor;
    processor.fileStore = StateObject::parseJSON (libraries);
    processor.prepareToPlay (48000.0, 64);
    ASSERT_FALSE (processor.initialised.load());
    ASSERT_NE (processor.jsContext, nullptr);

    for (auto& route : receiveTable())
        route.send (processor);
    // A direct call as well, so that the rule is shown to hold in dispatch itself and not only in
    // the operations built on it.
    processor.dispatch ("__receiveStateDelta__", payloadOf (R"({"a":1})"), true);
    EXPECT_EQ (takeReceived (processor), Received {});

    // Nothing was kept for later: the initialisation that completes sends only its own two calls.
    writeScript (recordingScript);
    // The same processor is prepared again and now reads the script that does not throw.
    processor.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor.initialised.load());
    auto got = takeReceived (processor);
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].first, "__receivePluginInfo__");
    // The state text is taken now, since the routes above have changed the state, for example
    // "tab" to "fx". Those changes are not lost; they arrive as part of the whole state and not as
    // calls kept back.
    EXPECT_EQ (got[1], (std::pair<std::string, std::string> ("__receiveStateChangeWithoutFadeIn__", stateText (processor))));
}

TEST_F (Dispatch, EachOperationReachesTheScriptAsTheReceiveTableSays)
{
    for (auto& route : receiveTable())
    {
        SCOPED_TRACE (route.operation);

        // What the processor sends, and whether to the script too.
        auto recording = initialisedProcessor<RecordingProcessor>();
        // Drops what the initialisation sent, which this processor has recorded too.
        recording->calls.clear();
        route.send (*recording);
        if (route.function == nullptr)
        {
            EXPECT_TRUE (recording->calls.empty());
        }
        else
        {
            ASSERT_EQ (recording->calls.size(), 1u);
            EXPECT_EQ (recording->calls[0].name, route.function);
            EXPECT_EQ (recording->calls[0].toScript, route.toScript);
        }

        // What reaches the script of a real processor. Without an editor, page-only calls reach nobody.
        auto processor = initialisedProcessor<CorvanePluginProcessor>();
        // The same operation on an equally prepared processor, so the text its script gets can be
        // compared with the recorded payload.
        route.send (*processor);
        const auto got = takeReceived (*processor);
        if (route.function != nullptr && route.toScript)
        {
            ASSERT_EQ (got.size(), 1u);
            std::string name = route.function;
            // The table holds the name as it is sent, with its blank, while the script's function
            // is defined without it.
            if (name.back() == ' ')
                name.pop_back(); // the global is the name without its trailing blank
            EXPECT_EQ (got[0].first, name);
            // The recorded payload is a JSON string literal with JSON text inside. One parse
            // removes the outer quoting and leaves the text that the receive function gets as its
            // argument.
            EXPECT_EQ (got[0].second, Json::parse (recording->calls[0].payload).get<std::string>());
        }
        else
        {
            EXPECT_EQ (got, Received {});
        }
    }
}

TEST_F (Dispatch, WhatTheScriptGetsIsTheJsonTextOfThePayload)
{
    auto processor = initialisedProcessor<CorvanePluginProcessor>();

    // The texts hold what could be damaged on the way into a script: placeholders, quotes, line
    // ends and bracket sequences. In the case with U+2028 and U+2029 the literal is split before
    // the b, which would otherwise be read as one more hex digit of the escape.
    const struct
    {
        const char* name;
        const char* json;
    } payloads[] = {
        { "dollar and percent", R"({"a":"$1 and %2","$":"%","%$":"$%$%"})" },
        { "quotes and backslashes", R"({"q":"say \"hi\" \\ and \\\" more","'":"'single'"})" },
        { "line breaks and controls", R"({"n":"one\ntwo\r\nthree\ttab\u0001\u001f\b\f"})" },
        { "non-ASCII", "{\"u\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\",\"\xC3\xBC\":1}" },
        { "JavaScript line terminators", "{\"ls\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\"}" },
        { "text that would end the call", R"({"x":"\")); globalThis.hacked = 1; ((\"","y":"*/ // </script> ${hacked} `"})" },
        { "array", R"([1,"two",[3],{"four":null}])" },
        { "number", "12.5" },
        { "string", R"("just text")" },
    };

    for (auto& p : payloads)
    {
        SCOPED_TRACE (p.name);
        const auto value = StateObject::parseJSON (p.json);
        processor->dispatch ("__receiveStateDelta__", ScriptPayload::fromState (value), true);
        const auto got = takeReceived (*processor);
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0].first, "__receiveStateDelta__");
        // The text has to match character for character, and the next check compares its meaning
        // with the original JSON, so a change made by the serialiser itself would also be noticed.
        EXPECT_EQ (got[0].second, StateObject::serialize (value));
        EXPECT_EQ (Json::parse (got[0].second), Json::parse (p.json));
        // One of the payloads contains an assignment to this global. It stays undefined only if
        // the payload arrives as a string and is never run as code.
        EXPECT_EQ (processor->jsContext->evaluate ("typeof globalThis.hacked").getString(), "undefined");
    }
}

TEST_F (Dispatch, TheScriptIsCalledThroughTheAsynchronousWrapper)
{
    auto processor = initialisedProcessor<CorvanePluginProcessor>();

    // The receive function is called from line 7 of the evaluated text, inside the async arrow
    // function that line 13 invokes; a result with a "then" is awaited before dispatch returns.
    processor->jsContext->evaluate (R"(
        globalThis.__receiveStateDelta__ = function (text) {
            received.push(['stack', String(new Error().stack), 1]);
            return { then (resolve) { received.push(['then', text, 1]); resolve(); } };
        };)");
    processor->dispatch ("__receiveStateDelta__", payloadOf (R"({"a":1})"), true);
    const auto got = takeReceived (*processor);
    // The first entry comes from the call and the second from the then function, which runs only
    // when the result is awaited. Both are there right after dispatch, with no further step by the
    // test.
    ASSERT_EQ (got.size(), 2u);
    // Only the end of the stack is compared, since the frames before it belong to the test's own
    // receive function. The numbers depend on the layout of the wrapper text, so a line added
    // there changes them.
    const std::string callers = "    at <anonymous> (<script>:7)\n    at <eval> (<script>:13)\n";
    // A shorter stack would make the subtraction below wrap around and substr throw.
    ASSERT_GE (got[0].second.size(), callers.size());
    EXPECT_EQ (got[0].second.substr (got[0].second.size() - callers.size()), callers) << got[0].second;
    EXPECT_EQ (got[1], (std::pair<std::string, std::string> ("then", R"({"a":1})")));
}

TEST_F (Dispatch, TheParameterDeltaNameEndsInABlankAndCallsTheFunctionWithout)
{
    auto processor = initialisedProcessor<CorvanePluginProcessor>();
    // A decoy under the name with the blank. If the name were used untrimmed, this function would
    // be called and the entry "with blank" would appear.
    processor->jsContext->evaluate ("globalThis['__receiveParameterStateDelta__ '] = () => received.push(['with blank', '', 1]);");
    processor->dispatch ("__receiveParameterStateDelta__ ", payloadOf (R"({"gain":3})"), true);
    EXPECT_EQ (takeReceived (*processor), (Received { { "__receiveParameterStateDelta__", R"({"gain":3})" } }));
}

TEST_F (Dispatch, AReceiveFunctionThatFailsOrIsMissingChangesNothingAndRaisesNothing)
{
    // The expected entries show how far each function got. Those that record before throwing leave
    // one entry; the missing one, the number and the endless recursion leave none. The rejecting
    // one records only after an await, so its entry proves that pending jobs are run before
    // dispatch returns.
    const struct
    {
        const char* name;
        const char* definition; // of __receiveStateDelta__
        Received expected;
    } cases[] = {
        { "missing", "delete globalThis.__receiveStateDelta__", {} },
        { "not a function", "globalThis.__receiveStateDelta__ = 5", {} },
        { "throws", "globalThis.__receiveStateDelta__ = (t) => { received.push(['sync', t, 1]); throw new Error('page error'); }",
          { { "sync", "{}" } } },
        { "throws a number", "globalThis.__receiveStateDelta__ = (t) => { received.push(['sync', t, 1]); throw 7; }", { { "sync", "{}" } } },
        { "rejects", "globalThis.__receiveStateDelta__ = async (t) => { await null; received.push(['async', t, 1]); throw new Error('x'); }",
          { { "async", "{}" } } },
        { "a then that throws", "globalThis.__receiveStateDelta__ = (t) => ({ then () { throw new Error('then'); } })", {} },
        { "stack overflow", "globalThis.__receiveStateDelta__ = function f (t) { return f (t) + 1; }", {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = initialisedProcessor<CorvanePluginProcessor>();
        processor->jsContext->evaluate (c.definition);
        // Taken after the definition and before the call, to show that the failure leaves the
        // state as it was.
        const auto state = stateText (*processor);

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW (processor->dispatch ("__receiveStateDelta__", payloadOf ("{}"), true));
        // The failure must also stay off the console. Both captures are ended here, before
        // anything else in the loop can print.
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ (::testing::internal::GetCapturedStdout(), "");

        EXPECT_EQ (takeReceived (*processor), c.expected);
        EXPECT_EQ (stateText (*processor), state);

        // The context goes on working.
        processor->dispatchStateChange (true);
        // This goes to a receive function that the case has not replaced, so an entry proves that
        // the context survived the failure, even after a stack overflow.
        EXPECT_EQ (takeReceived (*processor), (Received { { "__receiveStateChange__", state } }));
    }
}

TEST_F (Dispatch, NamesThatAreNoReceiveFunctionNamesAreNotEvaluated)
{
    auto processor = initialisedProcessor<CorvanePluginProcessor>();
    // The first name starts like a real one but carries a statement behind it, so a check of the
    // prefix alone would let it through. The others do not have the full form of a receive
    // function name.
    for (const char* name : { "__receiveStateDelta__; globalThis.hacked = 1; //", "hacked", "__receive__", "" })
    {
        SCOPED_TRACE (name);
        EXPECT_NO_THROW (processor->dispatch (name, payloadOf ("{}"), true));
        EXPECT_EQ (takeReceived (*processor), Received {});
    }
    // One check after the loop is enough, since all the names go to the same context and the
    // global would stay set.
    EXPECT_EQ (processor->jsContext->evaluate ("typeof globalThis.hacked").getString(), "undefined");
}

TEST_F (Dispatch, ApplyStateUpdateMergesObjectsOnly)
{
    // Valid JSON that is no object is ignored and sends nothing. Text that cannot be parsed
    // changes nothing either, but the unchanged state is still sent. An empty change function
    // therefore means that the state stays as it was.
    const struct
    {
        const char* text;
        bool sends;
        std::function<void (Json&)> change;
    } cases[] = {
        { "[1,2]", false, {} },
        { "42", false, {} },
        { R"("text")", false, {} },
        { "null", false, {} },
        { "true", false, {} },
        { "not json", true, {} },
        { "", true, {} },
        { R"({"tab":)", true, {} },
        // untouched members stay first; the patched ones follow in the patch's order
        { R"({"tab":"fx","lfo1":{"depth":2},"mixLock":null,"added":[1]})", true, [] (Json& s) {
             // Copied before the member is erased, because the merge keeps what the patch does not
             // name: "depth" is added beside the members "lfo1" already has.
             auto lfo = s["lfo1"];
             lfo["depth"] = 2;
             // An ordered_json compares its members in order. Erasing and adding again moves "tab"
             // and "lfo1" to the end, where the merge puts them, while "mixLock" is not added
             // again because null in the patch removes it.
             for (const char* key : { "tab", "lfo1", "mixLock" })
                 s.erase (key);
             s["tab"] = "fx";
             s["lfo1"] = lfo;
             s["added"] = Json::array ({ 1 });
         } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto processor = initialisedProcessor<CorvanePluginProcessor>();
        auto expected = Json::parse (stateText (*processor));
        if (c.change)
            c.change (expected);

        processor->applyStateUpdate (c.text);
        const auto state = stateText (*processor);
        EXPECT_EQ (Json::parse (state), expected);
        // What goes out is the whole state after the merge, not the patch.
        EXPECT_EQ (takeReceived (*processor), (c.sends ? Received { { "__receiveStateChangeWithoutFadeIn__", state } } : Received {}));
    }
}

TEST_F (Dispatch, ApplyStateUpdateDeltaOnlySendsTheDeltaItMerged)
{
    // A null removes the member from the state but is still sent as null, so that the receiver can
    // remove it too. In the second case the state ends with only "depth" in "lfo1", while the text
    // sent keeps "rate":null. Text that cannot be parsed goes out as an empty object.
    const struct
    {
        const char* text;
        const char* sent; // nullptr: nothing is sent
        std::function<void (Json&)> change;
    } cases[] = {
        { R"({"tab":null})", R"({"tab":null})", [] (Json& s) { s.erase ("tab"); } },
        { R"({"lfo1":{"rate":null,"depth":2},"gain":3})", R"({"lfo1":{"rate":null,"depth":2},"gain":3})", [] (Json& s) {
             // Both members are erased first, so that adding them again gives the order in which
             // the merge leaves them.
             s.erase ("lfo1");
             s.erase ("gain");
             s["lfo1"] = { { "depth", 2 } };
             s["gain"] = 3;
         } },
        { "not json", "{}", {} },
        { "[1,2]", nullptr, {} },
        { "5", nullptr, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto processor = initialisedProcessor<CorvanePluginProcessor>();
        auto expected = Json::parse (stateText (*processor));
        if (c.change)
            c.change (expected);
        // The second case sets "gain" to 3 in the state, and "gain" is also the id of the
        // manifest's parameter. The value is taken before the call to show that the two stay
        // separate.
        const auto parameterBefore = processor->getParameters()[0]->getValue();

        processor->applyStateUpdateDeltaOnly (std::string (c.text));
        EXPECT_EQ (Json::parse (stateText (*processor)), expected);
        EXPECT_EQ (takeReceived (*processor), (c.sent != nullptr ? Received { { "__receiveStateDelta__", c.sent } } : Received {}));
        EXPECT_EQ (processor->getParameters()[0]->getValue(), parameterBefore); // host parameters are not touched
    }
}

TEST_F (Dispatch, UpdateAndDispatchStateChangeReplacesTheMemberWhole)
{
    // Here the value replaces the member and is not merged into it. A null is stored as null,
    // where a delta would remove the member.
    const struct
    {
        const char* key;
        const char* value;
    } cases[] = {
        { "lfo1", R"({"shape":"sine"})" }, // the old "rate" is gone
        { "nodes", "[]" },
        { "tab", "null" },
        { "added", R"({"x":[1,2]})" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        auto processor = initialisedProcessor<CorvanePluginProcessor>();
        auto expected = Json::parse (stateText (*processor));
        // Assigning to an existing key keeps its place and a new key goes to the end, which is the
        // order the state must have as well.
        expected[c.key] = Json::parse (c.value);

        auto value = StateObject::parseJSON (c.value);
        processor->updateAndDispatchStateChange (c.key, value);
        EXPECT_EQ (Json::parse (stateText (*processor)), expected);
        // The delta holds just the one member, so the first case sends {"lfo1":{"shape":"sine"}}.
        // The texts in the table have no spaces, because they are compared as they stand.
        EXPECT_EQ (takeReceived (*processor), (Received { { "__receiveStateDelta__", std::string ("{\"") + c.key + "\":" + c.value + "}" } }));

        // The state holds a copy: changing the value afterwards changes nothing there.
        if (value.isObject())
        {
            // Only objects can take another member, so this runs for "lfo1" and "added". If the
            // state shared the value, "later" would appear in it.
            value.insert_or_assign ("later", StateObject (1.0));
            EXPECT_EQ (Json::parse (stateText (*processor)), expected);
        }
    }
}

TEST_F (Dispatch, AnArrayElementGoesOutAsAnArrayOfOne)
{
    auto processor = initialisedProcessor<CorvanePluginProcessor>();
    const auto entry = StateObject::parseJSON (R"({"name":"Room","path":"Impulse Responses/User/Room.impulse","visual":{"hue":3}})");
    processor->dispatchAsArrayElement ("__receiveIRLibrary__", entry, true);
    const auto got = takeReceived (*processor);
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].first, "__receiveIRLibrary__");
    const auto sent = Json::parse (got[0].second);
    // The type and the size are asserted before the element is read, so a bare object sent by
    // mistake ends the test here.
    ASSERT_TRUE (sent.is_array());
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0], Json::parse (StateObject::serialize (entry)));

    // The library itself goes out as an object.
    auto recording = initialisedProcessor<RecordingProcessor>();
    recording->calls.clear();
    recording->dispatchIRLibrary();
    ASSERT_EQ (recording->calls.size(), 1u);
    // Parsed twice: the first parse takes the text out of the string literal, the second reads the
    // library from that text.
    EXPECT_TRUE (Json::parse (Json::parse (recording->calls[0].payload).get<std::string>()).is_object());
}

TEST_F (Dispatch, LibrariesThatAreNoObjectsAreNotSent)
{
    auto recording = initialisedProcessor<RecordingProcessor>();
    // An array, a string and a null stand in for three libraries, and the fourth is missing
    // altogether. The store is replaced after the initialisation, which ran with valid ones.
    recording->fileStore = StateObject::parseJSON (R"({"Presets":[1],"Impulse Responses":"x","LFOs":null})");
    // The calls made by the initialisation have to go first, or the list could not be empty at the
    // end.
    recording->calls.clear();
    recording->dispatchPresetLibrary();
    recording->dispatchIRLibrary();
    recording->dispatchLFOLibrary();
    recording->dispatchNodePresetLibrary(); // missing
    EXPECT_TRUE (recording->calls.empty());
}
