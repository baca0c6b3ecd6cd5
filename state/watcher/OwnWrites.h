#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The files of one library that the plug-in wrote or removed itself and already brought into its
// library index, each with the file's status as the write left it; and the paths of that
// library's changes the data-folder watcher reported since the timer last looked. The timer then
// rescans only for a change that is not one of these writes (so the watcher's report of our own
// save does not redo the index update the save made).
class OwnWrites
{
public:
    /** Message thread: the library index holds the file at path as it is now (written or removed). */
    void recordWritten (const std::string& path);

    /** Watcher thread: a change of the library's files at path was reported. */
    void noteChange (const std::string& path);

    /** Message thread: true when changes were noted since the last call and each of them is a file
        recorded here that is still as recorded, so the index is up to date; false otherwise
        (no change noted, one of another file, or more than could be kept). Forgets the notes. */
    bool onlyOwnChanges();

    static constexpr std::size_t maxNotedChanges = 1024;
    static constexpr std::size_t maxRecordedWrites = 256;

private:
    struct Status
    {
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified {};
        bool operator== (const Status& other) const
        {
            return exists == other.exists && (! exists || (size == other.size && modified == other.modified));
        }
    };
    static std::string key (const std::string& path);
    static Status statusOf (const std::string& path);

    std::mutex mutex; // guards the notes
    std::vector<std::string> noted;
    bool overflowed = false;

    std::map<std::string, Status> written; // message thread only
};
