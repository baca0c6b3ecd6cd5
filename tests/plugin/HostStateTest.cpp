// The state document: reset to the manifest's defaults, host state save and restore (also the
// deferred restore of the AAX client), and the settings file.
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"

using namespace vorn::test;

namespace juce
{
// Declared by hand so that the tests can pump JUCE's message queue without a running dispatch
// loop. Name and parameter have to match JUCE's own definition, or the test does not link.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Drains the queue on the calling thread, including messages that are posted while it drains.
// Passing true makes the dispatch return false on an empty queue instead of waiting for a message.
void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Fixture around one processor and its temporary folders. SetUp builds no processor: a test first
// calls construct, or writes the manifest and creates the processor itself.
class HostState : public ::testing::Test
{
protected:
    void SetUp() override { initialiseJuceOnce(); }

    // The manifest has to be on disk before the constructor runs, since the defaults are taken
    // from it there. Returns what construction printed to stderr. On a second call in one test the
    // new processor is built before the old one is destroyed, so both exist for a moment.
    std::string construct (const std::string& manifest)
    {
        folders.writeManifest (manifest);
        ::testing::internal::CaptureStderr();
        processor = std::make_unique<RecordingProcessor>();
        return ::testing::internal::GetCapturedStderr();
    }

    std::string save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block.toString().toStdString();
    }

    std::string restore (const std::string& blob)
    {
        ::testing::internal::CaptureStderr();
        processor->setStateInformation (blob.data(), (int) blob.size());
        return ::testing::internal::GetCapturedStderr();
    }

    std::string state() { return StateObject::serialize (processor->copyStateDocument()); }

    juce::AudioParameterFloat& parameter (int index)
    {
        // The index follows the order of the manifest's parameters. The cast result is
        // dereferenced unchecked, so the index must be in range and name a float parameter.
        return *dynamic_cast<juce::AudioParameterFloat*> (processor->getParameters()[index]);
    }

    // Declared before the processor and therefore destroyed after it: the folders still exist
    // while the processor shuts down.
    TemporaryPluginFolders folders;
    std::unique_ptr<RecordingProcessor> processor;
};

// Replaces the first occurrence. If the text is missing, the expectation records what was looked
// for and std::string::replace then throws out_of_range, so a test cannot go on with an unmodified
// manifest.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    return text.replace (at, from.size(), to);
}

// Defaults are 0.25 for "a" (index 0) and 2 for "b" (index 1). The tests below move the parameters
// away from these values, so finding 0.25 or 2 again shows that a reset took place.
const std::string twoParameters = manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0.25), parameterJson ("b", 0, 10, 1, 1, 2) });
} // namespace

TEST_F (HostState, ResetWritesTheManifestDefaults)
{
    const auto printed = construct (twoParameters);
    EXPECT_EQ (printed, "");
    // Compared as one string, so the order of the members counts too: parameters, nodes,
    // modulations, macros, LFOs, additional state, plug-in name, state variables, preset path.
    EXPECT_EQ (state(), R"({"a":0.25,"b":2,"nodes":[{"type":"corvaVolt"}],"modulations":[],"macros":[],)"
                        R"("lfo1":{"rate":1},"mixLock":false,"pluginName":"Drisk","tab":"main",)"
                        R"("activePresetPath":"Node Presets/Grains/Default.nodepreset"})");
}

TEST_F (HostState, ResetKeepsForeignMembersAndAppliesNullRemovals)
{
    // Swaps the state variable "tab" for "v", which has no default value.
    construct (replaced (manifestJson ({ parameterJson ("a", 0, 1, 0, 1, 0.25) }), R"([{"paramId":"tab","defaultValue":"main"}])",
                         R"([{"paramId":"v"}])"));
    // Three kinds of member at once: one the manifest does not know, one from its additional state
    // and one parameter. The reset below has to keep the first and put "a" back from 0.9 to 0.25.
    processor->applyStateUpdate (R"({"pageMember": 1, "mixLock": true, "a": 0.9})");
    processor->loadStateFromManifest();
    const auto doc = processor->copyStateDocument();
    EXPECT_EQ (doc.at ("pageMember").getNumber(), 1.0) << "a member the page added survives a reset";
    EXPECT_EQ (doc.at ("a").getNumber(), 0.25);
    EXPECT_FALSE (doc.contains ("v")) << "a state variable without a default stays absent";

    // "additionalState" with null removes the member from the state
    construct (replaced (manifestJson ({}), R"({"mixLock":false})", R"({"pageMember":null})"));
    // The same member survived the reset above. Here the manifest names it with null, so the reset
    // has to take it out.
    processor->applyStateUpdate (R"({"pageMember": 1})");
    processor->loadStateFromManifest();
    EXPECT_FALSE (processor->copyStateDocument().contains ("pageMember"));
}

