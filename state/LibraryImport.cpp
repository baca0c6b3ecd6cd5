#include "state/LibraryImport.h"

#include "state/FileIO.h"
#include "state/ImpulseResponseLoader.h"
#include "state/PluginUtils.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The folder's files (links followed) with the extension, in name order.
std::vector<fs::path> filesWithExtension (const fs::path& folder, const std::string& extension)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
    {
        std::error_code statusError;
        if (it->is_regular_file (statusError) && PluginUtils::to_string (it->path().extension()) == extension)
            files.push_back (it->path());
    }
    std::sort (files.begin(), files.end());
    return files;
}

// The destination sub-folder: the library folder / the chosen folder's own name.
fs::path destinationFor (const fs::path& folder, const std::string& library)
{
    auto name = folder.filename();
    if (name.empty())
        name = folder.parent_path().filename(); // a path given with a trailing separator
    const auto destination = FileIO::toPath (library) / name;
    std::error_code error;
    if (! fs::is_directory (destination, error))
        fs::create_directories (destination, error);
    return destination;
}

bool takenAlready (const fs::path& file)
{
    std::error_code error;
    if (! fs::exists (fs::symlink_status (file, error)))
        return false;
    std::cout << "Import: \"" << PluginUtils::to_string (file) << "\" is already in the library and was kept" << std::endl;
    return true;
}

bool isFolder (const std::string& folder)
{
    std::error_code error;
    return ! folder.empty() && fs::is_directory (FileIO::toPath (folder), error);
}
} // namespace

bool LibraryImport::copyFactoryFolder (const std::string& folder, const std::string& destinationLibrary, const std::string& extension,
                                       const std::string& version)
{
    if (! isFolder (folder))
        return false;
    const auto source = FileIO::toPath (folder);
    const auto destination = destinationFor (source, destinationLibrary);

    for (const auto& file : filesWithExtension (source, extension))
    {
        std::string metadataText, payload;
        StateObject metadata;
        if (! FileIO::load (PluginUtils::to_string (file), metadataText, payload) || ! PluginUtils::JsonToStateObject (metadataText, metadata))
            return false;

        metadata.insert_or_assign ("factory", StateObject (true));
        metadata.insert_or_assign ("createdAt", StateObject (PluginUtils::currentTimeMillis()));
        metadata.insert_or_assign ("version", StateObject (version));

        const auto target = destination / file.filename().replace_extension (extension);
        if (takenAlready (target))
            continue;
        if (! FileIO::save (PluginUtils::to_string (target), StateObject::serialize (metadata), payload))
            return false;
    }
    return true;
}

bool LibraryImport::importImpulseResponses (const std::string& folder, const std::string& destinationLibrary, const std::string& author,
                                            bool factory, bool embedAudio, bool useVisualSettings, const StateObject& visualSettings,
                                            const std::string& basePath, const std::string& version)
{
    if (! isFolder (folder))
        return false;
    const auto source = FileIO::toPath (folder);
    const auto destination = destinationFor (source, destinationLibrary);

    const auto links = filesWithExtension (source, ".impulse");
    std::set<fs::path> linkedNames;
    for (const auto& link : links)
        linkedNames.insert (link.filename());

    for (const auto& wav : filesWithExtension (source, ".wav"))
    {
        auto name = wav.filename().replace_extension (".impulse");
        if (linkedNames.count (name) > 0)
            continue; // the folder's own ".impulse" of that name is linked below instead

        auto metadata = PluginUtils::createIRMetadata (author, "", StateObject(), StateObject(), factory, version);
        juce::AudioBuffer<float> payload;
        if (embedAudio)
        {
            auto audio = PluginUtils::readAudioFile (PluginUtils::to_string (wav));
            if (audio.sampleRate == 0)
                continue;
            ImpulseResponseLoader::keepFirstTwoChannels (audio.buffer, PluginUtils::to_string (wav));
            if (! ImpulseResponseLoader::isUsable (audio.buffer, audio.sampleRate, PluginUtils::to_string (wav)))
                continue;
            metadata.insert_or_assign ("sampleRate", StateObject (static_cast<double> (audio.sampleRate)));
            payload = std::move (audio.buffer);
        }
        else
        {
            std::error_code error;
            const auto size = fs::file_size (wav, error);
            if (! error && static_cast<long long> (size) > maxReferencedBytes)
                continue;
            metadata.insert_or_assign ("referencePath", StateObject (PluginUtils::to_string (fs::absolute (wav))));
        }

        const auto target = destination / name;
        const auto stored = PluginUtils::convertToRelativePath (PluginUtils::to_string (target), basePath);
        if (useVisualSettings && visualSettings.contains (stored))
            metadata.insert_or_assign ("visualSettings", visualSettings.at (stored));

        if (takenAlready (target))
            continue;
        if (! FileIO::save (PluginUtils::to_string (target), StateObject::serialize (metadata), payload))
            return false;
    }

    for (const auto& link : links)
    {
        const auto target = destination / link.filename();
        if (takenAlready (target))
            continue;
        std::error_code error;
        fs::create_symlink (fs::absolute (link), target, error);
        if (error)
            return false;
    }
    return true;
}
