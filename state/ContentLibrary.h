#pragma once

#include <string>

#include "state/StateObject.h"

// One of the four libraries of the data folder (presets, impulse responses, LFO shapes, node
// presets): where its files live, how deep it is scanned, and the deletion of a user's file.
// Message thread; no lock.
class ContentLibrary
{
public:
    static const ContentLibrary presets;
    static const ContentLibrary impulseResponses;
    static const ContentLibrary lfos;
    static const ContentLibrary nodePresets;

    /** The library's member of the file store, which is also its folder below the base folder. */
    const char* key() const noexcept { return name; }
    /** The file extension of the library's files, with its dot. */
    const char* extension() const noexcept { return fileExtension; }
    int depth() const noexcept { return scanDepth; }

    /** The library's folder below basePath, read into one tree (see findChildFilesWithStateObjectMetadata);
        linkSeen, when given, tells whether a symbolic link was met on the way. */
    StateObject scan (const std::string& basePath, bool* linkSeen = nullptr) const;

    /** Brings tree, a scan of this library holding no link, up to date for the one file at
        absolutePath that was just written or removed, as a new scan would read it (members
        added at the end). False, tree unchanged, where only a rescan can: a folder on the way
        that is a link or not in the tree, a link or folder at the path, a path outside. */
    bool updateFile (StateObject& tree, const std::string& absolutePath, const std::string& basePath) const;

    /** Deletes one file given by its stored (or absolute) path. Refused (false) unless the path
        names "/User/", has no ".." component and lies inside basePath; folders are never deleted,
        and a symbolic link is removed itself, not what it points at. */
    static bool removeFile (const std::string& path, const std::string& basePath);

private:
    constexpr ContentLibrary (const char* libraryName, const char* libraryExtension, int libraryDepth) noexcept
        : name (libraryName), fileExtension (libraryExtension), scanDepth (libraryDepth)
    {
    }

    const char* name;
    const char* fileExtension;
    int scanDepth;
};