TEST_F (HostState, ManifestWithoutStateVariables)
{
    // The key "stateVariables" is left out altogether, while the sections that the reset writes
    // before it are present.
    const auto manifest = R"({"parameters":[{"paramId":"a","name":"a","min":0,"max":1,"step":0,"skew":1,"defaultValue":0.5}],)"
                          R"("parameterInfos":[],"nodes":[],"modulations":[],"macros":[],"lfos":{"l":1},"additionalState":{"s":2}})";
    const auto printed = construct (manifest);
    // The failure is printed, not thrown out of the constructor, so the processor remains usable
    // for the checks below.
    EXPECT_NE (printed.find ("Error loading state from manifest: Key not found: stateVariables\n"), std::string::npos) << printed;
    // What was written before the failing step stays: nodes, LFOs, additional state and the
    // plug-in name. The preset path comes after the state variables and is therefore missing.
    const auto doc = processor->copyStateDocument();
    EXPECT_TRUE (doc.contains ("nodes"));
    EXPECT_TRUE (doc.contains ("l"));
    EXPECT_TRUE (doc.contains ("s"));
    EXPECT_EQ (doc.at ("pluginName").getString(), "Drisk");
    EXPECT_FALSE (doc.contains ("activePresetPath"));
    EXPECT_EQ (doc.at ("a").getNumber(), 0.5) << "the host parameter wrote its own default";
}

TEST_F (HostState, SavedBlobHoldsTheWholeDocumentWithVersions)
{
    construct (twoParameters);
    // Saving appends the two version members after the document's own. They belong to the blob:
    // the state text checked after a reset does not have them.
    const auto blob = save();
    EXPECT_EQ (blob, R"({"a":0.25,"b":2,"nodes":[{"type":"corvaVolt"}],"modulations":[],"macros":[],)"
                     R"("lfo1":{"rate":1},"mixLock":false,"pluginName":"Drisk","tab":"main",)"
                     R"("activePresetPath":"Node Presets/Grains/Default.nodepreset","parameterVersion":3,"appVersion":"2.0.24"})");

    // without "parameterVersion" in the manifest the blob is saved without it
    construct (manifestJson ({}));
    // Erased from the loaded manifest, not from the file, so this also shows that saving looks the
    // version up at the time of the call.
    processor->manifest.erase ("parameterVersion");
    EXPECT_EQ (save().find ("parameterVersion"), std::string::npos);
}

TEST_F (HostState, RoundTripThroughANewInstance)
{
    construct (twoParameters);
    // The host's change reaches the document through an asynchronous update. The explicit
    // handleUpdateNowIfNeeded below runs it at once; without it the blob could still hold the
    // default 2 in place of 7.
    processor->setParameter ("b", 7.0f);
    processor->applyStateUpdate (R"({"custom": {"x": [1, 2]}})");
    processor->handleUpdateNowIfNeeded();
    const auto blob = save();

    auto second = std::make_unique<RecordingProcessor>();
    second->setStateInformation (blob.data(), (int) blob.size());
    juce::MemoryBlock again;
    second->getStateInformation (again);
    // Byte for byte the same, so the nested "custom" member, the member order and the versions all
    // survive the trip.
    EXPECT_EQ (again.toString().toStdString(), blob);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (second->getParameters()[1])->get(), 7.0f);
    // The readout must follow the restore as well, not just the host parameter and the document.
    EXPECT_EQ (second->parameterReadouts[1].load().value, 7.0f);
}

