#include "editor/FolderNames.h"

#include "state/FileIO.h"
#include "state/PluginUtils.h"

namespace FolderNames
{
std::optional<juce::File> fileInside (const std::string& folder, const std::string& name)
{
    if (name.empty() || FileIO::toPath (name).is_absolute() || name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    const auto inside = PluginUtils::resolvePathInsideFolder (name, folder);
    if (! inside)
        return std::nullopt;
    return juce::File (juce::String::fromUTF8 (inside->c_str()));
}

std::string storedPathOf (const juce::File& file, const std::string& basePath)
{
    return file.getRelativePathFrom (juce::File (juce::String::fromUTF8 (basePath.c_str()))).toStdString();
}
} // namespace FolderNames
