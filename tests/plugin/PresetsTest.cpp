// Presets and node presets on the processor: saving, loading with the mix lock, node-preset
// prefixes, damaged files, the default preset at construction, and randomisation.
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"
#include "state/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

// Gives each test a data folder and a manifest with four parameters. Their order there is their
// index in getParameters(): drive 0, timeAMix 1, lfoRate 2, mix 3. Host parameters run from 0 to 1
// while the state holds real values, so drive at its default of 25 out of 100 reads as 0.25.
class Presets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        // Tests refer to these parameters by index and rely on their ranges and defaults, so
        // reordering or changing them here breaks the expected numbers below.
        folders.writeManifest (manifestJson ({ parameterJson ("drive", 0, 100, 0, 1, 25), parameterJson ("timeAMix", 0, 100, 0, 1, 50),
                                               parameterJson ("lfoRate", 0, 10, 0, 1, 1), parameterJson ("mix", 0, 1, 0, 1, 1) }));
    }

    // Turns a path as stored in the state into the full path on disk that the file functions take.
    std::string absolute (const std::string& stored) const { return folders.dataFolder.getChildFile (stored).getFullPathName().toStdString(); }

    // Works on a copy of the state document and reparses it, so a result kept by a test does not
    // change with the processor.
    Json state (CorvanePluginProcessor& p) { return Json::parse (StateObject::serialize (p.copyStateDocument())); }

    // Edits the state document directly, under the mutex that guards it. A merge patch leaves
    // members it does not name, merges objects, replaces arrays whole and removes a member given
    // as null. The host parameters are not touched by this.
    void patchState (CorvanePluginProcessor& p, const std::string& json)
    {
        std::lock_guard<std::mutex> lock (p.stateMutex);
        p.stateDocument.applyMergePatch (StateObject::parseJSON (json));
    }

    void writeContainer (const std::string& stored, const std::string& metadata, const std::string& payload)
    {
        // The parent folders are made first, because writing a container into a folder that does
        // not exist fails.
        std::filesystem::create_directories (std::filesystem::path (absolute (stored)).parent_path());
        ASSERT_TRUE (FileIO::save (absolute (stored), metadata, payload));
    }

    // The function names of the recorded calls, in the order they were sent.
    std::vector<std::string> names (const RecordingProcessor& p)
    {
        std::vector<std::string> n;
        for (const auto& call : p.calls)
            n.push_back (call.name);
        return n;
    }

    // Initialised, so that the sends are recorded.
    std::unique_ptr<RecordingProcessor> preparedProcessor()
    {
        auto p = std::make_unique<RecordingProcessor>();
        // Preparing the processor initialises it, and stopping the timer keeps timer callbacks
        // from adding calls. What was sent along the way is cleared at the end, so a test starts
        // with an empty list.
        p->prepareToPlay (48000.0, 64);
        p->stopTimer();
        EXPECT_TRUE (p->initialised.load());
        p->calls.clear();
        return p;
    }

    TemporaryPluginFolders folders;
};
} // namespace