TEST_F (HostState, RestoreCases)
{
    // The expected values of "a" and "b" after the restore, whether the state change was sent to
    // the page, and whether the blob was reported as invalid JSON.
    struct Case
    {
        const char* name;
        std::string blob;
        double a, b;
        bool sent, logged;
    };
    // Before each restore "a" is 0.5 and "b" is 5, so 0.25 and 2 mean that even an unusable blob
    // resets the state. An array is valid JSON: it resets without a log line, but nothing is sent.
    // The garbage blob is built with an explicit length of 10, because its leading zero byte would
    // otherwise end the string.
    const Case cases[] = {
        { "one member", R"({"b": 9})", 0.25, 9.0, true, false },
        { "empty blob", "", 0.25, 2.0, true, false },
        { "not JSON", "{\"b\": 9", 0.25, 2.0, true, true },
        { "binary garbage", std::string ("\x00\xff\x13garbage", 10), 0.25, 2.0, true, true },
        { "JSON but not an object", "[1, 2]", 0.25, 2.0, false, false },
    };

    for (const auto& c : cases)
    {
        construct (twoParameters);
        processor->setParameter ("a", 0.5f);
        processor->setParameter ("b", 5.0f);
        // Takes the two changes into the document now, so that no pending update can write 0.5 or
        // 5 over the restored values.
        processor->handleUpdateNowIfNeeded();
        // Drops the calls made so far; calls[0] below is then the first one caused by the restore.
        processor->calls.clear();

        const auto printed = restore (c.blob);
        const auto doc = processor->copyStateDocument();
        EXPECT_EQ (doc.at ("a").getNumber(), c.a) << c.name;
        EXPECT_EQ (doc.at ("b").getNumber(), c.b) << c.name;
        EXPECT_FLOAT_EQ (parameter (0).get(), (float) c.a) << c.name << ": host parameters follow the state";
        EXPECT_EQ (parameter (1).get(), (float) c.b) << c.name;
        const bool sent = ! processor->calls.empty() && processor->calls[0].name == "__receiveStateChangeWithoutFadeIn__";
        EXPECT_EQ (sent, c.sent) << c.name;
        EXPECT_EQ (printed.find ("not valid JSON") != std::string::npos, c.logged) << c.name << ": " << printed;
    }

    construct (twoParameters);
    // A null pointer with a zero or negative size has to be accepted and leave the defaults in
    // place.
    processor->setStateInformation (nullptr, 0);
    processor->setStateInformation (nullptr, -5);
    EXPECT_EQ (processor->copyStateDocument().at ("a").getNumber(), 0.25);
}

TEST_F (HostState, RestoreKeepsMembersTheBlobLacks)
{
    construct (twoParameters);
    processor->applyStateUpdate (R"({"pageOnly": "kept"})");
    // A restore resets and then merges. Neither step clears the document, so a member unknown to
    // both the manifest and the blob stays.
    restore (R"({"a": 0.5})");
    EXPECT_EQ (processor->copyStateDocument().at ("pageOnly").getString(), "kept");
}

TEST_F (HostState, DeferredRestoreRunsOnTheMessageThreadAndNotAfterDestruction)
{
    folders.writeManifest (twoParameters);
    // AudioProcessor's constructor reads this type, so it has to be set before the processor is
    // created, which is why construct is not used here. It is set back right after, so that later
    // processors are not created as AAX ones.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
    processor = std::make_unique<RecordingProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_AAX);

    processor->setParameter ("b", 5.0f);
    // Brings 5 into the document first. The 2 found after the restore can then come from nothing
    // but the reset.
    processor->handleUpdateNowIfNeeded();
    restore (R"({"b": 9})");
    EXPECT_EQ (processor->copyStateDocument().at ("b").getNumber(), 2.0) << "reset at once, merge later";
    // Stands in for the message loop: the merge with 9 was posted and runs here.
    runPendingMessages();
    EXPECT_EQ (processor->copyStateDocument().at ("b").getNumber(), 9.0);
    EXPECT_EQ (parameter (1).get(), 9.0f);

    restore (R"({"b": 3})");
    // Destroys the processor while the merge with 3 is still queued.
    processor.reset();
    runPendingMessages(); // the posted merge finds no processor
    // There is no value left to compare; getting here without a crash is the result.
    SUCCEED();
}

