// Host parameters built from the manifest, their value texts, and the flow of values between
// host parameters, readouts and the state document.
#include "ProcessorTestSupport.h"
#include "support/MessageLoop.h"

#include <thread>

#include "support/AllocationCounter.h"

using namespace vorn::test;

namespace
{
// The processor reads the manifest while it is being constructed, so a test first hands the text
// to construct() and only then uses the helpers below.
class HostParameters : public ::testing::Test
{
protected:
    void SetUp() override { initialiseJuceOnce(); }

    // Constructs a processor over the manifest and returns what it logged (to standard error).
    std::string construct (const std::string& manifest)
    {
        // An empty text writes no file, which is how a test gets a processor without a manifest. A
        // file from an earlier call stays in place.
        if (! manifest.empty())
            folders.writeManifest (manifest);
        ::testing::internal::CaptureStderr();
        // On a second call in the same test the new processor is built before the old one is
        // destroyed, so both exist for a moment.
        processor = std::make_unique<RecordingProcessor>();
        return ::testing::internal::GetCapturedStderr();
    }

    // The index must name an existing parameter of the float type, because the result of the cast
    // is dereferenced at once.
    juce::AudioParameterFloat& parameter (int index)
    {
        return *dynamic_cast<juce::AudioParameterFloat*> (processor->getParameters()[index]);
    }

    // Returns a snapshot, so it has to be called again after each change.
    ParameterReadout readout (int index) { return processor->parameterReadouts[(size_t) index].load(); }

    // Reads the state document, not the host parameter; the two can differ until an update has
    // run. The key must exist.
    double stateNumber (const std::string& key) { return processor->copyStateDocument().at (key).getNumber(); }

    // Declared before the processor, so it is destroyed after it and the folders outlast the
    // processor that uses them.
    TemporaryPluginFolders folders;
    std::unique_ptr<RecordingProcessor> processor;
};

// "sync" starts at 0, so "time" and "rate" begin with their off descriptions. The descriptions
// have ranges of their own, and a host position is read on the selected one: "time" at 5 of 0 to
// 10 is position 0.5, which is 50 on "offInfo" and 0.5 on "onInfo".
const std::string toggledManifest = manifestJson (
    { parameterJson ("sync", 0, 1, 1, 1, 0),
      parameterJson ("time", 0, 10, 0, 1, 5, ",\"suffix\":\"own\",\"toggleId\":\"sync\",\"toggleOn\":\"onInfo\",\"toggleOff\":\"offInfo\""),
      parameterJson ("rate", 0, 1, 0, 1, 0.5, ",\"suffix\":\"Hz\",\"toggleId\":\"sync\",\"toggleOn\":\"divisions\",\"toggleOff\":\"plain\"") },
    R"([{"paramId":"offInfo","min":0,"max":100,"step":0,"skew":1,"suffix":"ms"},
        {"paramId":"onInfo","min":0,"max":1,"step":0,"skew":1},
        {"paramId":"plain","min":0,"max":20,"step":0,"skew":1},
        {"paramId":"divisions","min":0,"max":2,"step":1,"skew":1,"strRepr":["1/4","1/2","1/1"],"suffix":"bar"}])");
} // namespace

//==============================================================================
TEST_F (HostParameters, OneHostParameterPerManifestEntryInOrder)
{
    construct (manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0.25), parameterJson ("b", -10, 10, 1, 1, 5, ",\"version\":2.9"),
                               parameterJson ("c", 0, 1, 0, 1, 5) }));

    ASSERT_EQ (processor->getParameters().size(), 3);
    const char* ids[] = { "a", "b", "c" };
    const float defaults[] = { 0.25f, 5.0f, 5.0f }; // "c": a default outside the range is kept as it is
    // The version hint is the whole part of the manifest's number, so 2.9 gives 2; an entry
    // without a version gets 1.
    const int versions[] = { 1, 2, 1 };
    // One index serves the host parameters, the readouts, the ranges and the lookup by id, so all
    // of them must keep the manifest's order.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (parameter (i).getParameterID(), ids[i]);
        EXPECT_EQ (parameter (i).getName (100), ids[i]);
        EXPECT_EQ (parameter (i).getVersionHint(), versions[i]);
        EXPECT_EQ (processor->parameterIndexById.at (ids[i]), i);
        EXPECT_EQ (parameter (i).get(), defaults[i]);
        EXPECT_EQ (readout (i).value, defaults[i]);
        // Taking over a default is not a change, so construction leaves nothing marked for
        // sending.
        EXPECT_FALSE (readout (i).isChanged());
        EXPECT_EQ (stateNumber (ids[i]), (double) defaults[i]);
        EXPECT_TRUE (parameter (i).isAutomatable());
    }
    EXPECT_EQ (parameter (1).getNormalisableRange().interval, 1.0f);
    EXPECT_EQ (processor->parameterRanges[1].start, -10.0f);
    EXPECT_TRUE (processor->manifest.isObject());
}

