// The state document's reset, host state text and settings file, on plain state objects.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "state/FileIO.h"
#include "state/SettingsFile.h"
#include "state/StateDocument.h"

TEST (StateDocument, ResetOrderAndForeignMembers)
{
    // Besides the plain defaults this holds the entries a reset has to pass over: a parameter
    // without a default value and a list element that is no object. The null under
    // "additionalState" asks for the member to be removed.
    auto manifest = StateObject::parseJSON (R"({"nodes":[1],"modulations":{},"macros":[],"lfos":{"l":{"r":1}},)"
                                            R"("additionalState":{"gone":null,"mix":5},"parameters":[{"paramId":"p","defaultValue":0.5},)"
                                            R"({"paramId":"noDefault"},7],"stateVariables":[{"paramId":"s","defaultValue":[1]}]})");
    auto state = StateObject::parseJSON (R"({"page":true,"gone":1,"p":9})");
    StateDocument::resetToManifestDefaults (state, manifest, "Drisk", "Presets/x.preset");
    // The text fixes the member order too. "page" is unknown to the manifest and stays, "p" gets
    // its default in the place it already had, and new members are appended in the order they are
    // written. The entry inside "lfos" lands at the top level under its own name, and the preset
    // path comes last.
    EXPECT_EQ (StateObject::serialize (state), R"({"page":true,"p":0.5,"nodes":[1],"modulations":{},"macros":[],"l":{"r":1},)"
                                               R"("mix":5,"pluginName":"Drisk","s":[1],"activePresetPath":"Presets/x.preset"})");
}

// A preset's load resets with the preset as the next patch, leaving out what it replaces whole,
// and then merges it with its values moved in: the state must be what the plain reset and merge make.
TEST (StateDocument, ResetBeforeAMergeEndsAsThePlainResetAndMerge)
{
    const auto manifest = StateObject::parseJSON (
        R"({"nodes":[{"id":"a"}],"modulations":{"m":{"x":1,"y":[1,2]}},"macros":[1],)"
        R"("lfos":{"l1":{"rate":1,"points":[{"x":0}],"deep":{"a":1,"b":2}},"l2":{"rate":2},"l3":null},)"
        R"("additionalState":{"gone":null,"mix":5,"sections":[1]},)"
        R"("parameters":[{"paramId":"p","defaultValue":0.5},{"paramId":"q","defaultValue":1}],)"
        R"("stateVariables":[{"paramId":"s","defaultValue":[1]},{"paramId":"t","defaultValue":{"u":1}}]})");
    // The states cover members of the wrong type, duplicate names and members the manifest does
    // not know.
    const char* const states[] = {
        "{}",
        R"({"page":true,"gone":1,"p":9,"l1":{"old":1,"rate":7},"l3":4,"modulations":5})",
        R"({"p":1,"p":2,"l1":{"rate":1,"rate":2},"mix":[0],"t":{"v":2},"q":0})",
        R"({"activePresetPath":"x","pluginName":"y","nodes":{"keep":1},"extra":{"z":null}})",
    };
    // The presets cover nulls at several depths, objects in place of scalars and the reverse, and
    // names given twice with values of different types.
    const char* const presets[] = {
        "{}",
        R"({"p":3,"l1":{"rate":4,"points":[{"x":1}]},"activePresetPath":"Presets/a.preset"})",
        R"({"nodes":[2],"modulations":{"m":{"y":null,"z":3}},"mix":null,"l2":{"rate":null},"t":{"u":2},"new":1})",
        R"({"l1":5,"l2":{"more":{"deep":1}},"s":{"not":"an array"},"q":null,"pluginName":"z","macros":{}})",
        R"({"l1":{"deep":{"a":null,"c":3}},"modulations":[1],"page":false,"gone":2,"l3":{"x":1}})",
        R"({"p":1,"p":{"x":1},"l1":{"rate":1},"l1":{"rate":2}})",
        R"({"l1":{"rate":1,"rate":{"a":1}},"mix":{"a":1}})",
    };

    for (const auto* stateText : states)
        for (const auto* presetText : presets)
        {
            auto plain = StateObject::parseJSON (stateText);
            StateDocument::resetToManifestDefaults (plain, manifest, "Drisk", "Presets/d.preset");
            plain.applyMergePatch (StateObject::parseJSON (presetText));

            auto lean = StateObject::parseJSON (stateText);
            auto preset = StateObject::parseJSON (presetText);
            // The reset only gets to look at the preset here, so this must come before the merge
            // below, which empties the handle.
            StateDocument::resetToManifestDefaults (lean, manifest, "Drisk", "Presets/d.preset", preset);
            lean.applyMergePatch (std::move (preset));

            // Comparing the text also catches a member that ends up in a different position, for
            // instance when the lean reset leaves out a member that the merge then appends later.
            EXPECT_EQ (StateObject::serialize (lean), StateObject::serialize (plain)) << stateText << " + " << presetText;
        }
    // the manifest lends nothing to the state
    EXPECT_EQ (StateObject::serialize (manifest.at ("lfos")), R"({"l1":{"rate":1,"points":[{"x":0}],"deep":{"a":1,"b":2}},"l2":{"rate":2},"l3":null})");
}

