// The watcher's thread against a writer that never stops: flags are consumed meanwhile, and the
// watch is removed and the watcher destroyed while changes still come, as the processor does.
#include "state/watcher/FileListener.h"
#include "state/watcher/FileWatcher.h"
#include "state/watcher/LibraryChangeFlags.h"

#include "WatcherTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace vorn::test;

TEST (FileWatcherConcurrency, StopsCleanlyWhileChangesKeepComing)
{
    TempTree tree;
    const auto base = tree.root / "VORN";
    std::filesystem::create_directories (base / "Presets/User");

    std::atomic<bool> writing { true };
    std::thread writer ([&] {
        for (int i = 0; writing.load(); ++i)
        {
            const auto file = base / "Presets/User" / ("w" + std::to_string (i % 50) + ".preset");
            writeFile (file);
            if (i % 7 == 0)
                std::filesystem::create_directories (base / "LFOs/User" / ("f" + std::to_string (i % 5)));
            if (i % 11 == 0)
            {
                std::error_code ignored;
                std::filesystem::remove_all (base / "LFOs/User" / ("f" + std::to_string (i % 5)), ignored);
            }
        }
    });

    for (int round = 0; round < 5; ++round)
    {
        LibraryChangeFlags flags;
        std::atomic<int> callbacks { 0 };
        auto listener = std::make_unique<FileListener> ([&] (const std::string& path) {
            ++callbacks;
            flags.raiseFor (path, "Drisk_settings.txt");
        });
        auto watcher = std::make_unique<vorn::watch::FileWatcher>();
        const auto id = watcher->addWatch (base.string(), listener.get(), true);
        ASSERT_GE (id, 0);
        watcher->watch();

        // the timer's side: consume what the watcher raises
        int consumed = 0;
        ASSERT_TRUE (waitUntil ([&] {
            consumed += flags.presetsChanged.exchange (false);
            flags.lfosChanged.exchange (false);
            return consumed >= 3;
        }));

        watcher->removeWatch (id);
        const int afterRemoval = callbacks.load();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        EXPECT_EQ (callbacks.load(), afterRemoval) << "a callback after the watch was removed";
        watcher.reset(); // joins the thread while the writer goes on
        listener.reset();
    }

    writing = false;
    writer.join();
}