TEST_F (Presets, SaveWritesTheStampedMetadataAndTheStateThenAnnouncesBoth)
{
    // The three cases cover a user's preset, a factory preset and a path with backslashes. The
    // "Corvane Picks" tag is requested each time but kept only when the factory flag is set, and
    // backslashes are stored as forward slashes.
    const struct
    {
        const char* path;
        bool factory;
        const char* storedAs;
        Json tags;
    } cases[] = {
        { "Presets/User/Mine.preset", false, "Presets/User/Mine.preset", Json::parse (R"(["warm"])") },
        { "Presets/User/Factory.preset", true, "Presets/User/Factory.preset", Json::parse (R"(["warm","Corvane Picks"])") },
        { "Presets\\User\\Slashed.preset", false, "Presets/User/Slashed.preset", Json::parse (R"(["warm"])") },
    };

    auto p = preparedProcessor();
    for (const auto& c : cases)
    {
        // Both dispatches of a save are compared by position below, so those of the previous case
        // must be gone.
        p->calls.clear();
        Json request = { { "path", c.path }, { "name", "Mine" }, { "tags", { "warm", "Corvane Picks" } }, { "factory", c.factory } };
        // Taken just before the save, in milliseconds since the epoch, as the lower bound for the
        // stamp.
        const auto before = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_TRUE (p->savePreset (request.dump())) << c.path;

        std::string metadataText, payload;
        ASSERT_TRUE (FileIO::load (absolute (c.storedAs), metadataText, payload)) << c.storedAs;
        const auto metadata = Json::parse (metadataText);
        EXPECT_EQ (metadata["name"], "Mine");
        EXPECT_EQ (metadata["tags"], c.tags);
        EXPECT_EQ (metadata["version"], "2.0.24");
        // The path only says where to write and is not part of the stored metadata.
        EXPECT_FALSE (metadata.contains ("path"));
        EXPECT_GE (metadata["createdAt"].get<double>(), (double) before);
        // A full minute of room, so that a slow machine does not fail the test.
        EXPECT_LE (metadata["createdAt"].get<double>(), (double) before + 60000);

        // The saved state already names the new file as the active preset, so the path has to be
        // set in the state before that is written.
        EXPECT_EQ (Json::parse (payload)["activePresetPath"], c.storedAs);
        EXPECT_EQ (state (*p)["activePresetPath"], c.storedAs);
        EXPECT_EQ (names (*p), (std::vector<std::string> { "__receiveStateDelta__", "__receivePresetLibrary__" }));
        // The first call carries only the one changed member and not the whole state.
        EXPECT_EQ (p->calls[0].payload, StateObject::serializeAndEscape (StateObject::parseJSON (Json { { "activePresetPath", c.storedAs } }.dump())));
        // The new file is in the library without a rescan asked for by the test.
        EXPECT_TRUE (p->fileStore.at ("Presets").at ("User").contains (std::filesystem::path (c.storedAs).filename().string()));
    }
}

TEST_F (Presets, RefusedSavesWriteAndChangeNothing)
{
    auto p = preparedProcessor();
    // A known active path makes a change by a refused save visible.
    patchState (*p, R"({"activePresetPath":"Presets/User/Before.preset"})");
    TemporaryPluginFolders* f = &folders;

    // A request counts as refused either by returning false or, when it has no "path", by
    // throwing. The table says which is expected, and in both cases nothing may be sent, changed
    // or written.
    const struct
    {
        std::string request;
        bool throws;
    } cases[] = {
        { "", false },
        { "[1,2]", false },
        { "not json", true }, // parses as an empty object, which has no "path"
        { R"({"name":"no path"})", true },
        { R"({"path":"../Escaped.preset"})", false },
        { R"({"path":"Presets/User/../../../Escaped.preset"})", false },
        { Json { { "path", f->root.getChildFile ("Outside.preset").getFullPathName().toStdString() } }.dump(), false },
        { R"({"path":"Presets/User/No Such Folder/x.preset"})", false }, // the write fails
        { R"({"path":"Presets/User"})", false },                       // a folder
        // only ".preset" files of the preset library
        { R"({"path":"Settings/Drisk_settings.txt"})", false },
        { R"({"path":"visualSettings.txt"})", false },
        { R"({"path":"Impulse Responses/User/Hall.impulse"})", false },
        { R"({"path":"Presets/User/Notes.txt"})", false },
        { R"({"path":"Presets/../Settings/Drisk_settings.txt"})", false },
    };
    const auto settingsFile = folders.dataFolder.getChildFile ("Settings/Drisk_settings.txt");
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
    // Two of the requests name this file, one directly and one by way of the Presets folder. Its
    // known content is compared after the loop to show that neither overwrote it.
    ASSERT_TRUE (settingsFile.replaceWithText (R"(43{"width":900,"defaultPresetPath":"Presets/x"})"));

    for (const auto& c : cases)
    {
        p->calls.clear();
        if (c.throws)
        {
            EXPECT_THROW (p->savePreset (c.request), std::out_of_range) << c.request;
        }
        else
        {
            EXPECT_FALSE (p->savePreset (c.request)) << c.request;
        }
        EXPECT_TRUE (p->calls.empty()) << c.request;
        // The active path must not move before the save has succeeded.
        EXPECT_EQ (state (*p)["activePresetPath"], "Presets/User/Before.preset") << c.request;
    }
    // The two requests that climb out with ".." and the one with an absolute path must leave
    // nothing behind outside the data folder.
    EXPECT_FALSE (folders.root.getChildFile ("Escaped.preset").exists());
    EXPECT_FALSE (folders.root.getChildFile ("Outside.preset").exists());
    EXPECT_EQ (settingsFile.loadFileAsString(), R"(43{"width":900,"defaultPresetPath":"Presets/x"})");
    EXPECT_FALSE (folders.dataFolder.getChildFile ("visualSettings.txt").exists());
    EXPECT_FALSE (folders.dataFolder.getChildFile ("Presets/User/Notes.txt").exists());
    // One request names this folder as its target. It must still be a folder and not have been
    // replaced by a file.
    EXPECT_TRUE (folders.dataFolder.getChildFile ("Presets/User").isDirectory());
}

