// The watcher on a real folder tree, through the listener and flags the processor uses.
#include "state/watcher/FileListener.h"
#include "state/watcher/FileWatcher.h"
#include "state/watcher/LibraryChangeFlags.h"

#include "WatcherTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

using namespace vorn::test;
namespace fs = std::filesystem;

namespace
{
// Every name a watch reported as appeared (added or moved in), and how many calls came.
class RecordingListener : public vorn::watch::FileWatchListener
{
public:
    // The watch calls this while the test body reads the results, so everything below happens
    // under the mutex.
    void handleFileAction (vorn::watch::WatchID, const std::string& dir, const std::string& filename, vorn::watch::Action action,
                           std::string oldFilename) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Deletes and modifications count too, so a comparison of this number notices a late call
        // of whatever kind.
        ++calls;
        if (action == vorn::watch::Action::Add || action == vorn::watch::Action::Moved)
            appeared.insert (dir + "/" + filename);
        // The old name is kept bare, as it arrives, while `appeared` holds the folder and the name
        // joined by a slash.
        if (action == vorn::watch::Action::Moved)
            oldNames.insert (oldFilename);
    }
    size_t appearedCount()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return appeared.size();
    }
    bool saw (const std::string& path)
    {
        std::lock_guard<std::mutex> lock (mutex);
        return appeared.count (path) > 0;
    }

    // Open to the tests, which lock it themselves to read `oldNames` and `calls`. It is not
    // recursive: calling appearedCount() or saw() while holding it would deadlock.
    std::mutex mutex;
    // Sets, so a file reported twice counts once and a count of 1000 means 1000 different paths.
    std::set<std::string> appeared, oldNames;
    size_t calls = 0;
};

// A data folder watched the way the processor watches its own.
class WatchedDataFolder : public ::testing::Test
{
protected:
    // The folders are made before the watch is added, so that making them is not itself a change
    // to report. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        base = tree.root / "VORN";
        for (const auto* folder : { "Presets/User", "Node Presets/Volt/User/Sub", "LFOs/User", "Impulse Responses/User", "Settings",
                                    "Shader Presets" })
            fs::create_directories (base / folder);
        watchId = watcher.addWatch (base.string(), &listener, true);
        ASSERT_GE (watchId, 0);
        watcher.watch();
    }

    // Reads and clears each flag in one atomic step, so a change arriving meanwhile is kept for
    // the next call. The letters come in the fixed order p, n, i, l, s, and expected strings must
    // follow it.
    std::string raised()
    {
        std::string s;
        s += flags.presetsChanged.exchange (false) ? "p" : "";
        s += flags.nodePresetsChanged.exchange (false) ? "n" : "";
        s += flags.irsChanged.exchange (false) ? "i" : "";
        s += flags.lfosChanged.exchange (false) ? "l" : "";
        s += flags.settingsChanged.exchange (false) ? "s" : "";
        return s;
    }

    // Only looks and clears nothing, so polling with it leaves the flags for raised() to compare.
    bool anyRaised() const
    {
        return flags.presetsChanged || flags.nodePresetsChanged || flags.irsChanged || flags.lfosChanged || flags.settingsChanged;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // watcher goes before the listener it calls, the flags that listener raises and the tree on
    // disk.
    TempTree tree;
    fs::path base;
    LibraryChangeFlags flags;
    FileListener listener { [this] (const std::string& path) { flags.raiseFor (path, "Drisk_settings.txt"); } };
    vorn::watch::FileWatcher watcher;
    vorn::watch::WatchID watchId = -1;
};
} // namespace

