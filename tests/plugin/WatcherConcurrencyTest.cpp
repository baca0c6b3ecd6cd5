// The processor's data-folder watcher against a writer that never stops: the timer consumes what
// it raises, and each processor stops its watcher's thread when it goes (run under ThreadSanitizer too).
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace vorn::test;

TEST (WatcherConcurrency, ProcessorsStartAndStopTheirWatchersWhileFilesChange)
{
    // The folders exist before the first processor and outlive the last one, because each round
    // builds a fresh processor on the same tree.
    initialiseJuceOnce();
    TemporaryPluginFolders folders;
    folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
    const auto presets = folders.dataFolder.getChildFile ("Presets/User");
    presets.createDirectory();

    std::atomic<bool> writing { true };
    // The lambda captures the flag and the folder by reference, so the thread must be joined
    // before those locals go out of scope.
    std::thread writer ([&] {
        for (int i = 0; writing.load(); ++i)
        {
            // Twenty names are reused in turn, so from i = 20 on a save hits an existing path (i =
            // 23 writes w3.preset again).
            const auto name = "w" + std::to_string (i % 20) + ".preset";
            FileIO::save (presets.getChildFile (name).getFullPathName().toStdString(), "{\"name\":\"w\"}", "{}");
            if (i % 9 == 0)
                presets.getChildFile ("Folder" + std::to_string (i % 3)).createDirectory();
            // Folder0 is created at i = 0, 9, 18 and so on, and removed at i = 0, 39, 78, so
            // folders vanish as well as appear.
            if (i % 13 == 0)
                presets.getChildFile ("Folder" + std::to_string (i % 3)).deleteRecursively();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int round = 0; round < 4; ++round)
    {
        RecordingProcessor processor;
        processor.prepareToPlay (48000.0, 64);
        // With the timer stopped, the callback runs only where the loop below calls it.
        processor.stopTimer();
        ASSERT_TRUE (processor.initialised.load());

        // the watcher raises, the timer rescans and sends
        int rescans = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // A second rescan shows that a change is still noticed after an earlier one was consumed;
        // the deadline bounds the wait.
        while (rescans < 2 && std::chrono::steady_clock::now() < deadline)
        {
            // Cleared before each tick so that no recorded call is counted twice.
            processor.calls.clear();
            processor.timerCallback();
            for (const auto& call : processor.calls)
                rescans += call.name == "__receivePresetLibrary__";
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        EXPECT_GE (rescans, 2) << "round " << round;
    }

    // The flag must drop before the join, or the writer would loop forever.
    writing = false;
    writer.join();
}
