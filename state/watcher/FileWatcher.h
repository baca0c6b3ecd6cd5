#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/watcher/FileWatchListener.h"

namespace vorn::watch
{
// Watches folders, with every folder below them when asked, and tells a listener of each change on
// a thread of its own (inotify on Linux). Folders created or moved in are watched as they appear.
// When the system's limit of watches is reached the rest is left unwatched and one line is logged.
//
// addWatch, removeWatch and the destructor may be called from any thread; once removeWatch (or the
// destructor) has returned, that watch's listener is not called again.
class FileWatcher
{
public:
    FileWatcher();
    ~FileWatcher();

    FileWatcher (const FileWatcher&) = delete;
    FileWatcher& operator= (const FileWatcher&) = delete;

    /** Starts watching directory; a negative result when it is no folder or cannot be watched. */
    WatchID addWatch (const std::string& directory, FileWatchListener* listener, bool recursive);
    void removeWatch (WatchID watchId);

    /** Starts the watcher's thread (once). */
    void watch();

    /** Folders watched now, over every watch. */
    size_t watchedFolderCount() const;

    static constexpr WatchID errorNotAFolder = -1;
    static constexpr WatchID errorWatcherUnavailable = -2;

private:
    struct Watch
    {
        std::string root;
        FileWatchListener* listener = nullptr;
        bool recursive = false;
    };
    struct Folder
    {
        WatchID watch = 0;
        std::string path;
    };

    void run();
    void handleEvents (const char* bytes, size_t count);
    void addFolder (WatchID watchId, const std::string& path, bool recursive);
    void removeFoldersBelow (const std::string& path);
    void forget (int descriptor, WatchID watchId);
    void notify (WatchID watchId, const std::string& dir, const std::string& filename, Action action, const std::string& oldName);

    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread thread;
    bool limitReported = false;

    // Guards the tables and every call of a listener (recursive: a listener may change watches).
    mutable std::recursive_mutex mutex;
    std::map<WatchID, Watch> watches;
    std::map<int, std::vector<Folder>> folders; // by inotify descriptor: one folder may be in several watches
    WatchID nextWatchId = 1;
};
} // namespace vorn::watch