//==============================================================================
TEST_F (HostState, SettingsFileLoadAndSave)
{
    construct (twoParameters);
    const auto settingsFile = folders.dataFolder.getChildFile ("Settings/Drisk_settings.txt");
    const auto path = settingsFile.getFullPathName().toStdString();
    EXPECT_TRUE (settingsFile.getParentDirectory().isDirectory());
    EXPECT_EQ (StateObject::serialize (processor->settings), "{}");

    // The cases run in sequence on one processor, and "unchanged" refers to what the case before
    // left behind. Reordering them changes the expected values.
    struct Case
    {
        const char* name;
        std::string fileContent;
        const char* expected;
    };
    // The file starts with the length of the JSON text, followed by the text itself. The first
    // object has 45 characters, hence 45. The second case announces 99 but supplies 17, so it is
    // cut short and the settings stay as they are.
    const Case cases[] = {
        { "page keys are kept", R"(45{"defaultPresetPath":"","theme":"dark","z":1})", R"({"defaultPresetPath":"","theme":"dark","z":1})" },
        { "metadata cut short: unchanged", R"(99{"theme":"light"})", R"({"defaultPresetPath":"","theme":"dark","z":1})" },
        { "valid JSON but not an object: unchanged", "5[1,2]", R"({"defaultPresetPath":"","theme":"dark","z":1})" },
        { "not JSON: emptied", "5{oops", "{}" },
    };
    for (const auto& c : cases)
    {
        settingsFile.replaceWithText (c.fileContent);
        processor->loadSettings();
        EXPECT_EQ (StateObject::serialize (processor->settings), c.expected) << c.name;
    }

    settingsFile.deleteFile();
    processor->loadSettings();
    EXPECT_EQ (StateObject::serialize (processor->settings), "{}") << "no file: unchanged";

    processor->settings.insert_or_assign ("width", StateObject (900.0));
    processor->settings.insert_or_assign ("height", StateObject (600.0));
    // Removes the whole folder, so saving has to create it again before it can write.
    settingsFile.getParentDirectory().deleteRecursively();
    processor->saveSettings();
    // The leading 30 is the length of the JSON text that follows it.
    EXPECT_EQ (settingsFile.loadFileAsString(), R"(30{"width":900.0,"height":600.0})");

    // A second instance on the same data folder picks the settings up without a call to
    // loadSettings.
    auto other = std::make_unique<RecordingProcessor>();
    EXPECT_EQ (StateObject::serialize (other->settings), R"({"width":900.0,"height":600.0})") << "read at construction";
}

TEST_F (HostState, HostChangesOlderThanARestoreDoNotOverwriteIt)
{
    construct (twoParameters);
    processor->setParameter ("b", 5.0f); // taken by the asynchronous update later

    // A restore on a host thread, with the message thread's asynchronous update coming in between
    // its merge and the host parameters following it.
    processor->loadStateFromManifest();
    processor->applyStateUpdate (R"({"b": 9})");
    // The pending change to 5 is older than the merged 9. This update must drop it; writing it
    // would undo the restore.
    processor->handleUpdateNowIfNeeded();
    // Moves the host parameter from 5 to 9. Setting it may raise a change of its own, and the
    // second update below must then find 9 and not 5.
    processor->updatePluginParametersFromState();
    processor->handleUpdateNowIfNeeded();

    EXPECT_EQ (processor->copyStateDocument().at ("b").getNumber(), 9.0);
    EXPECT_EQ (parameter (1).get(), 9.0f);
    EXPECT_EQ (save().find ("\"b\":5"), std::string::npos) << save();
}

TEST_F (HostState, RestoreOfAStateWithManyMembers)
{
    construct (twoParameters);
    // Large enough to show a merge whose lookups scan the document: 200,000 members against
    // 200,000 entries would be about 4 * 10^10 comparisons.
    constexpr int members = 200000;
    // Grows into {"b":8,"m0":0,"m1":1, and so on, where each number repeats the one in its name,
    // so a value that lands under the wrong member is noticed.
    std::string blob = R"({"b":8)";
    for (int i = 0; i < members; ++i)
        blob += ",\"m" + std::to_string (i) + "\":" + std::to_string (i);
    blob += "}";

    for (int round = 0; round < 2; ++round) // the members stay: a second restore meets them all
    {
        SCOPED_TRACE (round);
        restore (blob);
        const auto state = processor->copyStateDocument();
        // At least the 200,000 numbered members and "b"; the manifest's own members come on top.
        EXPECT_GE (state.size(), (size_t) members + 1);
        EXPECT_EQ (state.at ("m0").getNumber(), 0.0);
        EXPECT_EQ (state.at ("m123456").getNumber(), 123456.0);
        EXPECT_EQ (state.at ("m199999").getNumber(), 199999.0);
        EXPECT_EQ (state.at ("a").getNumber(), 0.25);
        EXPECT_EQ (parameter (1).get(), 8.0f);
        EXPECT_NE (save().find (",\"m199999\":199999"), std::string::npos);
    }
}
