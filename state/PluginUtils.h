#pragma once

#include "state/StateObject.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

/** What reading an audio stream or file gives: sampleRate 0 means nothing was read. */
struct AudioFileData
{
    int sampleRate = 0;
    int bitsPerSample = 0;
    juce::AudioBuffer<float> buffer;
};

// Stateless helpers shared by the library, preset, impulse-response and page-message code.
// Stored paths are relative to the base folder with "/" separators.
namespace PluginUtils
{
/** Folder names of the user data folder below the platform's data location. */
inline constexpr const char* companyFolderName = "Corvane Audio";
inline constexpr const char* productFolderName = "VORN";
/** When set and not empty, this environment variable names the base folder itself (tests use it). */
inline constexpr const char* dataFolderOverrideVariable = "VORN_DATA_DIR";

/** The user data folder as an absolute path: macOS ~/Library/Application Support, Windows the
    profile's AppData/Roaming, Linux $XDG_DATA_HOME (or ~/.local/share); then "Corvane Audio"/"VORN". */
std::string getBasePath();

/** The stored form of an absolute path: relative to basePath when it starts with it, else the path
    itself; "/" separators either way. */
std::string convertToRelativePath (const std::string& path, const std::string& basePath);

/** The absolute path ("/" separators) of a stored or already absolute path. Accepts anything:
    where a path from outside is used to write or delete, use resolvePathInsideDataFolder. */
std::string convertToAbsolutePath (const std::string& path);

/** The absolute path ("/" separators) of a stored or absolute path, only when it resolves (".."
    and symbolic links followed) to something strictly inside the base folder; otherwise nothing. */
std::optional<std::string> resolvePathInsideDataFolder (const std::string& path);
/** The same against a given folder. */
std::optional<std::string> resolvePathInsideFolder (const std::string& path, const std::string& folder);

/** The path's generic UTF-8 text. */
std::string to_string (const std::filesystem::path& path);

/** Reads a whole audio stream with the first of JUCE's basic formats that accepts it; takes
    ownership of the stream. Nothing readable gives sampleRate 0 and an empty buffer. */
AudioFileData readFileInputStream (std::unique_ptr<juce::InputStream> stream);
/** The same for a file; a file that cannot be opened gives sampleRate 0. */
AudioFileData readAudioFile (const std::string& path);

/** Parses json; when the root is an object it replaces out and true is returned. Invalid text
    parses as an empty object (true); valid JSON of another type leaves out alone (false). */
bool JsonToStateObject (const std::string& json, StateObject& out);

/** Reads a container's metadata into out; an unreadable file leaves out as it was. */
void loadMetadataAsStateObject (const std::string& path, StateObject& out);

/** The bytes decoded from Base64 text, up to the first character that is not Base64. */
juce::MemoryBlock base64ToMemoryBlock (const std::string& text);

/** The device name sent with web requests, ASCII only: the computer name, or "logon's computer"
    when the computer name does not contain the logon name; "Unknown Device" when it cannot be read. */
std::string getSystemName();
/** The same from given names. */
std::string systemNameFrom (const std::string& logonName, const std::string& computerName);

/** Printable ASCII (0x20..0x7E) kept; every other code point written as "_" + at least four
    upper-case hex digits + "_". */
std::string toAscii (const std::string& text);

/** The MIME type of a file extension given with its dot (".html", ".js", ".css"), compared
    case-sensitively; "application/octet-stream" for any other. */
std::string getMimeType (const std::string& extension);

/** The node-preset category folder of a node type (by case-sensitive prefix), or empty text. */
std::string nodeTypeToNodeCategory (const std::string& nodeType);

/** The library tree of folder: every sub-folder (links followed) as a member holding its own tree,
    down to depth levels, and every container file with the extension (exact, case-sensitive; an
    empty extension takes every file) as a member holding its metadata with "path" set to its
    stored path. Unreadable folders give empty trees; unreadable files are left out. linkSeen, when
    given, is set true if any entry met was a symbolic link. */
StateObject findChildFilesWithStateObjectMetadata (std::string folder, std::string extension, int depth, const std::string& basePath,
                                                   bool* linkSeen = nullptr);

/** A new impulse-response metadata object: "author", "description", "peaks" and "mir" when they
    are objects with members, "factory", "createdAt" and "version" (the build's version text). */
StateObject createIRMetadata (const std::string& author, const std::string& description, const StateObject& peaks,
                              const StateObject& mir, bool factory, const std::string& version);

/** Milliseconds since 1970 from the system clock, as the libraries stamp "createdAt". */
double currentTimeMillis();
} // namespace PluginUtils
