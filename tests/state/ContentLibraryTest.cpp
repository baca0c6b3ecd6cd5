/*
 * Checks how folder trees of container files turn into JSON objects, and which paths removal
 * accepts. The trees are built on the real file system, and a scan result is compared with one
 * whole expected object, so an extra entry fails as surely as a missing one. Files become members
 * holding their metadata and a path relative to the data folder, while sub-folders become nested
 * objects. Removal is judged twice, by the returned flag and by what is left on disk.
 */
#include "StateTestSupport.h"

#include "state/ContentLibrary.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using vorn::test::TempFolder;
using vorn::test::testDataFolder;
using vorn::test::writeBytes;

namespace fs = std::filesystem;

namespace
{
// A tree with its members sorted, so trees compare whatever order the file system lists.
nlohmann::json sorted (const StateObject& tree) { return nlohmann::json::parse (StateObject::serialize (tree)); }

// Writes one container with the given metadata and an empty object as its second part. The
// metadata may be broken JSON or an array, since the scan tests need such files to exist.
void container (const fs::path& file, const std::string& metadata)
{
    fs::create_directories (file.parent_path());
    // A fatal assertion leaves only this helper, so the calling test carries on after a failed
    // save.
    ASSERT_TRUE (FileIO::save (file.string(), metadata, "{}")) << file;
}
} // namespace

TEST (ContentLibrary, TreeShapesAndSkipRules)
{
    TempFolder temp;
    const auto base = temp.path() / "VORN";
    const auto presets = base / "Presets";
    container (presets / "User/Pads/Soft.preset", R"({"name":"soft user"})");
    container (presets / "Corvane/Pads/Soft.preset", R"({"name":"soft factory"})"); // same name, other folder
    // Presets are read down to the files in User/Pads. Deep sits one level further, so it is
    // listed as an empty object and Hidden.preset does not appear.
    container (presets / "User/Pads/Deep/Hidden.preset", R"({"name":"too deep"})");
    container (presets / "User/a.preset.bak", R"({"name":"backup"})");
    // The extension match is case sensitive: .PRESET is skipped, and so is .preset.bak, where the
    // wanted extension is not at the end.
    container (presets / "User/b.PRESET", R"({"name":"upper case"})");
    // Metadata that does not parse still leaves an entry, with only its path. The array in the
    // next file parses but is no object, and that file is left out altogether, as is the raw one
    // that is no container.
    container (presets / "User/notjson.preset", "{\"name\":");
    container (presets / "User/array.preset", "[1,2]");
    writeBytes ((presets / "User/raw.preset").string(), "not a container");
    fs::create_directories (presets / "User/Empty");
    fs::create_directories (temp.path() / "elsewhere");
    container (temp.path() / "elsewhere/Linked.preset", R"({"name":"through a link"})");
    // A linked folder is followed like a real one, and the reported path runs through the link
    // (Presets/User/Linked/Linked.preset), not through its target.
    fs::create_directory_symlink (temp.path() / "elsewhere", presets / "User/Linked");

    const auto nodePresets = base / "Node Presets";
    // Node presets go one folder level deeper than presets: Volt, User and Warm are all opened,
    // and only Deeper, the fourth level, stays empty.
    container (nodePresets / "Volt/User/Warm/Hot.nodepreset", R"({"name":"hot"})");
    container (nodePresets / "Volt/User/Warm/Deeper/Lost.nodepreset", R"({"name":"lost"})");
    container (nodePresets / "Volt/User/Warm/Wrong.preset", R"({"name":"wrong kind"})");

    const struct
    {
        const ContentLibrary& library;
        nlohmann::json expected;
    } cases[] = {
        { ContentLibrary::presets, nlohmann::json::parse (R"({
            "User": {
                "Pads": { "Soft.preset": { "name": "soft user", "path": "Presets/User/Pads/Soft.preset" }, "Deep": {} },
                "notjson.preset": { "path": "Presets/User/notjson.preset" },
                "Empty": {},
                "Linked": { "Linked.preset": { "name": "through a link", "path": "Presets/User/Linked/Linked.preset" } }
            },
            "Corvane": { "Pads": { "Soft.preset": { "name": "soft factory", "path": "Presets/Corvane/Pads/Soft.preset" } } }
        })") },
        { ContentLibrary::nodePresets, nlohmann::json::parse (R"({
            "Volt": { "User": { "Warm": {
                "Hot.nodepreset": { "name": "hot", "path": "Node Presets/Volt/User/Warm/Hot.nodepreset" },
                "Deeper": {}
            } } }
        })") },
        { ContentLibrary::lfos, nlohmann::json::object() }, // no folder at all
    };

    for (const auto& c : cases)
        EXPECT_EQ (sorted (c.library.scan (base.string())), c.expected) << c.library.key();
}

