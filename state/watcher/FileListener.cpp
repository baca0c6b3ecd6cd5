/*
 * Joins folder and name into one normalised path with forward slashes, drops mere writes into
 * folders that still exist, and hands every other change to the callback.
 */
#include "state/watcher/FileListener.h"

#include <filesystem>

FileListener::FileListener (std::function<void (const std::string&)> onChange) : callback (std::move (onChange)) {}

void FileListener::handleFileAction (vorn::watch::WatchID, const std::string& dir, const std::string& filename,
                                     vorn::watch::Action action, std::string)
{
    const auto path = (std::filesystem::path (dir) / filename).lexically_normal();
    auto text = path.generic_string();
    // An empty filename leaves a slash after the folder's path; the root "/" keeps its own.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();

    std::error_code error;
    const bool appeared = action == vorn::watch::Action::Add || action == vorn::watch::Action::Moved;
    if (! appeared && std::filesystem::is_directory (path, error))
        return;
    if (callback)
        callback (text);
}