TEST_F (HostParameters, NumbersOfTheWrongTypeReadAsZero)
{
    // The text "7" is not converted: the range starts at 0, not at 7. The string given as strRepr
    // is likewise ignored and the value is printed as a number.
    construct (manifestJson ({ R"({"paramId":"p","name":"P","min":"7","max":1,"step":0,"skew":1,"defaultValue":0.5,"strRepr":"x"})" }));
    ASSERT_EQ (processor->getParameters().size(), 1);
    EXPECT_EQ (parameter (0).getNormalisableRange().start, 0.0f);
    EXPECT_EQ (processor->getParameters()[0]->getText (parameter (0).convertTo0to1 (0.5f), 0), "0.50") << "a string strRepr is no list";
}

TEST_F (HostParameters, ManifestErrorsStopTheReadingWithOneLine)
{
    struct Case
    {
        const char* name;
        std::string manifest;
        const char* expectedLine;
        // Host parameters registered before the error stay, while readouts and ranges have a slot
        // for each entry of the list. In the last case "b" fails, so only "a" is registered, yet
        // there are four slots.
        int parameters, slots;
    };
    // A missing file and broken JSON give the same line, because both leave an empty manifest
    // object in which the first key looked up is not found.
    const Case cases[] = {
        { "no manifest", "", "Error loading state from manifest: Key not found: parameters\n", 0, 0 },
        { "not JSON", "{\"parameters\": [", "Error loading state from manifest: Key not found: parameters\n", 0, 0 },
        { "no parameterInfos", R"({"parameters":[]})", "Error loading state from manifest: Key not found: parameterInfos\n", 0, 0 },
        { "second of four without skew",
          manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0), R"({"paramId":"b","name":"B","min":0,"max":1,"step":0,"defaultValue":0})",
                          parameterJson ("c", 0, 1, 0, 1, 0), parameterJson ("d", 0, 1, 0, 1, 0) }),
          "Error loading state from manifest: Key not found: skew\n", 1, 4 },
    };

    for (const auto& c : cases)
    {
        // construct() writes nothing for an empty text, so a file left by an earlier case would be
        // read again. Deleting it keeps the cases independent of their order.
        folders.manifestFile().deleteFile();
        const auto printed = construct (c.manifest);
        // Looks for the line within the output, so other lines on standard error do not matter.
        EXPECT_NE (printed.find (c.expectedLine), std::string::npos) << c.name << ": " << printed;
        EXPECT_EQ (processor->getParameters().size(), c.parameters) << c.name;
        EXPECT_EQ (processor->parameterReadouts.size(), (size_t) c.slots) << c.name;
        EXPECT_EQ (processor->parameterRanges.size(), (size_t) c.slots) << c.name;
        EXPECT_TRUE (processor->manifest.isObject()) << c.name;
        if (c.slots == 4)
        {
            // Slots behind the failing entry hold plain defaults, a value of 0 and a range ending
            // at 1.
            EXPECT_EQ (readout (3).value, 0.0f);
            EXPECT_EQ (processor->parameterRanges[3].end, 1.0f);
            // An id in the lookup must have a host parameter behind it, and "b" failed before it
            // got one.
            EXPECT_FALSE (processor->parameterIndexById.contains ("b"));
        }
    }
}

