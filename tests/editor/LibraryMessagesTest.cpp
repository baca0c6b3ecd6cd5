// The page messages that keep LFO shapes, shader presets and favourites: where each file goes,
// what it holds, what the page gets back, and names that would lead out of their folders.
#include "MessageTestSupport.h"

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

class LibraryMessages : public PageMessages
{
protected:
    // The request is dumped to text first and then placed in the argument array, because
    // saveLFOPreset takes its request as a JSON string and not as an object. The outer dump
    // escapes the inner quotes.
    std::string lfo (const Json& request) { return Json::array ({ "saveLFOPreset", request.dump() }).dump(); }
    // Subfolders are not searched, so this counts only files lying directly in the folder.
    juce::Array<juce::File> shaderFiles() const
    {
        return data ("Shader Presets").findChildFiles (juce::File::findFiles, false, "*.json");
    }
};

// The rows run in order against one editor and one data folder, so a row can rely on an earlier
// one. Loading PRESET gives "[]" because the PRESET save above it wrote that text.
TEST_F (LibraryMessages, ResultsAndRejectionsOfEveryType)
{
    const Json saw { { "name", "Saw" }, { "factory", false }, { "points", { 0, 1 } } };
    struct Case
    {
        std::string args;
        // Either the resolved result or the object built by rejected(). "Invalid type specified"
        // is a normal string result, while a missing or non-string argument rejects the call.
        Json expected;
    };
    const std::vector<Case> cases = {
        { lfo (saw), true },
        { R"(["saveLFOPreset", ""])", false },
        { R"(["saveLFOPreset", "[1]"])", false },
        { R"(["saveLFOPreset", "not json"])", false },
        { lfo ({ { "name", "NoFlag" } }), false },
        { lfo ({ { "factory", true } }), false },
        { R"(["saveLFOPreset"])", false },
        { R"(["saveLFOPreset", 5])", false },
        { R"(["addFactoryLFOFolder"])", rejected ("Index out of range") },
        { R"(["addFactoryLFOFolder", 1])", rejected ("Value is not a string") },
        { R"(["saveShaderPreset", "Glow", "{\"speed\": 2}"])", true },
        { R"(["saveShaderPreset", "Glow"])", rejected ("Index out of range") },
        { R"(["saveShaderPreset", 1, "{}"])", rejected ("Value is not a string") },
        { R"(["savePresetFavorites", "[]", "PRESET"])", true },
        { R"(["savePresetFavorites", "[]", "preset"])", "Invalid type specified" },
        { R"(["savePresetFavorites", "[]"])", rejected ("Index out of range") },
        { R"(["savePresetFavorites", "[]", "NODE", 3])", rejected ("Value is not a string") },
        { R"(["loadPresetFavorites", "PRESET"])", "[]" },
        { R"(["loadPresetFavorites", "Lfo"])", "Invalid type specified" },
        { R"(["loadPresetFavorites"])", rejected ("Index out of range") },
        { R"(["loadPresetFavorites", "NODE", 3])", rejected ("Value is not a string") },
    };
    // outcome() turns a thrown error into a value, so a rejected call is compared like any other
    // and does not end the loop.
    for (const auto& c : cases)
        EXPECT_EQ (outcome (c.args), c.expected) << c.args;
}

