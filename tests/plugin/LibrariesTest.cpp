// The processor's content libraries: the scans at construction, their dispatches and deletion.
#include "ProcessorTestSupport.h"

#include "state/ContentLibrary.h"
#include "state/FileIO.h"

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

using namespace vorn::test;

namespace
{
// Gives each test its own data folder, holding a manifest and whatever files the test writes.
// Order matters: a file meant for the scan at construction has to be written before the processor
// is built, and one written later shows up only after a rescan.
class Libraries : public ::testing::Test
{
protected:
    // JUCE is started first, and the manifest is in place before a test body builds its processor.
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
    }

    // Writes a real container file at a path relative to the data folder, with the given metadata
    // and an empty JSON object as payload. A failed ASSERT here marks the test as failed but
    // returns only from this helper, so the test body runs on.
    void container (const std::string& storedPath, const std::string& metadata)
    {
        auto file = folders.dataFolder.getChildFile (storedPath);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (FileIO::save (file.getFullPathName().toStdString(), metadata, "{}"));
    }

    // As a fixture member it outlives the processors, which are locals of the test bodies.
    TemporaryPluginFolders folders;
};

// The library a dispatch sent: its payload is the tree's JSON as one string literal.
nlohmann::json treeOf (const RecordingProcessor::Call& call)
{
    // The inner parse yields the string, the outer one reads the tree from it. A payload that is
    // not a string literal throws and so fails the test.
    return nlohmann::json::parse (nlohmann::json::parse (call.payload).get<std::string>());
}
} // namespace

TEST_F (Libraries, ConstructionScansAllFourAndSendsNothing)
{
    container ("Presets/User/Soft.preset", R"({"name":"soft"})");
    container ("Impulse Responses/User/Imported/Hall.impulse", R"({"author":"User"})");
    container ("LFOs/Corvane/Saw.lfo", R"({"shape":"saw"})");
    container ("Node Presets/Volt/User/Hot.nodepreset", R"({"name":"hot"})");

    RecordingProcessor processor;
    EXPECT_TRUE (processor.calls.empty());
    const auto store = nlohmann::json::parse (StateObject::serialize (processor.fileStore));
    // The metadata written above has only a "name", so "path" must come from the scan. It is
    // relative to the data folder and uses forward slashes.
    EXPECT_EQ (store["Presets"]["User"]["Soft.preset"]["path"], "Presets/User/Soft.preset");
    EXPECT_EQ (store["Impulse Responses"]["User"]["Imported"]["Hall.impulse"]["author"], "User");
    EXPECT_EQ (store["LFOs"]["Corvane"]["Saw.lfo"]["shape"], "saw");
    EXPECT_EQ (store["Node Presets"]["Volt"]["User"]["Hot.nodepreset"]["path"], "Node Presets/Volt/User/Hot.nodepreset");
    EXPECT_EQ (store["Node Presets"]["Grains"]["Corvane"], nlohmann::json::object()); // made at start, empty
}

