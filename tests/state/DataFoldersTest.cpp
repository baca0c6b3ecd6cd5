/*
 * Checks the folder layout that DataFolders derives from one base path, first as plain strings and
 * then on disk. The disk tests build it below a TempFolder through createFoldersMadeAtStart() and
 * compare what exists with an expected list or with foldersMadeAtStart(). The order of that list
 * matters, because creation follows it and ends at the first failure.
 */
#include "StateTestSupport.h"

#include "state/DataFolders.h"
#include "state/PluginUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using vorn::test::TempFolder;
using vorn::test::writeBytes;

namespace
{
// Paths come back relative to the base with forward slashes, and sorted because directory
// iteration has no defined order. Regular files are left out.
std::vector<std::string> foldersBelow (const std::filesystem::path& base)
{
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (base))
        if (entry.is_directory())
            folders.push_back (entry.path().lexically_relative (base).generic_string());
    std::sort (folders.begin(), folders.end());
    return folders;
}
} // namespace

TEST (DataFolders, PathsBelowTheBase)
{
    const DataFolders folders ("/data/VORN");
    EXPECT_EQ (folders.settingsPath, "/data/VORN/Settings");
    EXPECT_EQ (folders.importedIrPath, "/data/VORN/Impulse Responses/User/Imported");
    EXPECT_EQ (folders.factoryLfoPath, "/data/VORN/LFOs/Corvane");
    EXPECT_EQ (folders.nodePresetFolder ("Grains", true), "/data/VORN/Node Presets/Grains/User");
    EXPECT_EQ (folders.shaderPresetsPath, "/data/VORN/Shader Presets");
    EXPECT_EQ (folders.visualSettingsPath, "/data/VORN/visualSettings.txt");

    EXPECT_EQ (PluginUtils::convertToRelativePath (folders.importedIrPath + "/Hall.impulse", folders.basePath),
               "Impulse Responses/User/Imported/Hall.impulse");
}

TEST (DataFolders, StartMakesTheSeventeenFolders)
{
    TempFolder temp;
    const DataFolders folders ((temp.path() / "VORN").string());
    EXPECT_EQ (folders.foldersMadeAtStart().size(), 17u);

    EXPECT_TRUE (folders.createFoldersMadeAtStart());
    EXPECT_TRUE (folders.createFoldersMadeAtStart()); // existing folders are fine

    std::vector<std::string> expected { "Impulse Responses", "Impulse Responses/Corvane", "Impulse Responses/User",
                                        "Impulse Responses/User/Imported", "LFOs", "LFOs/Corvane", "LFOs/User",
                                        "Node Presets", "Presets", "Presets/Corvane", "Presets/User" };
    for (const auto* category : DataFolders::nodePresetCategories)
        for (const auto* side : { "Corvane", "User" })
        {
            expected.push_back (std::string ("Node Presets/") + category);
            expected.push_back (std::string ("Node Presets/") + category + "/" + side);
        }
    // std::unique only drops equal neighbours, so the sort has to come first. The loop above
    // pushes a category folder once per side, so it is in the list twice until then.
    std::sort (expected.begin(), expected.end());
    expected.erase (std::unique (expected.begin(), expected.end()), expected.end());

    // Neither "Settings", "Shader Presets" nor the "Space" and "LFO" categories are made.
    EXPECT_EQ (foldersBelow (temp.path() / "VORN"), expected);
}

TEST (DataFolders, StartStopsAtTheFirstFolderThatCannotBeMade)
{
    TempFolder temp;
    const DataFolders folders ((temp.path() / "VORN").string());
    std::filesystem::create_directories (folders.basePath);
    // A regular file at lfoPath makes creating a folder below it fail, whatever rights the test
    // runs with. The base has to exist before this file can be written.
    writeBytes (folders.lfoPath, "a file where the LFO folder belongs");

    EXPECT_FALSE (folders.createFoldersMadeAtStart());

    const auto made = folders.foldersMadeAtStart();
    // userLfoPath is expected to be the first entry that fails. An entry below lfoPath that stood
    // earlier in the list would fail the is_directory check.
    const auto failed = std::find (made.begin(), made.end(), folders.userLfoPath);
    ASSERT_NE (failed, made.end());
    for (auto it = made.begin(); it != failed; ++it)
        EXPECT_TRUE (std::filesystem::is_directory (*it)) << *it;
    // Starts at the failed entry itself. A path below a regular file counts as not existing and
    // does not throw.
    for (auto it = failed; it != made.end(); ++it)
        EXPECT_FALSE (std::filesystem::exists (*it)) << *it << " was attempted after the failure";
}
