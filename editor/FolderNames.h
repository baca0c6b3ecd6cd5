#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// Files the page names inside one of the data folders.
namespace FolderNames
{
/** The file name (with its extension) inside folder: nothing for an empty or absolute name, or
    one that leads out of the folder by ".." or through a symbolic link. A name may go into
    sub-folders that lie inside. */
std::optional<juce::File> fileInside (const std::string& folder, const std::string& name);

/** The path of file relative to the data folder, with the platform's separator. */
std::string storedPathOf (const juce::File& file, const std::string& basePath);
} // namespace FolderNames
