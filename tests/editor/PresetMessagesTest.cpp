// The preset and node-preset page messages: node presets as files of one module's state members,
// removal of user files, and the answers and rejections of every type.
#include "MessageTestSupport.h"

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

// Starts each test with known members for two filter modules, so a preset of one can be told apart
// from the members of the other.
class PresetMessages : public PageMessages
{
protected:
    // The members go in through the page message itself. The recorded calls are then cleared, so
    // that a test which compares the sent names exactly sees only what its own messages caused.
    PresetMessages()
    {
        callPage (editor, R"(["applyStateUpdate", "{\"filterACutoff\": 500, \"filterAQ\": 0.7, \"filterBCutoff\": 900, \"filterA\": 1}"])");
        rig.processor->calls.clear();
    }

    // Encodes twice: the request becomes JSON text, and that text becomes a string argument of the
    // outer array, whose dump escapes the inner quotes. Passing the object directly would test a
    // wrong argument type instead.
    static std::string nodePreset (const Json& request) { return Json::array ({ "saveNodePreset", request.dump() }).dump(); }
    // The flag is a Json and not a bool so that cases can pass 1 or "true" and see how values of
    // another type are taken.
    static Json request (const char* name, const Json& factory, const char* nodeType = "filterA")
    {
        return { { "nodeType", nodeType }, { "name", name }, { "factory", factory }, { "tags", { "warm" } } };
    }
};

