/*
 * Turns raw inotify events into listener calls on one background thread. addWatch fills two tables
 * under the mutex: one holds what was asked for, the other maps each inotify descriptor to the
 * watches that cover its folder. The thread sleeps in poll, reads events in batches and hands each
 * batch, under the same mutex, to handleEvents, which finds the folder, pairs the halves of
 * renames and reports through notify. The destructor ends the loop by writing to an eventfd that
 * poll also waits on.
 */
#include "state/watcher/FileWatcher.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <algorithm>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace vorn::watch
{
namespace
{
// IN_CLOSE_WRITE reports a file once its writer closes it, not at each write. IN_ONLYDIR refuses a
// path that is no folder, and IN_EXCL_UNLINK ends events for files already unlinked but still
// open.
constexpr uint32_t eventMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr size_t readBufferBytes = 64 * 1024;

std::string join (const std::string& dir, const std::string& name) { return name.empty() ? dir : dir + "/" + name; }

// The first half of a rename, until its second half (same cookie) comes or the batch ends.
struct PendingMove
{
    uint32_t cookie = 0;
    WatchID watch = 0;
    std::string dir, name;
};
} // namespace

// Both descriptors are non-blocking, so run can read until the queue is empty. A failed call
// leaves -1, which addWatch and watch test for.
FileWatcher::FileWatcher()
    : inotifyFd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)),
      wakeFd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

FileWatcher::~FileWatcher()
{
    // The thread is joined before the descriptors close, because run still polls them. The mutex
    // is not held here: run may need it to finish its batch, and the join would then never return.
    if (thread.joinable())
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        thread.join();
    }
    if (inotifyFd >= 0)
        ::close (inotifyFd);
    if (wakeFd >= 0)
        ::close (wakeFd);
}

WatchID FileWatcher::addWatch (const std::string& directory, FileWatchListener* listener, bool recursive)
{
    std::error_code error;
    if (inotifyFd < 0 || wakeFd < 0)
        return errorWatcherUnavailable;
    if (listener == nullptr || ! std::filesystem::is_directory (directory, error))
        return errorNotAFolder;

    std::lock_guard<std::recursive_mutex> lock (mutex);
    const auto id = nextWatchId++;
    watches[id] = { directory, listener, recursive };
    addFolder (id, directory, recursive);
    // addFolder returns nothing, so success shows in the table: if no folder belongs to id, not
    // even the root could be watched, and the entry is taken back.
    for (const auto& [descriptor, owners] : folders)
        for (const auto& owner : owners)
            if (owner.watch == id)
                return id;
    watches.erase (id);
    return errorWatcherUnavailable;
}

void FileWatcher::removeWatch (WatchID watchId)
{
    std::lock_guard<std::recursive_mutex> lock (mutex);
    // forget may erase from folders, so the descriptors are copied before the loop that calls it.
    std::vector<int> descriptors;
    for (const auto& [descriptor, owners] : folders)
        descriptors.push_back (descriptor);
    for (const int descriptor : descriptors)
        forget (descriptor, watchId);
    watches.erase (watchId);
}

void FileWatcher::watch()
{
    std::lock_guard<std::recursive_mutex> lock (mutex);
    if (! thread.joinable() && inotifyFd >= 0 && wakeFd >= 0)
        thread = std::thread ([this] { run(); });
}

size_t FileWatcher::watchedFolderCount() const
{
    std::lock_guard<std::recursive_mutex> lock (mutex);
    // A folder covered by two watches counts twice.
    size_t count = 0;
    for (const auto& [descriptor, owners] : folders)
        count += owners.size();
    return count;
}

void FileWatcher::forget (int descriptor, WatchID watchId)
{
    const auto it = folders.find (descriptor);
    if (it == folders.end())
        return;
    auto& owners = it->second;
    // Other watches may share the descriptor, so inotify lets go of it only with its last owner.
    // The IN_IGNORED event that follows finds no entry in folders and is skipped.
    owners.erase (std::remove_if (owners.begin(), owners.end(), [watchId] (const Folder& f) { return f.watch == watchId; }), owners.end());
    if (owners.empty())
    {
        ::inotify_rm_watch (inotifyFd, descriptor);
        folders.erase (it);
    }
}

void FileWatcher::addFolder (WatchID watchId, const std::string& path, bool recursive)
{
    // inotify returns the existing descriptor for a folder it already watches, which is why each
    // descriptor has a list of owners.
    const int descriptor = ::inotify_add_watch (inotifyFd, path.c_str(), eventMask);
    if (descriptor < 0)
    {
        // ENOSPC is the limit on watches, logged once per FileWatcher. Other failures, such as a
        // folder already gone, are passed over silently.
        if (errno == ENOSPC && ! limitReported)
        {
            limitReported = true;
            std::cerr << "Data-folder watcher: the system's limit of watched folders is reached; changes below \"" << path
                      << "\" and further new folders are not seen" << std::endl;
        }
        return;
    }
    auto& owners = folders[descriptor];
    for (auto& owner : owners)
        if (owner.watch == watchId)
        {
            owner.path = path; // the same folder again, perhaps under a new name
            return;
        }
    owners.push_back ({ watchId, path });

    if (! recursive)
        return;
    std::error_code error;
    // The folder is watched before it is listed, so a subfolder made meanwhile shows up in the
    // listing or as an event; if in both, the owner check above keeps it single.
    for (std::filesystem::directory_iterator it (path, error), end; ! error && it != end; it.increment (error))
    {
        std::error_code statusError;
        // symlink_status does not follow links, so a link to a parent folder cannot make this
        // recurse forever.
        if (it->symlink_status (statusError).type() == std::filesystem::file_type::directory)
            addFolder (watchId, it->path().string(), true);
    }
}

