#pragma once

#include <string>

namespace vorn::watch
{
/** A watch's identifier; a negative value is an error (nothing is watched). */
using WatchID = long;

enum class Action
{
    Add = 1,  // created, or moved in from outside the watch
    Delete,   // deleted, or moved out of the watch
    Modified, // written
    Moved     // renamed inside the watch; the old name comes with it
};

/** Told of every change below a watched folder, on the watcher's thread. */
class FileWatchListener
{
public:
    virtual ~FileWatchListener() = default;

    /** dir: the folder the entry is in; filename: the entry's name (empty for the folder itself). */
    virtual void handleFileAction (WatchID watchId, const std::string& dir, const std::string& filename, Action action,
                                   std::string oldFilename) = 0;
};
} // namespace vorn::watch