TEST_F (Presets, TagsWithoutFactoryAreSavedAsAUsersPreset)
{
    auto p = preparedProcessor();
    // The request has no "factory" member, which has to count as false and not as an error. The
    // tag kept for factory presets is therefore dropped and "a" stays.
    ASSERT_TRUE (p->savePreset (R"({"path":"Presets/User/NoFactory.preset","tags":["a","Corvane Picks"]})"));
    std::string metadataText;
    ASSERT_TRUE (FileIO::loadMetadata (absolute ("Presets/User/NoFactory.preset"), metadataText));
    EXPECT_EQ (Json::parse (metadataText)["tags"], Json::parse (R"(["a"])"));
}

TEST_F (Presets, MembersOfTheWrongKindAreIgnoredAndNamed)
{
    // Five members have the wrong kind, "lfo1" only in its inner "rate". "drive" is valid, and
    // "mine" is unknown to the manifest.
    writeContainer ("Presets/User/Odd.preset", "{}", R"({"nodes":5,"mix":"abc","drive":60,"lfo1":{"rate":"fast"},"tab":7,"mine":7})");
    RecordingProcessor p;
    // A member that is refused falls back to the value of a fresh state, which is what this
    // processor still holds.
    const auto before = state (p);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE (p.loadPreset ("Presets/User/Odd.preset"));
    // The capture ends here, before the checks, so their own output does not end up in the text
    // being searched.
    const auto log = ::testing::internal::GetCapturedStderr();

    const auto s = state (p);
    EXPECT_EQ (s["nodes"], before["nodes"]);
    EXPECT_EQ (s["mix"], before["mix"]);
    // One bad member does not cost the others: the valid value next to them is still loaded.
    EXPECT_EQ (s["drive"], 60);
    EXPECT_EQ (s["tab"], before["tab"]);
    EXPECT_EQ (s["lfo1"], before["lfo1"]);
    EXPECT_EQ (s["mine"], 7); // the manifest does not define it
    EXPECT_NE (log.find ("Odd.preset"), std::string::npos) << log;
    // A nested member is reported with its dotted path, as "lfo1.rate".
    for (const auto* name : { "nodes", "mix", "tab", "lfo1.rate" })
        EXPECT_NE (log.find (name), std::string::npos) << name << ": " << log;
    // Members that were accepted are not mentioned.
    EXPECT_EQ (log.find ("drive"), std::string::npos) << log;
}

