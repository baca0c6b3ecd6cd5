#include "state/ContentLibrary.h"

#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <algorithm>
#include <filesystem>

const ContentLibrary ContentLibrary::presets { "Presets", ".preset", 3 };
const ContentLibrary ContentLibrary::impulseResponses { "Impulse Responses", ".impulse", 3 };
const ContentLibrary ContentLibrary::lfos { "LFOs", ".lfo", 3 };
const ContentLibrary ContentLibrary::nodePresets { "Node Presets", ".nodepreset", 4 };

StateObject ContentLibrary::scan (const std::string& basePath) const
{
    const auto folder = PluginUtils::to_string (FileIO::toPath (basePath) / name);
    return PluginUtils::findChildFilesWithStateObjectMetadata (folder, fileExtension, scanDepth, basePath);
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
    const auto status = fs::symlink_status (target, error);
    if (error || ! fs::exists (status) || fs::is_directory (status))
        return false;

    return fs::remove (target, error) && ! error;
}
