#pragma once

#include <functional>
#include <string>

#include "state/watcher/FileWatchListener.h"

// The data-folder watcher's listener: hands the full path of each change to one function, on the
// watcher's thread. A folder that is only written into is not passed on; one that appears (made or
// moved in) is, and so is anything that went away.
class FileListener : public vorn::watch::FileWatchListener
{
public:
    explicit FileListener (std::function<void (const std::string&)> onChange);

    void handleFileAction (vorn::watch::WatchID watchId, const std::string& dir, const std::string& filename,
                           vorn::watch::Action action, std::string oldFilename) override;

private:
    std::function<void (const std::string&)> callback;
};
