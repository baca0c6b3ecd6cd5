/*
 * Decides whether noted changes are merely the plug-in's own writes, by comparing the status
 * stored after each write with the file's status now. Both lookups go through key, so different
 * spellings of a path meet. Any doubt ends in false.
 */
#include "state/watcher/OwnWrites.h"

std::string OwnWrites::key (const std::string& path)
{
    auto text = std::filesystem::path (path).lexically_normal().generic_string();
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

OwnWrites::Status OwnWrites::statusOf (const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    Status status;
    const auto kind = fs::symlink_status (path, error);
    if (error || ! fs::is_regular_file (kind))
        return status; // missing, or something a write of ours does not leave
    status.size = fs::file_size (path, error);
    if (error)
        return status;
    status.modified = fs::last_write_time (path, error);
    status.exists = ! error;
    return status;
}

void OwnWrites::recordWritten (const std::string& path)
{
    // Forgetting the records only makes onlyOwnChanges answer false for those files.
    if (written.size() >= maxRecordedWrites)
        written.clear();
    written[key (path)] = statusOf (path);
}

void OwnWrites::noteChange (const std::string& path)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (noted.size() >= maxNotedChanges)
        overflowed = true;
    else
        noted.push_back (path);
}

bool OwnWrites::onlyOwnChanges()
{
    std::vector<std::string> changes;
    bool lost = false;
    {
        // The notes are swapped out under the lock, so the slower file checks below do not hold up
        // noteChange.
        std::lock_guard<std::mutex> lock (mutex);
        changes.swap (noted);
        lost = overflowed;
        overflowed = false;
    }
    if (lost || changes.empty())
        return false;
    for (const auto& path : changes)
    {
        const auto found = written.find (key (path));
        // A recorded removal matches as long as the file is still missing.
        if (found == written.end() || ! (found->second == statusOf (path)))
            return false;
    }
    return true;
}