TEST_F (Presets, RoundTripInOneInstanceAndIntoAnother)
{
    auto first = preparedProcessor();
    first->getParameters()[0]->setValueNotifyingHost (0.8f); // drive 80
    first->getParameters()[2]->setValueNotifyingHost (0.3f); // lfoRate 3
    // Parameter changes reach the state document through a pending asynchronous update. Running it
    // now makes sure that the save sees drive at 80 and lfoRate at 3.
    first->handleUpdateNowIfNeeded();
    patchState (*first, R"({"tab":"fx","nodes":[{"type":"corvaVolt","id":"v"},{"type":"corvaFilter"}],"lfos":{"lfo1":{"rate":4}},"mixLock":0})");
    ASSERT_TRUE (first->savePreset (R"({"path":"Presets/User/Round.preset","name":"round"})"));
    // Taken after the save, so it includes the active path that the save has set.
    const auto saved = state (*first);

    // change everything the preset holds
    first->getParameters()[0]->setValueNotifyingHost (0.1f);
    first->getParameters()[2]->setValueNotifyingHost (0.9f);
    first->handleUpdateNowIfNeeded();
    patchState (*first, R"({"tab":"main","nodes":[],"lfos":{"lfo1":{"rate":9}},"activePresetPath":"x"})"); // the lock of the mix is never a preset's to change
    // Makes sure that there is something to restore. Otherwise a load that did nothing would pass.
    ASSERT_NE (state (*first), saved);

    first->calls.clear();
    ASSERT_TRUE (first->loadPreset ("Presets/User/Round.preset"));
    EXPECT_EQ (state (*first), saved);
    // A load sends the whole state once, where a save sends a delta and the library.
    EXPECT_EQ (names (*first), (std::vector<std::string> { "__receiveStateChange__" }));
    first->handleUpdateNowIfNeeded(); // the host parameters followed and agree
    // If the load had left the host parameters at their old values, the update just run would have
    // written those back into the state.
    EXPECT_EQ (state (*first), saved);
    EXPECT_NEAR (first->getParameters()[0]->getValue(), 0.8f, 1e-6);

    // A new processor on the same data folder, not prepared: loading does not need playback to
    // have started.
    RecordingProcessor second;
    ASSERT_TRUE (second.loadPreset ("Presets/User/Round.preset"));
    EXPECT_EQ (state (second), saved);
    // lfoRate was saved as 3 in a range up to 10, which is 0.3 for the host.
    EXPECT_NEAR (second.getParameters()[2]->getValue(), 0.3f, 1e-6);
}

TEST_F (Presets, LoadingKeepsTheMixLockAndResetsWhatThePresetLacks)
{
    // The preset brings its own mix and its own lock value. Which mix wins depends on the lock in
    // the current state, not on the one in the file.
    writeContainer ("Presets/User/Wet.preset", "{}", R"({"mix":0.8,"mixLock":0,"tab":"fx"})");

    const struct
    {
        // The state before the load, as a merge patch.
        const char* current;
        // A lock of 1 or 0.5 keeps the current mix, while 0, a removed lock or a string lets the
        // preset's 0.8 through. The kept mix passes through a float, so 0.3 comes back as
        // 0.30000001192092896, while 0.25 is exact in a float and stays the same.
        Json mix, mixLock;
    } cases[] = {
        { R"({"mixLock":1,"mix":0.3})", 0.30000001192092896, 1.0 },
        { R"({"mixLock":0.5,"mix":0.25})", 0.25, 0.5 },
        { R"({"mixLock":0,"mix":0.3})", 0.8, 0.0 },
        { R"({"mixLock":null,"mix":0.3})", 0.8, 0.0 }, // no lock at all
        { R"({"mixLock":"1","mix":0.3})", 0.8, 0.0 },  // not a number
    };

    RecordingProcessor p;
    // One processor serves the whole table, so each round first sets the mix, the lock and the
    // other members again.
    for (const auto& c : cases)
    {
        patchState (p, c.current);
        // The preset has no "drive", so 99 must give way to the default of 25. It does have "tab",
        // which must change from "main" to "fx".
        patchState (p, R"({"drive":99,"tab":"main"})");
        ASSERT_TRUE (p.loadPreset ("Presets/User/Wet.preset")) << c.current;
        const auto s = state (p);
        EXPECT_EQ (s["mix"], c.mix) << c.current;
        EXPECT_EQ (s["mixLock"], c.mixLock) << c.current;
        EXPECT_EQ (s["drive"], 25.0) << "the manifest default, not the old value";
        EXPECT_EQ (s["tab"], "fx");
        EXPECT_EQ (s["activePresetPath"], "Presets/User/Wet.preset");
    }

    // "activePresetPath" keeps the path as it was given
    ASSERT_TRUE (p.loadPreset ("Presets\\User\\Wet.preset"));
    // The file is found in spite of the backslashes, but the state keeps that spelling, unlike
    // after a save.
    EXPECT_EQ (state (p)["activePresetPath"], "Presets\\User\\Wet.preset");
}

