#include "state/PluginUtils.h"

#include "state/FileIO.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <unordered_map>

namespace
{
namespace fs = std::filesystem;

std::string withForwardSlashes (std::string path)
{
    std::replace (path.begin(), path.end(), '\\', '/');
    return path;
}

std::string toStd (const juce::String& text) { return text.toStdString(); }

juce::File dataLocation()
{
#if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support");
#elif JUCE_WINDOWS
    // the profile folder itself, not the roaming application-data folder
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("AppData").getChildFile ("Roaming");
#else
    if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (juce::String::fromUTF8 (xdg));
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local").getChildFile ("share");
#endif
}

// The path of candidate below folder, when it is strictly inside it.
std::optional<fs::path> relativeInside (const fs::path& candidate, const fs::path& folder)
{
    const auto relative = candidate.lexically_relative (folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

// Uncompressed formats hold their frames in the stream: a header that claims more is cut to what
// is there, so a damaged file never sizes a buffer far beyond its own size.
juce::int64 framesTheStreamCanHold (const juce::AudioFormatReader& reader, juce::int64 streamLength)
{
    const auto& format = reader.getFormatName();
    const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels) * static_cast<juce::int64> (reader.bitsPerSample / 8);

    if (streamLength <= 0 || bytesPerFrame <= 0 || ! (format.startsWith ("WAV") || format.startsWith ("AIFF")))
        return reader.lengthInSamples;

    return std::min (reader.lengthInSamples, streamLength / bytesPerFrame);
}
} // namespace

namespace PluginUtils
{
std::string getBasePath()
{
    if (const char* overridden = std::getenv (dataFolderOverrideVariable); overridden != nullptr && overridden[0] != 0)
        return toStd (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (overridden)).getFullPathName());

    return toStd (dataLocation().getChildFile (companyFolderName).getChildFile (productFolderName).getFullPathName());
}

std::string convertToRelativePath (const std::string& path, const std::string& basePath)
{
    if (basePath.empty() || path.compare (0, basePath.size(), basePath) == 0)
        return withForwardSlashes (toStd (juce::File (path).getRelativePathFrom (juce::File (basePath))));
    return withForwardSlashes (path);
}

std::string convertToAbsolutePath (const std::string& path)
{
    const auto base = getBasePath();
    auto copy = withForwardSlashes (path);

    if (base.empty() || copy.find (base) != std::string::npos)
        return copy;

    return withForwardSlashes (toStd (juce::File (base).getChildFile (copy).getFullPathName()));
}

std::optional<std::string> resolvePathInsideDataFolder (const std::string& path) { return resolvePathInsideFolder (path, getBasePath()); }

std::optional<std::string> resolvePathInsideFolder (const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty() || path.find ('\0') != std::string::npos)
        return std::nullopt;

    const auto base = FileIO::toPath (withForwardSlashes (folder)).lexically_normal();
    if (! base.is_absolute())
        return std::nullopt;

    auto candidate = FileIO::toPath (withForwardSlashes (path));
    if (! candidate.is_absolute())
        candidate = base / candidate;
    candidate = candidate.lexically_normal();

    const auto lexical = relativeInside (candidate, base);
    if (! lexical)
        return std::nullopt;

    // Symbolic links on the way must not lead out of the folder either.
    std::error_code error;
    const auto realBase = fs::weakly_canonical (base, error);
    if (error)
        return std::nullopt;
    const auto realCandidate = fs::weakly_canonical (candidate, error);
    if (error || ! relativeInside (realCandidate, realBase))
        return std::nullopt;

    auto inside = (base / *lexical).generic_u8string();
    return std::string (inside.begin(), inside.end());
}

std::string to_string (const std::filesystem::path& path)
{
    const auto text = path.generic_u8string();
    return std::string (text.begin(), text.end());
}

AudioFileData readFileInputStream (std::unique_ptr<juce::InputStream> stream)
{
    AudioFileData result;
    if (stream == nullptr)
        return result;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto start = stream->getPosition();
    const auto streamLength = stream->getTotalLength();
    std::unique_ptr<juce::AudioFormatReader> reader;

    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        reader.reset (formats.getKnownFormat (i)->createReaderFor (stream.get(), false));
        if (reader != nullptr)
            stream.release(); // the reader owns it now
        else
            stream->setPosition (start);
    }

    if (reader == nullptr)
        return result;

    const auto frames = framesTheStreamCanHold (*reader, streamLength);
    if (frames < 0 || frames > std::numeric_limits<int>::max() || reader->numChannels > static_cast<unsigned> (std::numeric_limits<int>::max()))
        return result;

    try
    {
        result.buffer.setSize (static_cast<int> (reader->numChannels), static_cast<int> (frames));
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    reader->read (&result.buffer, 0, static_cast<int> (frames), 0, true, true);
    // a rate beyond int (a header may claim 4 GHz) saturates, so callers can name and refuse it
    const double rate = reader->sampleRate;
    result.sampleRate = ! (rate > 0.0) ? 0 : rate >= static_cast<double> (std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                                             : static_cast<int> (rate);
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    return result;
}

AudioFileData readAudioFile (const std::string& path)
{
    if (! FileIO::isRegularFile (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)).getFullPathName().toStdString()))
        return {};
    auto stream = std::make_unique<juce::FileInputStream> (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));
    if (! stream->openedOk())
        return {};
    return readFileInputStream (std::move (stream));
}

