#include "state/LibraryImport.h"
#include "state/LogLine.h"

#include "state/FileIO.h"
#include "state/ImpulseResponseLoader.h"
#include "state/PluginUtils.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The folder's files (links followed) with the extension, in name order; nothing when the folder
// cannot be listed whole.
std::optional<std::vector<fs::path>> filesWithExtension (const fs::path& folder, const std::string& extension)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
    {
        std::error_code statusError;
        if (it->is_regular_file (statusError) && PluginUtils::to_string (it->path().extension()) == extension)
            files.push_back (it->path());
    }
    if (error)
    {
        vorn::logParts ("Import of \"", PluginUtils::to_string (folder), "\": the folder cannot be read: ", error.message());
        return std::nullopt;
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

// What one import did, told in one line when it ends, with one line per refused file before it.
struct Tally
{
    explicit Tally (const fs::path& folder) : name (PluginUtils::to_string (folder)) {}
    ~Tally()
    {
        vorn::logParts ("Import of \"", name, "\": ", installed, " files installed, ", refused, " refused", (stopped ? ", stopped at a file that could not be copied" : ""));
    }

    void refuse (const fs::path& file, const char* why)
    {
        ++refused;
        vorn::logParts ("Import of \"", name, "\": \"", PluginUtils::to_string (file.filename()), "\" refused: ", why);
    }

    bool stop (const fs::path& file, const char* why)
    {
        refuse (file, why);
        stopped = true;
        return false;
    }

    std::string name;
    int installed = 0, refused = 0;
    bool stopped = false;
};

// A symbolic link already at the target that leads out of the data folder is neither followed nor replaced.
bool linkLeadsOutside (const fs::path& target, const std::string& basePath)
{
    std::error_code error;
    return fs::is_symlink (fs::symlink_status (target, error))
        && ! PluginUtils::resolvePathInsideFolder (PluginUtils::to_string (target), basePath).has_value();
}

bool isFolder (const std::string& folder)
{
    std::error_code error;
    return ! folder.empty() && fs::is_directory (FileIO::toPath (folder), error);
}
} // namespace

bool LibraryImport::copyFactoryFolder (const std::string& folder, const std::string& destinationLibrary, const std::string& extension,
                                       const std::string& basePath, const std::string& version)
{
    if (! isFolder (folder))
        return false;
    const auto source = FileIO::toPath (folder);
    const auto destination = destinationFor (source, destinationLibrary);
    const auto files = filesWithExtension (source, extension);
    if (! files)
        return false;
    Tally tally (source);

    for (const auto& file : *files)
    {
        std::string metadataText, payload;
        StateObject metadata;
        if (! FileIO::load (PluginUtils::to_string (file), metadataText, payload))
            return tally.stop (file, "it is not a readable container");
        if (! PluginUtils::JsonToStateObject (metadataText, metadata))
            return tally.stop (file, "its metadata is not a JSON object");

        metadata.insert_or_assign ("factory", StateObject (true));
        metadata.insert_or_assign ("createdAt", StateObject (PluginUtils::currentTimeMillis()));
        metadata.insert_or_assign ("version", StateObject (version));

        const auto target = destination / file.filename().replace_extension (extension);
        if (linkLeadsOutside (target, basePath))
        {
            tally.refuse (file, "the library holds a link of that name that leads out of the data folder");
            continue;
        }
        if (! FileIO::save (PluginUtils::to_string (target), StateObject::serialize (metadata), payload))
            return tally.stop (file, "it could not be written into the library");
        ++tally.installed;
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
    const auto wavs = filesWithExtension (source, ".wav");
    if (! links || ! wavs)
        return false;
    Tally tally (source);

    std::set<fs::path> linkedNames;
    for (const auto& link : *links)
        linkedNames.insert (link.filename());

    for (const auto& wav : *wavs)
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
            {
                tally.refuse (wav, "it is not readable audio");
                continue;
            }
            ImpulseResponseLoader::keepFirstTwoChannels (audio.buffer, PluginUtils::to_string (wav));
            if (! ImpulseResponseLoader::isUsable (audio.buffer, audio.sampleRate, PluginUtils::to_string (wav)))
            {
                tally.refuse (wav, "its sample rate or samples cannot be used");
                continue;
            }
            metadata.insert_or_assign ("sampleRate", StateObject (static_cast<double> (audio.sampleRate)));
            payload = std::move (audio.buffer);
        }
        else
        {
            std::error_code error;
            const auto size = fs::file_size (wav, error);
            if (! error && static_cast<long long> (size) > maxReferencedBytes)
            {
                tally.refuse (wav, "it is over 5,000,000 bytes, too large to be referred to");
                continue;
            }
            metadata.insert_or_assign ("referencePath", StateObject (PluginUtils::to_string (fs::absolute (wav))));
        }

        const auto target = destination / name;
        const auto stored = PluginUtils::convertToRelativePath (PluginUtils::to_string (target), basePath);
        if (useVisualSettings && visualSettings.contains (stored))
            metadata.insert_or_assign ("visualSettings", visualSettings.at (stored));

        if (linkLeadsOutside (target, basePath))
        {
            tally.refuse (wav, "the library holds a link of that name that leads out of the data folder");
            continue;
        }
        if (! FileIO::save (PluginUtils::to_string (target), StateObject::serialize (metadata), payload))
            return tally.stop (wav, "it could not be written into the library");
        ++tally.installed;
    }

    for (const auto& link : *links)
    {
        const auto target = destination / link.filename();
        const auto pointee = fs::absolute (link);
        std::error_code error;
        if (fs::is_symlink (fs::symlink_status (target, error)) && fs::read_symlink (target, error) == pointee)
        {
            ++tally.installed; // linked by an earlier import already
            continue;
        }
        if (linkLeadsOutside (target, basePath))
        {
            tally.refuse (link, "the library holds a link of that name that leads out of the data folder");
            continue;
        }
        // A new link next to the target, renamed over it: the target is the old entry or the new link.
        const auto temporary = destination / ("." + PluginUtils::to_string (link.filename()) + ".link.tmp");
        fs::remove (temporary, error);
        fs::create_symlink (pointee, temporary, error);
        if (! error)
            fs::rename (temporary, target, error);
        if (error)
        {
            fs::remove (temporary, error);
            return tally.stop (link, "it could not be linked into the library");
        }
        ++tally.installed;
    }
    return true;
}