// Separates two kinds of failure: a plain false answer, and a rejection that carries the error
// text of the argument read.
TEST_F (PresetMessages, ResultsAndRejectionsOfEveryType)
{
    struct Case
    {
        std::string args;
        Json expected;
    };
    // saveNodePreset and savePreset answer false even when their argument is absent, and
    // saveNodePreset does so for a number too. The load, folder and remove messages reject in
    // those cases. The loadNodePreset row has three entries and is rejected because the fourth, at
    // position 3, is absent.
    const std::vector<Case> cases = {
        { nodePreset (request ("Warm", false)), true },
        { R"(["saveNodePreset", ""])", false },
        { R"(["saveNodePreset", "[1]"])", false },
        { nodePreset ({ { "nodeType", "filterA" }, { "name", "NoFlag" } }), false },
        { R"(["saveNodePreset"])", false },
        { R"(["saveNodePreset", 3])", false },
        { R"(["removeFile", "Presets/Corvane/Factory.preset"])", false },
        { R"(["savePreset"])", false },
        { R"(["savePreset", "{}"])", false },
        { R"(["savePreset", "{\"path\":\"Settings/Drisk_settings.txt\"}"])", false },
        { R"(["savePreset", "{\"path\":\"Node Presets/Time/User/x.nodepreset\"}"])", false },
        { R"(["loadPreset"])", rejected ("Index out of range") },
        { R"(["loadPreset", 5])", rejected ("Value is not a string") },
        { R"(["loadNodePreset", "Node Presets/Filter/User/Warm.nodepreset", "filterB"])", rejected ("Index out of range") },
        { R"(["addFactoryPresetFolder"])", rejected ("Index out of range") },
        { R"(["addFactoryNodePresetFolder", "/tmp"])", rejected ("Index out of range") },
        { R"(["removeFile"])", rejected ("Index out of range") },
        { R"(["removeFile", 5])", rejected ("Value is not a string") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outcome (c.args), c.expected) << c.args;
}

TEST_F (PresetMessages, NodePresetHoldsTheModulesMembers)
{
    EXPECT_EQ (callPage (editor, nodePreset (request ("Warm", false))), true);
    // The whole list is compared, so one save must send the library once and nothing else.
    EXPECT_EQ (sentNames(), (std::vector<std::string> { "__receiveNodePresetLibrary__" }));

    const auto stored = "Node Presets/Filter/User/Warm.nodepreset";
    const auto metadata = metadataOf (stored);
    EXPECT_EQ (metadata["name"], "Warm");
    EXPECT_EQ (metadata["factory"], false);
    EXPECT_EQ (metadata["tags"], Json::array ({ "warm" }));
    EXPECT_EQ (metadata["nodeCategory"], "Filter");
    EXPECT_EQ (metadata["version"], "2.0.24");
    EXPECT_TRUE (metadata["createdAt"].is_number());
    // The type from the request is not stored; the file keeps only the category that was found
    // from it, here Filter for filterA.
    EXPECT_FALSE (metadata.contains ("nodeType"));
    std::string payload;
    ASSERT_TRUE (FileIO::loadData (dataPath (stored), payload));
    // The module's name is cut from the front of each key: filterACutoff becomes Cutoff, filterAQ
    // becomes Q, and filterA itself leaves the empty key. filterBCutoff belongs to another module
    // and must not appear. Without the prefix the values can later be loaded into filterB.
    EXPECT_EQ (Json::parse (payload), (Json { { "Cutoff", 500 }, { "Q", 0.7 }, { "", 1 } }));

    struct Case
    {
        Json request;
        const char* file; // nullptr: nothing written
    };
    // Only a JSON true selects the Corvane folder; 1 and "true" save to User like false. A type
    // without a category saves directly under Node Presets/User. Names that climb with ".." or
    // begin with a slash must write nothing.
    const Case cases[] = {
        { request ("Warm", true), "Node Presets/Filter/Corvane/Warm.nodepreset" },
        { request ("One", 1), "Node Presets/Filter/User/One.nodepreset" },
        { request ("Text", "true"), "Node Presets/Filter/User/Text.nodepreset" },
        { request ("Plain", false, "Unknown"), "Node Presets/User/Plain.nodepreset" },
        { request ("Nowhere", false, "convA"), nullptr },
        { request ("../../../Presets/Evil", false), nullptr },
        { request ("../../Time/User/Evil", false), nullptr },
        { request ("/tmp/Evil", false), nullptr },
        { request ("../../../Settings/Drisk_settings", false), nullptr },
    };
    // The Plain row saves directly into this folder, so it is made before the loop.
    data ("Node Presets/User").createDirectory();
    for (const auto& c : cases)
    {
        // The answer must be true exactly for the rows that expect a file.
        EXPECT_EQ (callPage (editor, nodePreset (c.request)), c.file != nullptr) << c.request;
        if (c.file != nullptr)
        {
            EXPECT_TRUE (data (c.file).existsAsFile()) << c.file;
        }
    }
    // These are the places the refused names would reach from Node Presets/Filter/User. Three
    // steps up lead to the data folder, so "../../../Presets/Evil" would land in Presets; two
    // steps up lead to Node Presets, so "../../Time/User/Evil" would land in the Time category.
    EXPECT_FALSE (data ("Presets/Evil.nodepreset").exists());
    EXPECT_FALSE (data ("Node Presets/Time/User/Evil.nodepreset").exists());
    EXPECT_FALSE (juce::File ("/tmp/Evil.nodepreset").exists());
    EXPECT_FALSE (data ("Settings/Drisk_settings.nodepreset").exists());

    // saving again replaces the file
    callPage (editor, R"(["applyStateUpdate", "{\"filterACutoff\": 750}"])");
    // The name is the same as in the first save, while the state's cutoff has moved from 500 to
    // 750; reading 750 back shows that the old file did not stay.
    callPage (editor, nodePreset (request ("Warm", false)));
    ASSERT_TRUE (FileIO::loadData (dataPath (stored), payload));
    EXPECT_EQ (Json::parse (payload)["Cutoff"], 750);
}

TEST_F (PresetMessages, OnlyUserFilesAreRemoved)
{
    // Both files really exist before any removal is asked for, so a false answer for the factory
    // file cannot come from a missing file.
    for (const char* stored : { "Presets/User/Mine.preset", "Presets/Corvane/Factory.preset" })
    {
        data (stored).getParentDirectory().createDirectory();
        ASSERT_TRUE (FileIO::save (dataPath (stored), "{}", std::string ("{}")));
    }
    EXPECT_EQ (callPage (editor, R"(["removeFile", "Presets/Corvane/Factory.preset"])"), false);
    // As text this path begins with Presets/User, but it resolves into Presets/Corvane. A check of
    // the prefix alone would let it through.
    EXPECT_EQ (callPage (editor, R"(["removeFile", "Presets/User/../Corvane/Factory.preset"])"), false);
    // Comes after both refused requests, so it covers the direct path and the one with "..".
    EXPECT_TRUE (data ("Presets/Corvane/Factory.preset").existsAsFile());
    EXPECT_EQ (callPage (editor, R"(["removeFile", "Presets/User/Mine.preset"])"), true);
    EXPECT_FALSE (data ("Presets/User/Mine.preset").exists());
}
} // namespace