void FileWatcher::removeFoldersBelow (const std::string& path)
{
    // The slash keeps siblings apart: for "/data/a", "/data/a/b" matches but "/data/ab" does not.
    const auto prefix = path + "/";
    std::vector<std::pair<int, WatchID>> below;
    for (const auto& [descriptor, owners] : folders)
        for (const auto& owner : owners)
            if (owner.path == path || owner.path.compare (0, prefix.size(), prefix) == 0)
                below.emplace_back (descriptor, owner.watch);
    for (const auto& [descriptor, watchId] : below)
        forget (descriptor, watchId);
}

void FileWatcher::notify (WatchID watchId, const std::string& dir, const std::string& filename, Action action, const std::string& oldName)
{
    // Looked up anew for every call, since an earlier listener call may have removed the watch
    // while handleEvents still works on its copied owners.
    const auto watch = watches.find (watchId);
    if (watch == watches.end() || watch->second.listener == nullptr)
        return;
    try
    {
        watch->second.listener->handleFileAction (watchId, dir, filename, action, oldName);
    }
    catch (...)
    {
        // a listener's failure must not end the watcher's thread
    }
}

void FileWatcher::run()
{
    alignas (inotify_event) char buffer[readBufferBytes];
    pollfd fds[2] = { { inotifyFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };

    for (;;)
    {
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the inotify descriptor, so stopping does not wait for changes still
        // queued.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        for (;;)
        {
            const auto count = ::read (inotifyFd, buffer, sizeof (buffer));
            if (count <= 0)
                break;
            // Taken per batch and released before the next read, which lets other threads change
            // watches in between.
            std::lock_guard<std::recursive_mutex> lock (mutex);
            handleEvents (buffer, static_cast<size_t> (count));
        }
    }
}

void FileWatcher::handleEvents (const char* bytes, size_t count)
{
    // The first half of a rename (one entry per watch of its folder) until its second half comes.
    std::vector<PendingMove> pendingMoves;
    // A half still waiting here has no known destination, so the entry counts as deleted from its
    // old folder.
    auto flushPending = [&] {
        for (const auto& move : pendingMoves)
            notify (move.watch, move.dir, move.name, Action::Delete, {});
        pendingMoves.clear();
    };

    for (size_t offset = 0; offset + sizeof (inotify_event) <= count;)
    {
        const auto* event = reinterpret_cast<const inotify_event*> (bytes + offset);
        // The name, padded to len bytes, follows the header. Advancing first lets every continue
        // below move on to the next event.
        offset += sizeof (inotify_event) + event->len;

        // An overflow event carries no valid descriptor, so it must be handled before the folder
        // lookup.
        if (event->mask & IN_Q_OVERFLOW)
        {
            // Changes were lost: every watched tree counts as changed.
            flushPending();
            const auto roots = watches;
            for (const auto& [id, watch] : roots)
                notify (id, watch.root, {}, Action::Add, {});
            continue;
        }

        const auto folder = folders.find (event->wd);
        if (folder == folders.end())
            continue;
        // The kernel has dropped this watch itself, for example because the folder was deleted, so
        // only the table entry is left to remove.
        if (event->mask & IN_IGNORED)
        {
            folders.erase (folder);
            continue;
        }

        const auto owners = folder->second; // copied: the tables may change below
        const std::string name = event->len > 0 ? std::string (event->name) : std::string();
        const bool isFolder = (event->mask & IN_ISDIR) != 0;

        if (event->mask & IN_MOVED_FROM)
        {
            flushPending();
            // inotify descriptors follow a folder to its new place, where the stored paths would
            // be wrong. If it lands in a recursive watch, IN_MOVED_TO adds it again.
            if (isFolder)
                removeFoldersBelow (join (owners.front().path, name));
            for (const auto& owner : owners)
                pendingMoves.push_back ({ event->cookie, owner.watch, owner.path, name });
            continue;
        }

        if (event->mask & (IN_CREATE | IN_MOVED_TO))
        {
            // Renaming "a.tmp" to "b.preset" in one folder gives two events with one cookie, which
            // become a single Moved for "b.preset" with the old name "a.tmp".
            const bool completesMove = (event->mask & IN_MOVED_TO) && ! pendingMoves.empty() && pendingMoves.front().cookie == event->cookie;
            const auto oldName = completesMove ? pendingMoves.front().name : std::string();
            if (completesMove)
            {
                // a watch that saw the entry leave without seeing where it went: gone for that watch
                for (const auto& move : pendingMoves)
                    if (std::none_of (owners.begin(), owners.end(), [&move] (const Folder& f) { return f.watch == move.watch; }))
                        notify (move.watch, move.dir, move.name, Action::Delete, {});
                pendingMoves.clear();
            }
            else
                flushPending();

            for (const auto& owner : owners)
            {
                const auto watch = watches.find (owner.watch);
                // Watched before it is reported, so what the listener triggers inside the new
                // folder is already seen.
                if (isFolder && watch != watches.end() && watch->second.recursive)
                    addFolder (owner.watch, join (owner.path, name), true);
                notify (owner.watch, owner.path, name, completesMove ? Action::Moved : Action::Add, oldName);
            }
            continue;
        }

        flushPending();
        for (const auto& owner : owners)
        {
            if (event->mask & IN_DELETE)
                notify (owner.watch, owner.path, name, Action::Delete, {});
            else if (event->mask & IN_CLOSE_WRITE)
                notify (owner.watch, owner.path, name, Action::Modified, {});
        }
    }
    // Nothing waits across reads: a rename split between two batches is reported as Delete, then
    // Add.
    flushPending();
}
} // namespace vorn::watch