TEST_F (LibraryMessages, LFOShapesGoToTheirLibraryFolder)
{
    // A "path" member is sent along to show that it neither picks the destination nor ends up in
    // the saved metadata.
    const Json saw { { "name", "Saw" }, { "factory", false }, { "shape", { { "points", { 0, 1, 0 } } } }, { "path", "elsewhere" } };
    EXPECT_EQ (callPage (editor, lfo (saw)), true);
    EXPECT_EQ (sentNames(), (std::vector<std::string> { "__receiveLFOLibrary__" }));

    // If the file cannot be loaded this is a null value. Indexing a non-const null makes it an
    // empty object, so the checks below fail normally.
    auto metadata = metadataOf ("LFOs/User/Saw.lfo");
    EXPECT_EQ (metadata["name"], "Saw");
    EXPECT_EQ (metadata["shape"], saw["shape"]);
    EXPECT_EQ (metadata["version"], "2.0.24");
    EXPECT_TRUE (metadata["createdAt"].is_number());
    EXPECT_FALSE (metadata.contains ("path"));
    // The file keeps its metadata apart from its payload. Everything about the shape is in the
    // metadata, and the payload is just an empty object.
    std::string payload;
    FileIO::loadData (dataPath ("LFOs/User/Saw.lfo"), payload);
    EXPECT_EQ (payload, "{}");

    struct Case
    {
        Json factory;
        const char* name;
        const char* file; // nullptr: nothing written
    };
    // Only a boolean true selects the Corvane folder; 1 and "true" count as user shapes. The last
    // four names are refused, including "Missing/Folder", which would stay below the user folder
    // but needs a subfolder that does not exist.
    const Case cases[] = {
        { true, "Saw", "LFOs/Corvane/Saw.lfo" },
        { 1, "Square", "LFOs/User/Square.lfo" },
        { "true", "Tri", "LFOs/User/Tri.lfo" },
        { false, "../../Presets/Sneaky", nullptr },
        { false, "../Corvane/Sneaky", nullptr },
        { false, "/tmp/Sneaky", nullptr },
        { false, "Missing/Folder", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto result = callPage (editor, lfo ({ { "name", c.name }, { "factory", c.factory } }));
        EXPECT_EQ (result, c.file != nullptr) << c.name;
        if (c.file != nullptr)
        {
            EXPECT_TRUE (data (c.file).existsAsFile()) << c.file;
        }
    }
    // These are the places the refused names lead to from LFOs/User: "../../Presets/Sneaky"
    // resolves to Presets/Sneaky.lfo, and an absolute name replaces the folder altogether. The one
    // in /tmp lies outside the rig, so a file left there by something else fails the test too.
    EXPECT_FALSE (data ("Presets/Sneaky.lfo").exists());
    EXPECT_FALSE (data ("LFOs/Corvane/Sneaky.lfo").exists());
    EXPECT_FALSE (juce::File ("/tmp/Sneaky.lfo").exists());

    // saving again replaces
    callPage (editor, lfo ({ { "name", "Saw" }, { "factory", false }, { "shape", 2 } }));
    // The user file is the one replaced. The factory shape also called Saw is a separate file in
    // its own folder.
    EXPECT_EQ (metadataOf ("LFOs/User/Saw.lfo")["shape"], 2);
}

TEST_F (LibraryMessages, ShaderPresetsAreTimeStampedJsonFiles)
{
    EXPECT_EQ (callPage (editor, R"(["saveShaderPreset", "Glow", "{\"speed\": 2, \"colours\": [1, 2]}"])"), true);
    auto files = shaderFiles();
    ASSERT_EQ (files.size(), 1);
    const auto name = files[0].getFileName();
    EXPECT_TRUE (name.startsWith ("Glow"));
    EXPECT_TRUE (name.endsWith (".000000.json")) << name;
    // "Glow" takes 4 characters and ".000000.json" takes 12, so what remains is the digits between
    // them. For "Glow1700000000.000000.json", 26 characters long, that is positions 4 to 14,
    // "1700000000".
    EXPECT_TRUE (name.substring (4, name.length() - 12).containsOnly ("0123456789")) << name;
    const auto text = files[0].loadFileAsString();
    // The request was on one line, so a line break shows that the text was parsed and laid out
    // again. The next check compares parsed values, which ignores that layout.
    EXPECT_TRUE (text.contains ("\n"));
    EXPECT_EQ (Json::parse (text.toStdString()), (Json { { "speed", 2 }, { "colours", { 1, 2 } } }));
    // Each save can get a new name, so the file is removed to let the next count of one refer to
    // the next save alone.
    files[0].deleteFile();

    // Text that does not parse is not refused: the call answers true and the file holds null.
    EXPECT_EQ (callPage (editor, R"(["saveShaderPreset", "Broken", "not json"])"), true);
    files = shaderFiles();
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].loadFileAsString().trim(), "null");
    files[0].deleteFile();

    // A name with a folder part is refused even when it stays inside, as "sub/Out" does.
    for (const char* name : { "../Presets/Out", "/tmp/Out", "sub/Out" })
        EXPECT_EQ (callPage (editor, Json::array ({ "saveShaderPreset", name, "{}" }).dump()), false) << name;
    EXPECT_TRUE (shaderFiles().isEmpty());
    // The wildcard is needed because digits are added to the name before the extension.
    EXPECT_TRUE (data ("Presets").findChildFiles (juce::File::findFiles, false, "Out*").isEmpty());

    // a missing folder is made; one that cannot be made is answered false
    data ("Shader Presets").deleteRecursively();
    EXPECT_EQ (callPage (editor, R"(["saveShaderPreset", "Again", "{}"])"), true);
    data ("Shader Presets").deleteRecursively();
    // A plain file now has the folder's name, so the folder cannot be created.
    data ("Shader Presets").replaceWithText ("a file in the way");
    EXPECT_EQ (callPage (editor, R"(["saveShaderPreset", "Again", "{}"])"), false);
    // Unlike saving an LFO shape, saving a shader preset sends the page no library message,
    // whether it succeeds or fails.
    EXPECT_TRUE (sentNames().empty());
}