// A reset is not undone when it fails: members are written one after the other, and those written
// before the missing key remain in the state.
TEST (StateDocument, MissingMembersThrowAfterWhatCameBefore)
{
    auto manifest = StateObject::parseJSON (R"({"nodes":[],"modulations":[]})");
    StateObject state;
    try
    {
        StateDocument::resetToManifestDefaults (state, manifest, "Drisk", "");
        // Reached only if nothing was thrown. FAIL returns from the test, so the checks below are
        // skipped.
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
    // The short name picks both the folder and the file extension: the first folder with ".preset"
    // here, the second with ".nodepreset" below.
    EXPECT_EQ (StateDocument::defaultPresetFile ("VORN", "/d/Presets/Corvane", "/d/Node Presets/Grains"), "/d/Presets/Corvane/Default.preset");
    EXPECT_EQ (StateDocument::defaultPresetFile ("Drisk", "/d/Presets/Corvane", "/d/Node Presets/Grains"), "/d/Node Presets/Grains/Default.nodepreset");
}

TEST (StateDocument, HostStateTextAndValidity)
{
    auto state = StateObject::parseJSON (R"({"a":1})");
    EXPECT_EQ (StateDocument::writeHostState (state, StateObject::parseJSON (R"({"parameterVersion":2})"), "2.0.24"),
               R"({"a":1,"parameterVersion":2,"appVersion":"2.0.24"})");
    // The earlier call wrote into the state itself, so "parameterVersion" is still there although
    // this call passes an empty object, and "appVersion" is replaced where it stands.
    EXPECT_EQ (StateDocument::writeHostState (state, StateObject(), "2.0.25"), R"({"a":1,"parameterVersion":2,"appVersion":"2.0.25"})");

    // A valid text may have any kind of value as its root, with white space around it.
    for (const char* valid : { "{}", "[1,2]", " 3 ", "\"text\"" })
        EXPECT_TRUE (StateDocument::isValidJson (valid)) << valid;
    // Text after the value and an empty text count as invalid, as does NaN, which JSON has no
    // literal for.
    for (const char* invalid : { "", "{", "{\"a\":1,}", "{} x", "NaN" })
        EXPECT_FALSE (StateDocument::isValidJson (invalid)) << invalid;
}

TEST (SettingsFile, MakesItsFolderAndWritesCompactJson)
{
    // createTempFile only picks an unused name and creates nothing, so neither the root nor the
    // folder below it exists yet.
    auto root = juce::File::createTempFile ("vorn-settings-test");
    auto folder = root.getChildFile ("Settings");
    auto file = folder.getChildFile ("Drisk_settings.txt");
    const auto folderPath = folder.getFullPathName().toStdString(), filePath = file.getFullPathName().toStdString();

    StateObject settings;
    // Loading creates the folder even though there is no file to read, and leaves the settings as
    // the empty object they were.
    SettingsFile::load (folderPath, filePath, settings);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (StateObject::serialize (settings), "{}");

    settings.insert_or_assign ("defaultPresetPath", StateObject (std::string ("Presets/User/A.preset")));
    SettingsFile::save (folderPath, filePath, settings);
    // The number in front is the length in bytes of the JSON that follows: 45 characters from
    // brace to brace.
    EXPECT_EQ (file.loadFileAsString(), R"(45{"defaultPresetPath":"Presets/User/A.preset"})");

    StateObject loaded;
    SettingsFile::load (folderPath, filePath, loaded);
    EXPECT_EQ (loaded.at ("defaultPresetPath").getString(), "Presets/User/A.preset");
    // Failed EXPECT checks do not leave the test, so the folder is still removed after them.
    root.deleteRecursively();
}