TEST_F (Presets, MissingOrDamagedPresetsAndNodePresetsChangeNothing)
{
    // Valid JSON that is no object counts as damaged, just like text that does not parse.
    writeContainer ("Presets/User/Array.preset", "{}", "[1,2]");
    writeContainer ("Presets/User/Broken.preset", "{}", R"({"mix":0.1,"tab")");
    writeContainer ("Node Presets/Volt/User/Array.nodepreset", "{}", "[1]");
    writeContainer ("Node Presets/Volt/User/Broken.nodepreset", "{}", R"({"drive":)");
    std::filesystem::create_directories (absolute ("Presets/User"));
    {
        // its length runs past the end of the file
        std::ofstream truncated (absolute ("Presets/User/Truncated.preset"), std::ios::binary);
        // Written by hand because the normal save would put a matching length in front. The stream
        // closes with the block, so the text is on disk before the load.
        truncated << "500{\"name\":\"cut\"}{\"mix\"";
    }

    auto p = preparedProcessor();
    // Values other than the defaults, so that a load which resets the state before it fails would
    // show.
    patchState (*p, R"({"tab":"mine","drive":70})");
    const auto before = state (*p);

    for (const auto* path : { "Presets/User/Missing.preset", "Presets/User/Array.preset", "Presets/User/Broken.preset",
                              "Presets/User/Truncated.preset" })
    {
        EXPECT_FALSE (p->loadPreset (path)) << path;
        EXPECT_EQ (state (*p), before) << path;
    }
    for (const auto* path : { "Node Presets/Volt/User/Missing.nodepreset", "Node Presets/Volt/User/Array.nodepreset",
                              "Node Presets/Volt/User/Broken.nodepreset" })
    {
        // The further members must not be applied on their own when the file cannot be read, so
        // "tab" stays "mine".
        EXPECT_FALSE (p->loadNodePreset (path, "volt", R"({"tab":"other"})")) << path;
        EXPECT_EQ (state (*p), before) << path;
    }
    // None of the seven failed loads may have told the page about a change.
    EXPECT_TRUE (p->calls.empty());
}

TEST_F (Presets, NodePresetsPrefixTheirMembersAndChangeNothingElse)
{
    // The members carry no prefix in the file. The one given at load time is put in front, so
    // "Duration" becomes "timeADuration" for "timeA", and the same file can serve "timeB" too.
    writeContainer ("Node Presets/Time/User/Echo.nodepreset", R"({"name":"echo"})", R"({"Duration":500,"Mix":0.5})");
    auto p = preparedProcessor();
    // Both sets of members get known values, so that a write to the wrong one shows.
    patchState (*p, R"({"timeADuration":1,"timeAMix":0.1,"timeBDuration":2,"tab":"main"})");

    ASSERT_TRUE (p->loadNodePreset ("Node Presets/Time/User/Echo.nodepreset", "timeA", R"({"tab":"time","timeAMix":0.9})"));
    auto s = state (*p);
    EXPECT_EQ (s["timeADuration"], 500);
    EXPECT_EQ (s["timeAMix"], 0.5); // the file's member wins over the further member
    // Unlike a full preset, a node preset does not reset members that it lacks.
    EXPECT_EQ (s["timeBDuration"], 2);
    EXPECT_EQ (s["tab"], "time");
    EXPECT_EQ (s["drive"], 25.0);
    // The active path now names the node preset's file.
    EXPECT_EQ (s["activePresetPath"], "Node Presets/Time/User/Echo.nodepreset");
    EXPECT_EQ (names (*p), (std::vector<std::string> { "__receiveStateChange__" }));

    // further members that are no object are ignored
    ASSERT_TRUE (p->loadNodePreset ("Node Presets/Time/User/Echo.nodepreset", "timeB", "[1]"));
    // The array is skipped without failing the load, and the file's members are still applied with
    // the other prefix.
    EXPECT_EQ (state (*p)["timeBDuration"], 500);
}

