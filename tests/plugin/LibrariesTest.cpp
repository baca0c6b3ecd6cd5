// The processor's content libraries: the scans at construction, their dispatches and deletion.
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"

#include <nlohmann/json.hpp>

using namespace vorn::test;

namespace
{
class Libraries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
    }

    void container (const std::string& storedPath, const std::string& metadata)
    {
        auto file = folders.dataFolder.getChildFile (storedPath);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (FileIO::save (file.getFullPathName().toStdString(), metadata, "{}"));
    }

    TemporaryPluginFolders folders;
};

// The library a dispatch sent: its payload is the tree's JSON as one string literal.
nlohmann::json treeOf (const RecordingProcessor::Call& call)
{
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
    processor.stopTimer();
    ASSERT_TRUE (processor.initialised.load());

    const struct
    {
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
        container (c.storedPath, R"({"name":"new"})");
        processor.calls.clear();
        (processor.*c.update) (false);
        EXPECT_TRUE (processor.calls.empty()) << c.member;

        (processor.*c.update) (true);
        ASSERT_EQ (processor.calls.size(), 1u) << c.member;
        EXPECT_EQ (processor.calls[0].name, c.function);
        EXPECT_FALSE (processor.calls[0].toScript);
        const auto sent = treeOf (processor.calls[0]);
        EXPECT_EQ (sent, nlohmann::json::parse (StateObject::serialize (processor.fileStore.at (c.member))));
        EXPECT_NE (sent.dump().find (c.storedPath), std::string::npos) << sent.dump();
    }
}

TEST_F (Libraries, RemoveFileDeletesAUserFileAndTheNextScanLeavesItOut)
{
    container ("Presets/User/Old.preset", "{}");
    container ("Presets/Corvane/Factory.preset", "{}");
    CorvanePluginProcessor processor;
    ASSERT_TRUE (processor.fileStore.at ("Presets").at ("User").contains ("Old.preset"));

    EXPECT_FALSE (processor.removeFile ("Presets/Corvane/Factory.preset"));
    EXPECT_FALSE (processor.removeFile ("Presets/User"));
    EXPECT_TRUE (processor.removeFile ("Presets/User/Old.preset"));
    EXPECT_FALSE (processor.removeFile ("Presets/User/Old.preset")); // nothing left to delete

    processor.updatePresetLibrary (false);
    EXPECT_FALSE (processor.fileStore.at ("Presets").at ("User").contains ("Old.preset"));
    EXPECT_TRUE (processor.fileStore.at ("Presets").at ("Corvane").contains ("Factory.preset"));
    EXPECT_TRUE (folders.dataFolder.getChildFile ("Presets/User").isDirectory());
}