namespace
{
// The steps build on each other: the preset saved first is the one loaded and later copied into
// the pack, and the same holds for the module preset Warm. Changing their order breaks the later
// steps.
TEST_F (PresetMessages, PresetsAreSavedLoadedAndImportedThroughThePage)
{
    // saving names the preset active and sends the library
    EXPECT_EQ (callPage (editor, R"(["savePreset", "{\"name\":\"Mine\",\"path\":\"Presets/User/Mine.preset\",\"factory\":false}"])"), true);
    EXPECT_TRUE (data ("Presets/User/Mine.preset").existsAsFile());
    EXPECT_EQ (stateMember ("activePresetPath"), "Presets/User/Mine.preset");
    // The library message may come among others here, so the list is searched and not compared as
    // a whole.
    const auto names = sentNames();
    EXPECT_NE (std::find (names.begin(), names.end(), "__receivePresetLibrary__"), names.end());

    struct Case
    {
        const char* args;
        Json expected;
    };
    // Well-formed requests that cannot be carried out answer false and are not rejected.
    const Case refused[] = {
        { R"(["savePreset", "{\"name\":\"Out\",\"path\":\"../Out.preset\"}"])", false },
        { R"(["savePreset", "{\"name\":\"NoPath\"}"])", false },
        { R"(["loadPreset", "Presets/User/Missing.preset"])", false },
        { R"(["loadNodePreset", "Node Presets/Filter/User/Missing.nodepreset", "filterB", "{}"])", false },
        { R"(["addFactoryPresetFolder", "/vorn/no/such/folder"])", false },
    };
    for (const auto& c : refused)
        EXPECT_EQ (outcome (c.args), c.expected) << c.args;
    // The path "../Out.preset" climbs out of the data folder, so the stray file is looked for in
    // the temporary root.
    EXPECT_FALSE (rig.folders.root.getChildFile ("Out.preset").exists());

    // loading puts the preset over the defaults and moves the host parameters
    callPage (editor, R"(["applyStateUpdate", "{\"mix\": 12}"])");
    // Drops the message sent for the mix change, so that the first name checked after loading
    // belongs to loadPreset.
    rig.processor->calls.clear();
    EXPECT_EQ (callPage (editor, R"(["loadPreset", "Presets/User/Mine.preset"])"), true);
    EXPECT_EQ (stateMember ("filterACutoff"), 500);
    // mix was still at its default of 50 when Mine was saved; 12 was set afterwards, so 50 shows
    // that loading replaced the current value.
    EXPECT_EQ (stateMember ("mix"), 50);
    EXPECT_EQ (sentNames().front(), "__receiveStateChange__");

    // a module preset goes under another prefix
    callPage (editor, nodePreset (request ("Warm", false)));
    // Warm holds Cutoff 500 and Q 0.7 from filterA. Loaded under filterB they become
    // filterBCutoff, which was 900, and filterBQ. The last argument is JSON text with further
    // members to set, here filterBOn.
    EXPECT_EQ (callPage (editor, R"(["loadNodePreset", "Node Presets/Filter/User/Warm.nodepreset", "filterB", "{\"filterBOn\": true}"])"), true);
    EXPECT_EQ (stateMember ("filterBCutoff"), 500);
    EXPECT_EQ (stateMember ("filterBQ"), 0.7);
    EXPECT_EQ (stateMember ("filterBOn"), true);

    // folders of presets and module presets become factory content
    const auto folder = rig.folders.root.getChildFile ("Pack");
    folder.createDirectory();
    // The copies get names that no earlier step used, so finding Packed in the factory folders can
    // only come from the import.
    data ("Presets/User/Mine.preset").copyFileTo (folder.getChildFile ("Packed.preset"));
    data ("Node Presets/Filter/User/Warm.nodepreset").copyFileTo (folder.getChildFile ("Packed.nodepreset"));
    EXPECT_EQ (callPage (editor, Json::array ({ "addFactoryPresetFolder", folder.getFullPathName().toStdString() }).dump()), true);
    // The extra argument names the category, and the files arrive under that category's Corvane
    // folder.
    EXPECT_EQ (callPage (editor, Json::array ({ "addFactoryNodePresetFolder", folder.getFullPathName().toStdString(), "Filter" }).dump()), true);
    // The search is recursive, so the test does not fix which subfolder the import uses.
    EXPECT_FALSE (data ("Presets/Corvane").findChildFiles (juce::File::findFiles, true, "Packed.preset").isEmpty());
    EXPECT_FALSE (data ("Node Presets/Filter/Corvane").findChildFiles (juce::File::findFiles, true, "Packed.nodepreset").isEmpty());
}
} // namespace