TEST_F (Presets, TheDefaultPresetIsLoadedAtConstructionBeforeTheLibraryScans)
{
    // The preset has to exist before the processors are built, since loading it is part of
    // construction.
    writeContainer ("Presets/Corvane/Start.preset", R"({"name":"start"})", R"({"tab":"start","drive":60})");

    const struct
    {
        // Only a path that is a non-empty string leads to a load. An empty string, a number or an
        // absent member leaves the processor with its initial state.
        const char* settings;
        bool loaded;
    } cases[] = {
        { R"({"defaultPresetPath":"Presets/Corvane/Start.preset"})", true },
        { R"({"defaultPresetPath":""})", false },
        { R"({"defaultPresetPath":7})", false },
        { R"({})", false },
    };

    const auto settingsFolder = folders.dataFolder.getChildFile ("Settings").getFullPathName().toStdString();
    for (const auto& c : cases)
    {
        // Each round replaces the settings file before the new processor reads it.
        SettingsFile::save (settingsFolder, folders.dataFolder.getChildFile ("Settings/Drisk_settings.txt").getFullPathName().toStdString(),
                            StateObject::parseJSON (c.settings));
        RecordingProcessor p;
        // Loading the default preset during construction sends nothing to the page.
        EXPECT_TRUE (p.calls.empty());
        EXPECT_EQ (state (p)["tab"], c.loaded ? "start" : "main") << c.settings;
        // The host parameter follows the preset: drive 60 out of 100 is 0.6, against 0.25 for the
        // default.
        EXPECT_NEAR (p.getParameters()[0]->getValue(), c.loaded ? 0.6f : 0.25f, 1e-6) << c.settings;
        // The library is scanned whether or not a default preset was loaded.
        EXPECT_TRUE (p.fileStore.at ("Presets").at ("Corvane").contains ("Start.preset"));
    }
}

TEST_F (Presets, RandomiseLeavesLevelsAloneAndDrawsTheRest)
{
    RecordingProcessor p;
    auto params = p.getParameters(); // drive, timeAMix, lfoRate, mix
    // The two mix parameters, which randomising must not move.
    std::vector<float> kept { params[1]->getValue(), params[3]->getValue() };

    p.randomize();
    // Holds drive and lfoRate as host values. The order matters because index 1 is used for the
    // last check.
    const std::vector<float> first { params[0]->getValue(), params[2]->getValue() };
    p.randomize();
    const std::vector<float> second { params[0]->getValue(), params[2]->getValue() };

    // Compared exactly and after two calls, since these values must not be written at all.
    EXPECT_EQ (params[1]->getValue(), kept[0]);
    EXPECT_EQ (params[3]->getValue(), kept[1]);
    EXPECT_NE (first, second) << "every call is seeded anew";

    // the state follows through the parameter listener
    p.handleUpdateNowIfNeeded();
    // lfoRate runs from 0 to 10, so a host value of 0.42 would read as 4.2 in the state. The
    // tolerance covers rounding between float and double.
    EXPECT_NEAR (state (p)["lfoRate"].get<double>(), 10.0 * second[1], 1e-4);
}