TEST_F (LibraryMessages, FavouritesLiveInTheirLibraryFolder)
{
    struct Case
    {
        std::vector<Json> args; // after the text, for saving; the same without the text, for loading
        const char* file;
    };
    // Only NODE looks at a second name, and only Grains and Time lead to their own folders here.
    // Another name, or a further argument after it, falls back to the main Node Presets file, so
    // "../../.." is never followed as a path.
    const Case cases[] = {
        { { "PRESET" }, "Presets/favorites.json" },
        { { "LFO" }, "LFOs/favorites.json" },
        { { "IR" }, "Impulse Responses/favorites.json" },
        { { "NODE" }, "Node Presets/favorites.json" },
        { { "NODE", "Grains" }, "Node Presets/Grains/favorites.json" },
        { { "NODE", "Time" }, "Node Presets/Time/favorites.json" },
        { { "NODE", "Filter" }, "Node Presets/favorites.json" },
        { { "NODE", "Grains", "more" }, "Node Presets/favorites.json" },
        { { "NODE", "../../.." }, "Node Presets/favorites.json" },
        { { "PRESET", "../../.." }, "Presets/favorites.json" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // Several rows share a file, so each writes its own number. The seventh row must read back
        // fav7, and finding fav4 would mean its save went elsewhere.
        const auto text = "[\"fav" + std::to_string (++n) + "\"]\nsecond line";
        auto save = Json::array ({ "savePresetFavorites", text });
        auto load = Json::array ({ "loadPresetFavorites" });
        for (const auto& a : c.args)
        {
            save.push_back (a);
            load.push_back (a);
        }
        EXPECT_EQ (callPage (editor, save.dump()), true) << save;
        // The line break sent as \n is stored as \r\n, and loading returns it that way, so
        // multi-line text does not come back byte for byte.
        EXPECT_EQ (data (c.file).loadFileAsString().toStdString(), "[\"fav" + std::to_string (n) + "\"]\r\nsecond line") << c.file;
        EXPECT_EQ (callPage (editor, load.dump()), "[\"fav" + std::to_string (n) + "\"]\r\nsecond line") << load;
    }
    EXPECT_FALSE (rig.folders.root.getChildFile ("favorites.json").exists());
    EXPECT_FALSE (rig.folders.dataFolder.getChildFile ("favorites.json").exists());
}

TEST_F (LibraryMessages, FavouritesFilesAreMadeAndFailuresAnswered)
{
    data ("Impulse Responses").deleteRecursively();
    // Loading with no file present creates both the folder and an empty file, and answers the
    // empty text rather than "[]".
    EXPECT_EQ (callPage (editor, R"(["loadPresetFavorites", "IR"])"), "");
    EXPECT_TRUE (data ("Impulse Responses/favorites.json").existsAsFile());

    // a folder that cannot be made: the error is answered, and the write fails
    rig.processor->lfoPath = "/proc/vorn-no-such-folder";
    // Loading reports the failure as a resolved string, whose wording is left open here, whereas
    // saving to the same place answers false.
    const auto answer = callPage (editor, R"(["loadPresetFavorites", "LFO"])");
    ASSERT_TRUE (answer.is_string());
    EXPECT_FALSE (answer.get<std::string>().empty());
    EXPECT_EQ (callPage (editor, R"(["savePresetFavorites", "[]", "LFO"])"), false);

    // an unknown type writes nothing
    EXPECT_EQ (callPage (editor, R"(["savePresetFavorites", "[]", "SHADER"])"), "Invalid type specified");
    EXPECT_TRUE (sentNames().empty());
}
} // namespace

namespace
{
TEST_F (LibraryMessages, FactoryLFOFoldersAreImported)
{
    callPage (editor, lfo ({ { "name", "Saw" }, { "factory", false } }));
    const auto folder = rig.folders.root.getChildFile ("Shapes");
    folder.createDirectory();
    data ("LFOs/User/Saw.lfo").copyFileTo (folder.getChildFile ("Saw.lfo"));
    EXPECT_EQ (callPage (editor, Json::array ({ "addFactoryLFOFolder", folder.getFullPathName().toStdString() }).dump()), true);
    // The search goes into subfolders, so the test does not depend on where below the Corvane
    // folder the import puts its files.
    const auto imported = data ("LFOs/Corvane").findChildFiles (juce::File::findFiles, true, "Saw.lfo");
    ASSERT_EQ (imported.size(), 1);
    // The source was saved with factory false, so the import must have set the flag itself. The
    // path is made relative because metadataOf starts from the data folder.
    EXPECT_EQ (metadataOf (imported[0].getRelativePathFrom (rig.folders.dataFolder).toStdString())["factory"], true);
    EXPECT_EQ (callPage (editor, R"(["addFactoryLFOFolder", "/vorn/no/such/folder"])"), false);
}
} // namespace