//==============================================================================
TEST_F (HostParameters, NumericAndListTexts)
{
    // The manifest has no parameters because the list, suffix and range are passed to the function
    // directly.
    construct (manifestJson ({}));
    using Range = juce::NormalisableRange<float>;

    struct Case
    {
        const char* name;
        std::vector<std::string> list;
        std::string suffix;
        Range range;
        float value;
        int maximumLength;
        const char* expected;
    };
    // The length limit cuts the finished text: 12.345 becomes "12.35 ms", and four characters of
    // that are "12.3". List values are rounded to an index and limited to the list: 1.4 gives
    // index 1, "Mid", and 4 with only two texts gives the last one, "B".
    const Case cases[] = {
        { "two decimals, rounded", {}, "ms", Range (0, 1000, 0, 1), 12.345f, 0, "12.35 ms" },
        { "no space without a suffix", {}, "", Range (0, 1000, 0, 1), 12.345f, 0, "12.35" },
        { "snapped to the interval", {}, "dB", Range (0, 1, 0.25f, 1), 0.3f, 0, "0.25 dB" },
        { "negative", {}, "dB", Range (-24, 24, 0, 1), -3.5f, 0, "-3.50 dB" },
        { "cut to four characters", {}, "ms", Range (0, 1000, 0, 1), 12.345f, 4, "12.3" },
        { "negative limit", {}, "ms", Range (0, 1000, 0, 1), 12.345f, -1, "" },
        { "list, rounded to the second text", { "Low", "Mid", "High" }, "", Range (0, 2, 1, 1), 1.4f, 0, "Mid" },
        { "list, at the end", { "Low", "Mid", "High" }, "", Range (0, 2, 1, 1), 2.0f, 0, "High" },
        { "list, above the range", { "Low", "Mid", "High" }, "", Range (0, 2, 1, 1), 7.0f, 0, "High" },
        { "list, below the range", { "Low", "Mid", "High" }, "x", Range (0, 2, 1, 1), -3.0f, 0, "Low x" },
        { "list shorter than the range", { "A", "B" }, "", Range (0, 5, 1, 1), 4.0f, 0, "B" },
    };

    for (const auto& c : cases)
    {
        std::vector<StateObject> list;
        for (const auto& text : c.list)
            list.emplace_back (text);
        // The trailing arguments stay empty, so the text depends on the list, suffix and range
        // alone.
        auto toText = processor->genStringFromValue (list, c.suffix, c.range, {}, {}, {}, {}, {}, {});
        EXPECT_EQ (toText (c.value, c.maximumLength), juce::String (c.expected)) << c.name;
    }

    auto longText = processor->genStringFromValue ({ StateObject (std::string (200, 'x')) }, "", Range (0, 1, 1, 1), {}, {}, {}, {}, {}, {});
    EXPECT_EQ (longText (0.0f, 0).length(), 128) << "a maximum length of 0 means 128";
}

TEST_F (HostParameters, TextsAreReadBack)
{
    construct (manifestJson ({}));
    using Range = juce::NormalisableRange<float>;

    struct Case
    {
        const char* name;
        std::vector<std::string> list;
        std::string suffix;
        Range range;
        const char* text;
        float expected;
    };
    // List texts must match in case, whereas the suffix may differ in case. What matches no list
    // text is read as a number, and text without a number counts as 0: "mid" gives 0, and "loud"
    // gives 0, which the range lifts to 20. With steps of 10 from 20, 444.4 lies 42.44 steps up
    // and snaps to step 42, which is 440.
    const Case cases[] = {
        { "number and suffix", {}, "Hz", Range (20, 20000, 1, 1), "440 Hz", 440.0f },
        { "suffix in another case", {}, "Hz", Range (20, 20000, 1, 1), "440 HZ", 440.0f },
        { "suffix without the space", {}, "Hz", Range (20, 20000, 1, 1), "440Hz", 440.0f },
        { "snapped", {}, "Hz", Range (20, 20000, 10, 1), "444.4 Hz", 440.0f },
        { "no number: 0, snapped into the range", {}, "Hz", Range (20, 20000, 1, 1), "loud", 20.0f },
        { "without a suffix the number ends at the first space", {}, "", Range (0, 100, 0, 1), "12.5 and more", 12.5f },
        { "list text with spaces of its own", { "12 dB/oct", "24 dB/oct" }, "", Range (0, 1, 1, 1), "24 dB/oct", 1.0f },
        { "a trailing space as older texts had", { "Off", "On" }, "", Range (0, 1, 1, 1), "On ", 1.0f },
        { "list text and suffix", { "Low", "Mid", "High" }, "dB", Range (0, 2, 1, 1), "Mid dB", 1.0f },
        { "list text in another case is read as a number", { "Low", "Mid", "High" }, "", Range (0, 2, 1, 1), "mid", 0.0f },
        { "list falls back to the number", { "Low", "Mid", "High" }, "", Range (0, 2, 1, 1), "2", 2.0f },
    };

    for (const auto& c : cases)
    {
        std::vector<StateObject> list;
        for (const auto& text : c.list)
            list.emplace_back (text);
        auto fromText = processor->genValueFromString (list, c.suffix, c.range, {}, {}, {}, {}, {}, {});
        // The function returns a value in the parameter's own units, such as 440, not a host
        // position between 0 and 1.
        EXPECT_EQ (fromText (c.text), c.expected) << c.name;
    }
}