TEST (ContentLibrary, DepthOneListsSubFoldersEmptyAndDepthZeroNothing)
{
    TempFolder temp;
    // Sub holds a matching file, so its empty object at depth one comes from the depth limit and
    // not from an empty folder.
    container (temp.path() / "Lib/Sub/x.lfo", "{}");
    container (temp.path() / "Lib/y.lfo", "{}");

    // The last argument of the calls below is the root that paths are made relative to, which is
    // why y.lfo is reported as Lib/y.lfo although the scan starts inside Lib.
    const auto folder = (temp.path() / "Lib").string();
    EXPECT_EQ (sorted (PluginUtils::findChildFilesWithStateObjectMetadata (folder, ".lfo", 1, temp.string())),
               nlohmann::json::parse (R"({"Sub":{},"y.lfo":{"path":"Lib/y.lfo"}})"));
    EXPECT_EQ (sorted (PluginUtils::findChildFilesWithStateObjectMetadata (folder, ".lfo", 0, temp.string())), nlohmann::json::object());
    // an empty extension takes every container
    container (temp.path() / "Lib/z.other", "{}");
    EXPECT_TRUE (PluginUtils::findChildFilesWithStateObjectMetadata (folder, "", 1, temp.string()).contains ("z.other"));
    // a plain file is no folder to scan
    EXPECT_EQ (PluginUtils::findChildFilesWithStateObjectMetadata ((temp.path() / "Lib/y.lfo").string(), ".lfo", 3, temp.string()).size(), 0u);
}

TEST (ContentLibrary, RemoveFileOnlyDeletesUserFilesInsideTheDataFolder)
{
    // This base is not a TempFolder of the test, so what is created below it is removed by hand at
    // the end.
    const fs::path base = testDataFolder();
    TempFolder outside;
    // The full path of this file contains "/User/", so its refusal has to come from where it lies
    // and not from a missing user folder in its name.
    container (outside.path() / "User/Outside.preset", "{}");
    container (outside.path() / "Target.impulse", "{}");
    container (outside.path() / "LinkedFolder/In.impulse", "{}");

    const std::string files[] = {
        "Presets/User/a.preset", "Presets/User/b.preset", "Presets/Corvane/f.preset", "Presets/User/Pads/keep.preset",
        "Presets/Corvane/c.preset",
    };
    for (const auto& f : files)
        container (base / f, "{}");
    // The loop above has already made Presets/User, which must exist before a link can be placed
    // in it. The Impulse Responses folder gets no files from that loop and is therefore created
    // separately on the next line.
    fs::create_symlink (outside.path() / "Target.impulse", base / "Presets/User/link.impulse");
    fs::create_directories (base / "Impulse Responses/User");
    fs::create_directory_symlink (outside.path() / "LinkedFolder", base / "Impulse Responses/User/LinkedFolder");

    // The cases run in order on one shared tree, so each file that is to be removed appears in one
    // case only. The path with ".." contains "/User/" as text, yet resolves to
    // Presets/Corvane/c.preset, a file that exists, so the refusal cannot be put down to a missing
    // file.
    const struct
    {
        std::string path;
        bool removed;
        fs::path gone; // what must be gone afterwards (empty: nothing)
    } cases[] = {
        { "Presets/User/a.preset", true, base / "Presets/User/a.preset" },
        { "Presets\\User\\b.preset", true, base / "Presets/User/b.preset" }, // backslashes are taken as separators
        { "Presets/Corvane/f.preset", false, {} },                            // factory content
        { "User/x.preset", false, {} },                                       // "/User/" needs a slash before it
        { "Presets/User/../../Presets/Corvane/c.preset", false, {} },         // leads out of the user folder
        { "Presets/User/Pads", false, {} },                                   // a folder
        { "Presets/User/missing.preset", false, {} },
        { (outside.path() / "User/Outside.preset").string(), false, {} },     // outside the data folder
        { "Impulse Responses/User/LinkedFolder/In.impulse", false, {} },      // its folder leads outside
        { "Presets/User/link.impulse", true, base / "Presets/User/link.impulse" }, // the link goes, not its target
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ContentLibrary::removeFile (c.path, base.string()), c.removed) << c.path;
        if (! c.gone.empty())
        {
            // symlink_status looks at the link itself. A plain exists follows it, and would report
            // a leftover link as gone if its target had been deleted instead.
            EXPECT_FALSE (fs::exists (fs::symlink_status (c.gone))) << c.path;
        }
    }

    // A false result alone does not prove that nothing was touched, so the refused files are
    // looked up as well. keep.preset shows that naming the folder Pads did not empty it.
    for (const auto* kept : { "Presets/Corvane/f.preset", "Presets/Corvane/c.preset", "Presets/User/Pads/keep.preset" })
        EXPECT_TRUE (fs::is_regular_file (base / kept)) << kept;
    EXPECT_TRUE (fs::is_regular_file (outside.path() / "User/Outside.preset"));
    // Removing link.impulse returned true, so this target must have survived a successful removal,
    // unlike the files checked before and after it, whose removal was refused.
    EXPECT_TRUE (fs::is_regular_file (outside.path() / "Target.impulse"));
    EXPECT_TRUE (fs::is_regular_file (outside.path() / "LinkedFolder/In.impulse"));

    // remove_all deletes symbolic links without following them, so clearing Impulse Responses
    // drops LinkedFolder and leaves the outside folder to its TempFolder.
    fs::remove_all (base / "Presets");
    fs::remove_all (base / "Impulse Responses");
}
