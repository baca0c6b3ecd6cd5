/*
 * Scans a library's folder into a tree, patches that tree for one changed file, and deletes a
 * user's file. scan() hands the walk to PluginUtils, while updateFile() follows one path down an
 * existing tree and the disk side by side, and must end with what a new scan would hold.
 * removeFile() is static and touches no tree, so a caller that keeps one has to update it
 * afterwards.
 */
#include "state/ContentLibrary.h"

#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <algorithm>
#include <filesystem>
#include <vector>

const ContentLibrary ContentLibrary::presets { "Presets", ".preset", 3 };
const ContentLibrary ContentLibrary::impulseResponses { "Impulse Responses", ".impulse", 3 };
const ContentLibrary ContentLibrary::lfos { "LFOs", ".lfo", 3 };
const ContentLibrary ContentLibrary::nodePresets { "Node Presets", ".nodepreset", 4 };

StateObject ContentLibrary::scan (const std::string& basePath, bool* linkSeen) const
{
    const auto folder = PluginUtils::to_string (FileIO::toPath (basePath) / name);
    return PluginUtils::findChildFilesWithStateObjectMetadata (folder, fileExtension, scanDepth, basePath, linkSeen);
}

bool ContentLibrary::updateFile (StateObject& tree, const std::string& absolutePath, const std::string& basePath) const
{
    namespace fs = std::filesystem;

    if (! tree.isObject())
        return false;
    const auto root = FileIO::toPath (basePath) / name;
    // With a base of /data, /data/Presets/User/a.preset becomes User/a.preset for the presets; a
    // file of another library starts with ".." and is refused below.
    const auto relative = FileIO::toPath (absolutePath).lexically_normal().lexically_relative (root.lexically_normal());
    if (relative.empty() || relative == "." || *relative.begin() == ".." || relative.is_absolute())
        return false;

    // The folders down to the file, each one a folder of the tree and no link.
    std::vector<std::string> folders;
    for (const auto& component : relative.parent_path())
        folders.push_back (PluginUtils::to_string (component));
    const auto fileName = PluginUtils::to_string (relative.filename());
    if (fileName.empty() || fileName == "." || fileName == "..")
        return false;

    std::error_code error;
    if (fs::is_symlink (fs::symlink_status (root, error)))
        return false;
    // The edits go through node, a copy, so the update relies on StateObject copies sharing their
    // members.
    auto node = tree;
    auto folder = root;
    int level = 0;
    for (const auto& component : folders)
    {
        folder /= FileIO::toPath (component);
        // An object with a "path" member is a file's entry, not a folder, so the walk cannot pass
        // through it.
        if (! node.contains (component) || ! node.at (component).isObject() || node.at (component).contains ("path"))
            return false;
        const auto status = fs::symlink_status (folder, error);
        if (error || fs::is_symlink (status) || ! fs::is_directory (status))
            return false;
        node = node.at (component);
        // below the scan's depth a folder stays an empty tree
        if (++level >= scanDepth)
            return true;
    }

    const auto file = folder / FileIO::toPath (fileName);
    const auto status = fs::symlink_status (file, error);
    if (fs::is_symlink (status) || fs::is_directory (status))
        return false;

    const auto entryPath = PluginUtils::to_string (file);
    std::string metadataText;
    StateObject metadata;
    if (! fs::exists (status) || PluginUtils::to_string (file.extension()) != fileExtension
        || ! FileIO::loadMetadata (entryPath, metadataText) || ! PluginUtils::JsonToStateObject (metadataText, metadata))
    {
        // A missing file, another extension or unreadable metadata all mean that the file is not
        // to be listed; only an entry that is a folder (an object without "path") is kept.
        if (node.contains (fileName) && ! (node.at (fileName).isObject() && ! node.at (fileName).contains ("path")))
            node.erase (fileName);
        return true;
    }

    // Set after the metadata is parsed, so a "path" stored in the file itself cannot replace the
    // real one.
    metadata.insert_or_assign ("path", StateObject (PluginUtils::convertToRelativePath (entryPath, basePath)));
    node.insert_or_assign (fileName, metadata);
    return true;
}

bool ContentLibrary::removeFile (const std::string& path, const std::string& basePath)
{
    namespace fs = std::filesystem;

    auto copy = path;
    std::replace (copy.begin(), copy.end(), '\\', '/');
    if (copy.find ("/User/") == std::string::npos)
        return false;

    for (const auto& component : FileIO::toPath (copy))
        if (component == "..")
            return false;

    const auto target = FileIO::toPath (PluginUtils::convertToAbsolutePath (copy));
    const auto name = target.filename();
    if (name.empty() || name == "." || ! PluginUtils::resolvePathInsideFolder (PluginUtils::to_string (target.parent_path()), basePath))
        return false;

    std::error_code error;
    // symlink_status looks at a link itself, so one that dangles or points at a folder can still
    // be deleted.
    const auto status = fs::symlink_status (target, error);
    if (error || ! fs::exists (status) || fs::is_directory (status))
        return false;

    return fs::remove (target, error) && ! error;
}