TEST_F (HostParameters, ToggledParametersShowTheDescriptionTheToggleSelects)
{
    construct (toggledManifest);
    ASSERT_EQ (processor->getParameters().size(), 3);
    auto& time = parameter (1);
    // AudioParameterFloat makes getText() and getValueForText() private, so they are called
    // through the base class, as a host does.
    juce::AudioProcessorParameter& rate = parameter (2);
    // The default 0.5 is the middle of the parameter's range, and the middle of the off
    // description's 0 to 20 is 10.
    EXPECT_EQ (rate.getCurrentValueAsText(), "10.00 Hz") << "off description without suffix: the parameter's own";
    juce::AudioProcessorParameter& hosted = time;
    const auto normalised = time.convertTo0to1 (5.0f);

    EXPECT_EQ (hosted.getText (normalised, 0), "50.00 ms") << "off: the off description, with its suffix";
    // 25 on the off description's 0 to 100 is position 0.25, which is 2.5 on the parameter's own 0
    // to 10.
    EXPECT_EQ (hosted.getValueForText ("25 ms"), time.convertTo0to1 (2.5f));

    // Only the toggle moves here. The position of "time" stays the same, and its text changes
    // because the toggle's value is looked up on each conversion.
    processor->setParameter ("sync", 1.0f);
    EXPECT_EQ (hosted.getText (normalised, 0), "0.50") << "on: the on description has no suffix, and the parameter's own is not used";
    EXPECT_EQ (hosted.getValueForText ("0.2"), time.convertTo0to1 (2.0f));
    // Position 0.5 on the range 0 to 2 is index 1, "1/2". Read back, "1/1" is index 2, the end of
    // the range, hence position 1.
    EXPECT_EQ (rate.getCurrentValueAsText(), "1/2 bar") << "on: the on description's list and suffix";
    EXPECT_EQ (rate.getValueForText ("1/1 bar"), 1.0f);
}

TEST_F (HostParameters, IncompleteTogglesAreNotToggles)
{
    // "sync" starts at 1 so that a half-defined toggle would show if it were accepted: "a" stands
    // in the middle of its range and would read "0.50" through "on" instead of "M x".
    construct (manifestJson (
        { parameterJson ("sync", 0, 1, 1, 1, 1),
          parameterJson ("a", 0, 2, 1, 1, 1, ",\"suffix\":\"x\",\"strRepr\":[\"L\",\"M\",\"H\"],\"toggleId\":\"sync\",\"toggleOn\":\"on\""),
          parameterJson ("b", 0, 1, 0, 1, 0.5, ",\"toggleId\":\"sync\",\"toggleOn\":\"missing\",\"toggleOff\":\"missing\"") },
        R"([{"paramId":"on","min":0,"max":1,"step":0,"skew":1}])"));

    ASSERT_EQ (processor->getParameters().size(), 3);
    EXPECT_EQ (parameter (1).getCurrentValueAsText(), "M x") << "own list and suffix";
    EXPECT_EQ (parameter (2).getCurrentValueAsText(), "0.50") << "toggle naming no description";
}