bool JsonToStateObject (const std::string& json, StateObject& out)
{
    auto parsed = StateObject::parseJSON (json);
    if (! parsed.isObject())
        return false;
    out = std::move (parsed);
    return true;
}

void loadMetadataAsStateObject (const std::string& path, StateObject& out)
{
    std::string metadata;
    if (FileIO::loadMetadata (path, metadata))
        JsonToStateObject (metadata, out);
}

juce::MemoryBlock base64ToMemoryBlock (const std::string& text)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        juce::Base64::convertFromBase64 (out, juce::StringRef (text.c_str()));
    }
    return block;
}

std::string nodeTypeToNodeCategory (const std::string& nodeType)
{
    static constexpr std::pair<const char*, const char*> categories[] = {
        { "grain", "Grains" }, { "conv", "Space" }, { "filter", "Filter" }, { "lfo", "LFO" },
        { "time", "Time" },    { "volt", "Volt" },  { "chorus", "Drisk" },
    };

    for (const auto& [prefix, category] : categories)
        if (nodeType.rfind (prefix, 0) == 0)
            return category;
    return {};
}
StateObject findChildFilesWithStateObjectMetadata (std::string folder, std::string extension, int depth, const std::string& basePath,
                                                   bool* linkSeen)
{
    StateObject tree;
    std::error_code error;
    const auto root = FileIO::toPath (folder);
    if (depth == 0 || ! fs::is_directory (root, error))
        return tree;

    fs::directory_iterator entries (root, error);
    for (const auto end = fs::directory_iterator(); ! error && entries != end; entries.increment (error))
    {
        const auto& entry = *entries;
        const auto entryPath = to_string (entry.path());
        const auto name = to_string (entry.path().filename());

        std::error_code statusError;
        if (linkSeen != nullptr && entry.is_symlink (statusError))
            *linkSeen = true;
        if (fs::is_directory (entry.path(), statusError))
        {
            tree.insert_or_assign (name, findChildFilesWithStateObjectMetadata (entryPath, extension, depth - 1, basePath, linkSeen));
            continue;
        }

        if (! extension.empty() && to_string (entry.path().extension()) != extension)
            continue;

        std::string metadataText;
        StateObject metadata;
        if (! FileIO::loadMetadata (entryPath, metadataText) || ! JsonToStateObject (metadataText, metadata))
            continue;

        metadata.insert_or_assign ("path", StateObject (convertToRelativePath (entryPath, basePath)));
        tree.insert_or_assign (name, metadata);
    }
    return tree;
}

StateObject createIRMetadata (const std::string& author, const std::string& description, const StateObject& peaks,
                              const StateObject& mir, bool factory, const std::string& version)
{
    StateObject metadata;
    metadata.insert_or_assign ("author", StateObject (author));
    metadata.insert_or_assign ("description", StateObject (description));
    if (peaks.isObject() && peaks.size() > 0)
        metadata.insert_or_assign ("peaks", peaks);
    if (mir.isObject() && mir.size() > 0)
        metadata.insert_or_assign ("mir", mir);
    metadata.insert_or_assign ("factory", StateObject (factory));
    metadata.insert_or_assign ("createdAt", StateObject (currentTimeMillis()));
    metadata.insert_or_assign ("version", StateObject (version));
    return metadata;
}

double currentTimeMillis()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<double> (micros / 1000);
}

std::string systemNameFrom (const std::string& logonName, const std::string& computerName)
{
    if (computerName.find (logonName) != std::string::npos)
        return toAscii (computerName);
    return toAscii (logonName + "'s " + computerName);
}

std::string getSystemName()
{
    try
    {
        return systemNameFrom (juce::SystemStats::getLogonName().toStdString(),
                               juce::SystemStats::getComputerName().toStdString());
    }
    catch (const std::exception&)
    {
        return "Unknown Device";
    }
}

std::string toAscii (const std::string& text)
{
    std::string out;
    auto s = juce::String::fromUTF8 (text.data(), (int) text.size());
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (uint32_t) p.getAndAdvance();
        if (c >= 0x20 && c <= 0x7E)
            out += (char) c;
        else
            out += "_" + juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4).toStdString() + "_";
    }
    return out;
}

std::string getMimeType (const std::string& extension)
{
    static const std::unordered_map<std::string, std::string> mimeTypes {
        { ".html", "text/html" },
        { ".js", "application/javascript" },
        { ".css", "text/css" },
    };
    const auto found = mimeTypes.find (extension);
    return found != mimeTypes.end() ? found->second : "application/octet-stream";
}
} // namespace PluginUtils
