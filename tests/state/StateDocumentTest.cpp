// The state document's reset, host state text and settings file, on plain state objects.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "state/FileIO.h"
#include "state/SettingsFile.h"
#include "state/StateDocument.h"

TEST (StateDocument, ResetOrderAndForeignMembers)
{
    auto manifest = StateObject::parseJSON (R"({"nodes":[1],"modulations":{},"macros":[],"lfos":{"l":{"r":1}},)"
                                            R"("additionalState":{"gone":null,"mix":5},"parameters":[{"paramId":"p","defaultValue":0.5},)"
                                            R"({"paramId":"noDefault"},7],"stateVariables":[{"paramId":"s","defaultValue":[1]}]})");
    auto state = StateObject::parseJSON (R"({"page":true,"gone":1,"p":9})");
    StateDocument::resetToManifestDefaults (state, manifest, "Drisk", "Presets/x.preset");
    EXPECT_EQ (StateObject::serialize (state), R"({"page":true,"p":0.5,"nodes":[1],"modulations":{},"macros":[],"l":{"r":1},)"
                                               R"("mix":5,"pluginName":"Drisk","s":[1],"activePresetPath":"Presets/x.preset"})");
}

TEST (StateDocument, MissingMembersThrowAfterWhatCameBefore)
{
    auto manifest = StateObject::parseJSON (R"({"nodes":[],"modulations":[]})");
    StateObject state;
    try
    {
        StateDocument::resetToManifestDefaults (state, manifest, "Drisk", "");
        FAIL() << "expected a missing key";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ (e.what(), "Key not found: macros");
    }
    EXPECT_EQ (StateObject::serialize (state), R"({"nodes":[],"modulations":[]})");
}

TEST (StateDocument, DefaultPresetByShortName)
{
    EXPECT_EQ (StateDocument::defaultPresetFile ("VORN", "/d/Presets/Corvane", "/d/Node Presets/Grains"), "/d/Presets/Corvane/Default.preset");
    EXPECT_EQ (StateDocument::defaultPresetFile ("Drisk", "/d/Presets/Corvane", "/d/Node Presets/Grains"), "/d/Node Presets/Grains/Default.nodepreset");
}

TEST (StateDocument, HostStateTextAndValidity)
{
    auto state = StateObject::parseJSON (R"({"a":1})");
    EXPECT_EQ (StateDocument::writeHostState (state, StateObject::parseJSON (R"({"parameterVersion":2})"), "2.0.24"),
               R"({"a":1,"parameterVersion":2,"appVersion":"2.0.24"})");
    EXPECT_EQ (StateDocument::writeHostState (state, StateObject(), "2.0.25"), R"({"a":1,"parameterVersion":2,"appVersion":"2.0.25"})");

    for (const char* valid : { "{}", "[1,2]", " 3 ", "\"text\"" })
        EXPECT_TRUE (StateDocument::isValidJson (valid)) << valid;
    for (const char* invalid : { "", "{", "{\"a\":1,}", "{} x", "NaN" })
        EXPECT_FALSE (StateDocument::isValidJson (invalid)) << invalid;
}

TEST (SettingsFile, MakesItsFolderAndWritesCompactJson)
{
    auto root = juce::File::createTempFile ("vorn-settings-test");
    auto folder = root.getChildFile ("Settings");
    auto file = folder.getChildFile ("Drisk_settings.txt");
    const auto folderPath = folder.getFullPathName().toStdString(), filePath = file.getFullPathName().toStdString();

    StateObject settings;
    SettingsFile::load (folderPath, filePath, settings);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (StateObject::serialize (settings), "{}");

    settings.insert_or_assign ("defaultPresetPath", StateObject (std::string ("Presets/User/A.preset")));
    SettingsFile::save (folderPath, filePath, settings);
    EXPECT_EQ (file.loadFileAsString(), R"(45{"defaultPresetPath":"Presets/User/A.preset"})");

    StateObject loaded;
    SettingsFile::load (folderPath, filePath, loaded);
    EXPECT_EQ (loaded.at ("defaultPresetPath").getString(), "Presets/User/A.preset");
    root.deleteRecursively();
}