//==============================================================================
TEST_F (HostParameters, ChangesReachTheReadoutAtOnce)
{
    construct (manifestJson ({ parameterJson ("p", 0, 10, 1, 1, 7) }));

    struct Case
    {
        float normalised, expectedValue;
        bool expectUpdate;
    };
    // The rows build on each other: the second expects no update only because the first has
    // already left the value at 4.
    const Case cases[] = {
        { 0.44f, 4.0f, true },   // 4.4 snaps to 4
        { 0.41f, 4.0f, false },  // 4.1 snaps to 4: unchanged
        { 1.7f, 10.0f, true },   // limited to the range
        { -0.5f, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        // Each row starts with nothing pending and nothing marked as changed but with the value
        // kept, so the flag and the pending update checked below come from this row alone.
        processor->handleUpdateNowIfNeeded();
        processor->parameterReadouts[0].store ({ readout (0).value, 0 });
        processor->parameterValueChanged (0, c.normalised);
        EXPECT_EQ (readout (0).value, c.expectedValue) << c.normalised;
        EXPECT_EQ (readout (0).isChanged(), c.expectUpdate) << c.normalised;
        // This runs on the message thread, where a real change requests the update at once. On
        // another thread it is left to the timer, as the test of audio thread changes below shows.
        EXPECT_EQ (processor->isUpdatePending(), c.expectUpdate) << c.normalised;
    }

    processor->parameterValueChanged (7, 0.5f); // no such parameter
    processor->parameterGestureChanged (0, true);
}

TEST_F (HostParameters, OneDeltaCarriesTheLastValueOfEveryChangedParameter)
{
    construct (manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0), parameterJson ("b", 0, 1, 0, 1, 0),
                               parameterJson ("c", 0, 1, 0, 1, 0) }));

    // Three changes before the update runs collapse into the last one, so 0.1 and 0.2 never reach
    // the script.
    parameter (0).setValueNotifyingHost (0.1f);
    parameter (0).setValueNotifyingHost (0.2f);
    parameter (0).setValueNotifyingHost (0.3f);
    parameter (2).setValueNotifyingHost (0.5f);
    processor->handleUpdateNowIfNeeded();

    ASSERT_EQ (processor->calls.size(), 1u);
    const auto& call = processor->calls[0];
    EXPECT_EQ (call.name, "__receiveParameterStateDelta__ ");
    EXPECT_TRUE (call.toScript);
    // The payload is JSON text quoted once more as a string, hence the escaped quotes. 0.3 is
    // stored as a float and shows its digits when widened to double, while 0.5 is exact. "b" did
    // not change and is left out.
    EXPECT_EQ (call.payload, R"("{\"a\":0.30000001192092896,\"c\":0.5}")");
    EXPECT_EQ (stateNumber ("a"), 0.30000001192092896);
    EXPECT_FALSE (readout (0).isChanged());
    EXPECT_FALSE (readout (2).isChanged());

    // Calls the handler directly, whether or not an update is pending, so the missing second call
    // is owed to the cleared change marks.
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->calls.size(), 1u) << "nothing changed since";
}

TEST_F (HostParameters, NoDeltaWhenTheStateAlreadyHoldsTheValue)
{
    construct (manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0) }));
    processor->applyStateUpdate (R"({"a": 0.75})");
    // Drops whatever the state update itself sent, so that only calls caused by setParameter() are
    // counted.
    processor->calls.clear();

    // The readout moves from 0 to 0.75 and is marked as changed, but the document already holds
    // that number, so nothing is left to send. 0.75 is exact as float and as double, which lets
    // the two compare equal.
    processor->setParameter ("a", 0.75f);
    processor->handleUpdateNowIfNeeded();
    EXPECT_TRUE (processor->calls.empty());
    EXPECT_EQ (readout (0).value, 0.75f);
}

TEST_F (HostParameters, StateToHostParameters)
{
    construct (manifestJson ({ parameterJson ("a", 0, 1, 0.1, 1, 0), parameterJson ("b", 0, 10, 0, 1, 2) }));

    struct CountingListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int changes[2] = {};
    } host;
    processor->addListener (&host);

    processor->applyStateUpdate (R"({"a": 0.33, "b": "text"})");
    processor->updatePluginParametersFromState();
    // The second call shows the difference between the two: "a" is 0.33 in the document but snaps
    // to 0.3, so it never matches and is set again, while "b" went from 2 to 0 the first time and
    // now matches.
    processor->updatePluginParametersFromState();

    EXPECT_FLOAT_EQ (parameter (0).get(), 0.3f);
    EXPECT_EQ (host.changes[0], 2) << "off the step grid: set and told on every call";
    EXPECT_EQ (parameter (1).get(), 0.0f) << "not a number counts as 0";
    EXPECT_EQ (host.changes[1], 1);
    EXPECT_FLOAT_EQ (readout (0).value, 0.3f);
    // Setting the host parameter does not write the snapped 0.3 back; the document keeps the
    // number it was given.
    EXPECT_EQ (processor->copyStateDocument().at ("a").getNumber(), 0.33);

    processor->setParameter ("b", 0.0f);
    EXPECT_EQ (host.changes[1], 2) << "setParameter tells the host even for the current value";

    // Unknown ids are ignored. No expectation follows, as it is enough that the three calls
    // return.
    processor->setParameter ("nope", 1.0f);
    processor->beginChangeGesture ("nope");
    processor->endChangeGesture ("nope");
    // The listener is local to this test while the processor lives on in the fixture, so it must
    // be taken off before it goes out of scope.
    processor->removeListener (&host);
}

