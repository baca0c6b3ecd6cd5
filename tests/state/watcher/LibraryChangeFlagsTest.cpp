/*
 * Checks how a changed path becomes library flags, without a running watcher. The first test feeds
 * plain path strings to the flags and compares the result as letters. The second calls the
 * listener's handler directly, over a small real tree, and records which paths reach its callback.
 */
#include "state/watcher/FileListener.h"
#include "state/watcher/LibraryChangeFlags.h"

#include "WatcherTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The flags as letters: p(resets) n(ode presets) i(mpulse responses) l(fos) s(ettings).
std::string raised (const LibraryChangeFlags& f)
{
    // Reads without clearing, in the fixed order p, n, i, l, s, so an expected "pl" can't be
    // written "lp".
    std::string s;
    s += f.presetsChanged ? "p" : "";
    s += f.nodePresetsChanged ? "n" : "";
    s += f.irsChanged ? "i" : "";
    s += f.lfosChanged ? "l" : "";
    s += f.settingsChanged ? "s" : "";
    return s;
}
} // namespace

// The paths need not exist. A name without an extension is taken as a folder, so "Shader Presets"
// itself raises "p" while Glow.json inside it raises nothing. The base folder, or an unknown
// folder directly in it, raises all five.
TEST (LibraryChangeFlags, ClassificationOfAChangedPath)
{
    const struct
    {
        const char* path;
        const char* flags;
    } cases[] = {
        { "/d/VORN/Presets/User/Soft.preset", "p" },
        { "/d/VORN/Node Presets/Volt/User/Hot.nodepreset", "n" },
        { "/d/VORN/Impulse Responses/User/Imported/Hall.impulse", "i" },
        { "/d/VORN/LFOs/User/Saw.lfo", "l" },
        { "/d/VORN/LFOs/User/Saw.lfo.tmp", "" },             // a writer's temporary file
        { "/d/VORN/Presets/User/Soft.PRESET", "" },          // extensions are case-sensitive
        { "/d/VORN/Settings/Drisk_settings.txt", "s" },
        { "/d/VORN/LFOs/Drisk_settings.txt", "s" },          // the name counts, wherever it lies
        { "/d/VORN/visualSettings.txt", "" },
        { "/d/VORN/Shader Presets/Glow.json", "" },
        { "/d/VORN/Impulse Responses/User/Room.wav", "" },
        { "/d/VORN/Node Presets/Volt/User/Sub", "n" },       // a folder: by the library it is in
        { "/d/VORN/Presets/User/Pads", "p" },
        { "/d/VORN/Shader Presets", "p" },
        { "/d/VORN/LFOs/User/New", "l" },
        { "/d/VORN/Impulse Responses/User/Rooms", "i" },
        { "/d/VORN/Settings", "s" },
        { "/d/VORN/New Folder", "pnils" },
        { "/d/VORN", "pnils" },
        { "/elsewhere/folder", "" },
        { "/d/VORN/.preset", "p" },
    };

    for (const auto& c : cases)
    {
        // New flags for each case, since raiseFor() only adds and letters would otherwise pile up.
        LibraryChangeFlags flags;
        flags.raiseFor (c.path, "Drisk_settings.txt");
        EXPECT_EQ (raised (flags), c.flags) << c.path;
    }

    // raising never clears
    LibraryChangeFlags flags;
    // Set by hand beforehand: the "l" in the result shows that it outlived a change to another
    // library.
    flags.lfosChanged = true;
    flags.raiseFor ("/d/VORN/Presets/User/a.preset", "Drisk_settings.txt");
    EXPECT_EQ (raised (flags), "pl");
}

// Needs real entries on disk, because a modified file is passed on and a modified folder is not,
// though the action is the same.
TEST (FileListener, PassesChangesOnButNotFoldersThatAreOnlyWrittenInto)
{
    vorn::test::TempTree tree;
    std::filesystem::create_directories (tree.root / "Presets/User/Pads");
    vorn::test::writeFile (tree.root / "Presets/User/a.preset");

    std::vector<std::string> seen;
    FileListener listener ([&seen] (const std::string& path) { seen.push_back (path); });
    const auto user = (tree.root / "Presets/User").string();
    using vorn::watch::Action;

    const struct
    {
        Action action;
        const char* name;
        // Whether the callback must receive the path, exactly once.
        bool passed;
    } cases[] = {
        { Action::Modified, "a.preset", true },
        { Action::Add, "a.preset", true },
        { Action::Delete, "gone.preset", true },
        { Action::Delete, "GoneFolder", true },   // no folder any more
        { Action::Modified, "Pads", false },      // an existing folder that changed
        { Action::Add, "Pads", true },            // a folder that appeared
        { Action::Moved, "Pads", true },          // or was moved in
    };
    for (const auto& c : cases)
    {
        seen.clear();
        // Called on the test's own thread, so `seen` needs no lock.
        listener.handleFileAction (1, user, c.name, c.action, {});
        // Stops the test on a wrong count, so that seen[0] below is never read from an empty
        // vector.
        ASSERT_EQ (seen.size(), c.passed ? 1u : 0u) << c.name;
        if (c.passed)
        {
            EXPECT_EQ (seen[0], user + "/" + c.name);
        }
    }

    seen.clear();
    // An empty name stands for the watched folder itself: its path is passed on with no slash
    // appended.
    listener.handleFileAction (1, user, "", Action::Add, {});
    EXPECT_EQ (seen, (std::vector<std::string> { user }));
}