TEST_F (Libraries, EachRescanReplacesItsTreeAndSendsItToThePageOnly)
{
    RecordingProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    // With the timer stopped, no timer callback can add calls between clearing the list and
    // counting it.
    processor.stopTimer();
    // Sends are recorded only once the processor is initialised. Without this the check for an
    // empty list below would prove nothing.
    ASSERT_TRUE (processor.initialised.load());

    const struct
    {
        // A pointer to the member function lets one loop drive the four updates. Its bool decides
        // whether the rescanned tree is also sent.
        void (CorvanePluginProcessor::*update) (bool);
        const char* storedPath;
        const char* member;
        const char* function;
    } cases[] = {
        { &CorvanePluginProcessor::updatePresetLibrary, "Presets/User/New.preset", "Presets", "__receivePresetLibrary__" },
        { &CorvanePluginProcessor::updateIRLibrary, "Impulse Responses/User/New.impulse", "Impulse Responses", "__receiveIRLibrary__" },
        { &CorvanePluginProcessor::updateLFOLibrary, "LFOs/User/New.lfo", "LFOs", "__receiveLFOLibrary__" },
        { &CorvanePluginProcessor::updateNodePresetLibrary, "Node Presets/Time/User/New.nodepreset", "Node Presets", "__receiveNodePresetLibrary__" },
    };

    for (const auto& c : cases)
    {
        // The file is written after construction, so only a rescan can bring it into the store.
        container (c.storedPath, R"({"name":"new"})");
        processor.calls.clear();
        (processor.*c.update) (false);
        EXPECT_TRUE (processor.calls.empty()) << c.member;

        (processor.*c.update) (true);
        ASSERT_EQ (processor.calls.size(), 1u) << c.member;
        EXPECT_EQ (processor.calls[0].name, c.function);
        // The recorded call was aimed at the page and not at the script engine.
        EXPECT_FALSE (processor.calls[0].toScript);
        const auto sent = treeOf (processor.calls[0]);
        // The page gets exactly the tree that the store now holds under this member.
        EXPECT_EQ (sent, nlohmann::json::parse (StateObject::serialize (processor.fileStore.at (c.member))));
        // Two equal but stale trees would pass the comparison above, so the new file's path is
        // looked for as well.
        EXPECT_NE (sent.dump().find (c.storedPath), std::string::npos) << sent.dump();
    }
}

TEST_F (Libraries, RemoveFileDeletesAUserFileAndTheNextScanLeavesItOut)
{
    container ("Presets/User/Old.preset", "{}");
    container ("Presets/Corvane/Factory.preset", "{}");
    CorvanePluginProcessor processor;
    ASSERT_TRUE (processor.fileStore.at ("Presets").at ("User").contains ("Old.preset"));

    // Two refusals come first: a file outside the User folder, and the User folder itself, which
    // is no file.
    EXPECT_FALSE (processor.removeFile ("Presets/Corvane/Factory.preset"));
    EXPECT_FALSE (processor.removeFile ("Presets/User"));
    EXPECT_TRUE (processor.removeFile ("Presets/User/Old.preset"));
    EXPECT_FALSE (processor.removeFile ("Presets/User/Old.preset")); // nothing left to delete

    // The rescan reads the disk again, so the checks below show what was really deleted and what
    // the refused calls left in place.
    processor.updatePresetLibrary (false);
    EXPECT_FALSE (processor.fileStore.at ("Presets").at ("User").contains ("Old.preset"));
    EXPECT_TRUE (processor.fileStore.at ("Presets").at ("Corvane").contains ("Factory.preset"));
    // The folder stays although its last file is gone.
    EXPECT_TRUE (folders.dataFolder.getChildFile ("Presets/User").isDirectory());
}