TEST_F (HostParameters, AHostThatAsksForTheStateWhileBeingToldDoesNotDeadlock)
{
    construct (manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0) }));

    // Asks for the state from inside the notification, on the thread that is notifying. If the
    // processor held a lock on its state while telling the host, this call could block for good
    // and the test would hang instead of failing.
    struct StateReadingHost : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor* p, int, float) override
        {
            juce::MemoryBlock block;
            p->getStateInformation (block);
            saved = block.toString().toStdString();
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::string saved;
    } host;
    processor->addListener (&host);

    processor->applyStateUpdate (R"({"a": 0.5})");
    processor->updatePluginParametersFromState();
    // The saved text was taken during the notification, so the new value must be in the state
    // before the host hears of it.
    EXPECT_NE (host.saved.find ("\"a\":0.5"), std::string::npos) << host.saved;
    processor->removeListener (&host);
}

TEST_F (HostParameters, GesturesReachTheHost)
{
    construct (manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0) }));
    struct GestureHost : juce::AudioProcessorListener
    {
        // These two are pure virtual in the listener and need a body; the gesture callbacks have
        // empty defaults, so a listener that ignores gestures can leave them out.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
        int begins = 0, ends = 0;
    } host;
    processor->addListener (&host);
    processor->beginChangeGesture ("a");
    processor->endChangeGesture ("a");
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
    processor->removeListener (&host);
}

TEST (ParameterFlowConcurrency, AudioThreadChangesNeitherLockNorAllocate)
{
    initialiseJuceOnce();
    TemporaryPluginFolders folders;
    folders.writeManifest (manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0) }));
    RecordingProcessor processor;

    // Host automation on a thread that is not the message thread, the first change included.
    size_t allocations = 0;
    std::thread audioThread ([&]
    {
        // Created on the thread itself, after std::thread has done its own set-up, which therefore
        // stays out of the total.
        ScopedAllocationCounter counter;
        // Each step is a new value, from 1/200 up to 100/200 = 0.5, so each call takes the path of
        // a real change and not the one for an unchanged value.
        for (int i = 1; i <= 100; ++i)
            processor.parameterValueChanged (0, (float) i / 200.0f);
        allocations = counter.total();
    });
    // The join orders the thread's write to the plain counter variable before the read below.
    audioThread.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (processor.parameterReadouts[0].load().value, 0.5f);
    // Would run an update at once if one had been requested, so the empty call list shows that the
    // thread left only a mark in the readout.
    processor.handleUpdateNowIfNeeded();
    EXPECT_TRUE (processor.calls.empty()) << "nothing was posted from the audio thread";

    // The timer's next tick turns the changes into one update.
    processor.timerCallback();
    // The tick only requests the update; running it here avoids waiting for the message loop. The
    // hundred changes arrive as one value, the last.
    processor.handleUpdateNowIfNeeded();
    ASSERT_EQ (processor.calls.size(), 1u);
    EXPECT_EQ (processor.calls[0].payload, R"("{\"a\":0.5}")");
}

TEST (ParameterFlowConcurrency, WorkerThreadChangesBeforePreparationReachTheState)
{
    initialiseJuceOnce();
    TemporaryPluginFolders folders;
    folders.writeManifest (manifestJson ({ parameterJson ("a", 0, 10, 0, 1, 1), parameterJson ("b", 0, 10, 0, 1, 1) }));
    CorvanePluginProcessor processor; // never prepared, as hosts set parameters and save before that

    // A host's worker thread moves a parameter; the processor's own timer, running from
    // construction, takes the change into the state while the message loop runs.
    std::thread worker ([&] { processor.getParameters()[0]->setValueNotifyingHost (0.5f); });
    worker.join();
    // The readout has the value as soon as the setter returns, position 0.5 on 0 to 10 being 5;
    // the state document follows later.
    EXPECT_EQ (processor.parameterReadouts[0].load().value, 5.0f);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor.copyStateDocument().at ("a").getNumber() == 5.0; },
                                    std::chrono::seconds (5)));

    // A host with no message loop at all saves right after the change: the saved state has it.
    std::thread other ([&] { processor.getParameters()[1]->setValueNotifyingHost (0.25f); });
    // No message is served between this join and the save, so "b" can be in the saved text only if
    // getStateInformation() takes over outstanding changes itself. Position 0.25 on 0 to 10 is
    // 2.5.
    other.join();
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto text = saved.toString().toStdString();
    // Whole numbers are saved with a decimal, so the search is for 5.0 and not for 5.
    EXPECT_NE (text.find ("\"a\":5.0"), std::string::npos) << text;
    EXPECT_NE (text.find ("\"b\":2.5"), std::string::npos) << text;
}