// The cases share one tree and run in order. Some build on earlier ones: the file in Bank/Deep
// needs the folder moved in just before, and Saw.lfo follows the making of LFOs/User/New.
TEST_F (WatchedDataFolder, EveryKindOfChangeRaisesItsFlags)
{
    // Lies beside the watched base, not below it, so filling it raises nothing. Only the later
    // rename brings Bank into view, with a sub-folder and a file already inside.
    const fs::path outside = tree.root / "outside";
    fs::create_directories (outside / "Bank/Deep");
    writeFile (outside / "Bank/Deep/x.preset");

    const struct
    {
        const char* what;
        std::function<void()> change;
        // The exact letters raised() must return; an empty string means that the change must raise
        // nothing.
        const char* flags;
    } cases[] = {
        { "preset saved through a temporary file", [&] {
             // The temporary name ends in .tmp and so raises no flag of its own; the "p" has to
             // come from the rename.
             writeFile (base / "Presets/User/.Soft.preset.1.tmp");
             fs::rename (base / "Presets/User/.Soft.preset.1.tmp", base / "Presets/User/Soft.preset");
         }, "p" },
        { "node-preset sub-folder deleted", [&] { fs::remove_all (base / "Node Presets/Volt/User/Sub"); }, "n" },
        { "folder made in the base folder", [&] { fs::create_directory (base / "Empty"); }, "pnils" },
        { "visual settings written", [&] { writeFile (base / "visualSettings.txt"); }, "" },
        { "shader preset written", [&] { writeFile (base / "Shader Presets/Glow.json"); }, "" },
        { "a settings file's name in another folder", [&] { writeFile (base / "LFOs/Drisk_settings.txt"); }, "s" },
        { "folder moved in", [&] { fs::rename (outside / "Bank", base / "Presets/User/Bank"); }, "p" },
        { "file in the folder moved in", [&] { writeFile (base / "Presets/User/Bank/Deep/y.preset"); }, "p" },
        { "folder made in a library", [&] { fs::create_directory (base / "LFOs/User/New"); }, "l" },
        { "file in that new folder", [&] { writeFile (base / "LFOs/User/New/Saw.lfo"); }, "l" },
        { "impulse response deleted", [&] {
             writeFile (base / "Impulse Responses/User/Hall.impulse");
             // The file's creation raises the same flag as its deletion, so it is awaited and
             // cleared first. A failing ASSERT leaves only this lambda, and the loop over the
             // cases goes on.
             ASSERT_TRUE (waitUntil ([&] { return flags.irsChanged.load(); }));
             raised();
             fs::remove (base / "Impulse Responses/User/Hall.impulse");
         }, "i" },
    };

    for (const auto& c : cases)
    {
        raised();
        c.change();
        // A case that expects silence has no event to wait for and relies on the pause below
        // alone.
        if (*c.flags != 0)
        {
            // Returns at the first flag that shows; the comparison after the pause then checks the
            // whole set, so a surplus letter fails as well as a lacking one.
            EXPECT_TRUE (waitUntil ([&] { return anyRaised(); })) << c.what;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100)); // let stray events come
        EXPECT_EQ (raised(), c.flags) << c.what;
    }
}

TEST_F (WatchedDataFolder, ABurstOfAThousandFilesIsSeenWhole)
{
    // Destroyed before the fixture's watcher, so its watch has to be removed before this test
    // returns.
    RecordingListener recorder;
    const auto folder = base / "Presets/User/Burst";
    fs::create_directories (folder);
    // A second, non-recursive watch on a folder that the fixture's recursive watch already covers;
    // both are expected to report the same files.
    const auto id = watcher.addWatch (folder.string(), &recorder, false);
    ASSERT_GE (id, 0);

    for (int i = 0; i < 1000; ++i)
        writeFile (folder / ("p" + std::to_string (i) + ".preset"));
    EXPECT_TRUE (waitUntil ([&] { return recorder.appearedCount() >= 1000; })) << recorder.appearedCount();
    EXPECT_TRUE (recorder.saw ((folder / "p999.preset").string()));
    EXPECT_TRUE (waitUntil ([&] { return flags.presetsChanged.load(); }));

    // a rename inside the watch comes as one move with its old name
    fs::rename (folder / "p0.preset", folder / "renamed.preset");
    // The new name is recorded before the old one but under the same lock, so once it is seen,
    // `oldNames` is complete for this move.
    EXPECT_TRUE (waitUntil ([&] { return recorder.saw ((folder / "renamed.preset").string()); }));
    {
        std::lock_guard<std::mutex> lock (recorder.mutex);
        EXPECT_EQ (recorder.oldNames, (std::set<std::string> { "p0.preset" }));
    }

    // once removed, a watch reports nothing more
    watcher.removeWatch (id);
    size_t calls;
    {
        // The count is taken after removeWatch(), so calls made up to the removal are part of it.
        std::lock_guard<std::mutex> lock (recorder.mutex);
        calls = recorder.calls;
    }
    writeFile (folder / "late.preset");
    EXPECT_TRUE (waitUntil ([&] { return flags.presetsChanged.exchange (false); })); // the other watch still sees it
    std::lock_guard<std::mutex> lock (recorder.mutex);
    EXPECT_EQ (recorder.calls, calls);
}

// A refused watch shows as a negative id: here for a missing path, a plain file and a null
// listener.
TEST (FileWatcher, WatchesOnlyFolders)
{
    TempTree tree;
    writeFile (tree.root / "file.txt");
    RecordingListener listener;
    vorn::watch::FileWatcher watcher;
    EXPECT_LT (watcher.addWatch ((tree.root / "missing").string(), &listener, true), 0);
    EXPECT_LT (watcher.addWatch ((tree.root / "file.txt").string(), &listener, true), 0);
    EXPECT_LT (watcher.addWatch (tree.root.string(), nullptr, true), 0);
    // Refused calls must leave no folder registered.
    EXPECT_EQ (watcher.watchedFolderCount(), 0u);

    fs::create_directories (tree.root / "a/b/c");
    fs::create_directory_symlink (tree.root / "a", tree.root / "loop"); // links are not followed
    const auto id = watcher.addWatch (tree.root.string(), &listener, true);
    ASSERT_GE (id, 0);
    // The four are the root, a, a/b and a/b/c. Neither file.txt nor the link "loop" adds to the
    // number.
    EXPECT_EQ (watcher.watchedFolderCount(), 4u);
    watcher.removeWatch (id);
    EXPECT_EQ (watcher.watchedFolderCount(), 0u);
    watcher.removeWatch (id); // twice is harmless
}