// Saves, overwrites and deletes update the preset library for the one file; what the page receives
// after each is what a fresh scan reads, links and folders made behind the index included.
TEST_F (Libraries, PresetLibraryAfterEachSaveAndDeleteEqualsAFreshScan)
{
    // This file also creates the folder Bank, which later steps save into. A save into a folder
    // that does not exist fails.
    container ("Presets/User/Bank/Kept.preset", R"({"name":"kept"})");
    container ("Presets/Corvane/Factory.preset", R"({"name":"factory"})");
    RecordingProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    processor.stopTimer();

    // The request is put together as plain text without escaping, so paths and names must not
    // contain quotes or backslashes.
    const auto save = [&] (const std::string& path, const std::string& name) {
        return processor.savePreset (R"({"path":")" + path + R"(","name":")" + name + R"(","tags":[]})");
    };
    const auto presets = folders.dataFolder.getChildFile ("Presets");

    // The steps run in this order on one processor and build on each other: the overwrite needs
    // A.preset, the delete needs B.preset, and the last two need the link and E.preset.
    const struct
    {
        const char* what;
        std::function<bool()> step;
        const char* storedPath; // present afterwards, or empty
        const char* absentPath; // absent afterwards, or empty
    } cases[] = {
        { "a new preset in User", [&] { return save ("Presets/User/A.preset", "a"); }, "Presets/User/A.preset", "" },
        { "a new preset in a sub-folder", [&] { return save ("Presets/User/Bank/B.preset", "b"); }, "Presets/User/Bank/B.preset", "" },
        { "an overwrite", [&] { return save ("Presets/User/A.preset", "a again"); }, "Presets/User/A.preset", "" },
        { "a delete", [&] { return processor.removeFile ("Presets/User/Bank/B.preset"); }, "", "Presets/User/Bank/B.preset" },
        { "a folder made after the scan",
          [&] {
              // The folder is made on disk without a rescan, so the library held in memory does
              // not know it when the save arrives.
              presets.getChildFile ("User/Later").createDirectory();
              return save ("Presets/User/Later/C.preset", "c");
          },
          "Presets/User/Later/C.preset", "" },
        { "below the scanned depth",
          [&] {
              // The save itself succeeds, but a scan does not reach this deep, so the file must
              // not appear in the tree either. The rescan passes false and therefore adds no call
              // to the count.
              presets.getChildFile ("User/Bank/Deep/Deeper").createDirectory();
              processor.updatePresetLibrary (false);
              return save ("Presets/User/Bank/Deep/Deeper/D.preset", "d");
          },
          "", "Presets/User/Bank/Deep/Deeper/D.preset" },
        { "into a linked folder",
          [&] {
              // The target comes first and the new link second. From here on a file in Bank is
              // also listed under Linked, so one save has to update both places.
              std::filesystem::create_directory_symlink (presets.getChildFile ("User/Bank").getFullPathName().toStdString(),
                                                        presets.getChildFile ("User/Linked").getFullPathName().toStdString());
              processor.updatePresetLibrary (false); // as the watcher's report of the link brings about
              return save ("Presets/User/Bank/E.preset", "e");
          },
          "Presets/User/Linked/E.preset", "" },
        { "an overwrite seen through the link", [&] { return save ("Presets/User/Bank/E.preset", "e again"); }, "Presets/User/Linked/E.preset", "" },
        { "a delete seen through the link", [&] { return processor.removeFile ("Presets/User/Bank/E.preset"); }, "", "Presets/User/Linked/E.preset" },
    };

    for (const auto& c : cases)
    {
        processor.calls.clear();
        // A failed step ends the test, because later steps depend on its files.
        ASSERT_TRUE (c.step()) << c.what;
        // Read from disk after the step and independently of the store, this tree is the reference
        // for both comparisons below.
        const auto fresh = nlohmann::json::parse (StateObject::serialize (ContentLibrary::presets.scan (processor.basePath)));

        // A save also sends a state delta, so only the library dispatches are collected. There
        // must be exactly one per step.
        std::vector<nlohmann::json> sent;
        for (const auto& call : processor.calls)
            if (call.name == "__receivePresetLibrary__")
                sent.push_back (treeOf (call));
        ASSERT_EQ (sent.size(), 1u) << c.what;
        EXPECT_EQ (sent[0], fresh) << c.what;
        EXPECT_EQ (nlohmann::json::parse (StateObject::serialize (processor.fileStore.at ("Presets"))), fresh) << c.what;

        // The quotes around the path make the search match a whole JSON string and not the
        // beginning of a longer path.
        const auto present = [&] (const std::string& stored) { return sent[0].dump().find ("\"" + stored + "\"") != std::string::npos; };
        // An empty string starts with its terminating zero, which switches the check off for this
        // case.
        if (*c.storedPath != 0)
            EXPECT_TRUE (present (c.storedPath)) << c.what;
        if (*c.absentPath != 0)
            EXPECT_FALSE (present (c.absentPath)) << c.what;
    }
}
