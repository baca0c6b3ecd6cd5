#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <filesystem>
#include <string>

// The container of the library files and the settings file: the metadata's byte length as decimal
// digits, the metadata (JSON text), then the payload, with no separator. The payload is text, or
// for audio the sample count and channel count (little-endian int32) followed by the float32
// samples channel after channel.
//
// Paths are UTF-8. No state, no lock: callers serialise access to one file.
struct FileIO
{
    /** Reads the metadata block only. False when the length or all its bytes cannot be read. */
    static bool loadMetadata (const std::string& path, std::string& metadata);
    /** Reads every byte after the metadata. False when the length cannot be read; a length that
        runs past the end of the file gives an empty payload and true. */
    static bool loadData (const std::string& path, std::string& data);
    /** Reads the metadata and the text payload. */
    static bool load (const std::string& path, std::string& metadata, std::string& data);
    /** Reads an audio container: at most 2 channels and 100,000,000 samples per channel. */
    static bool load (const std::string& path, std::string& metadata, juce::AudioBuffer<float>& audio);

    /** Writes a text container. The file is replaced only once the whole new content is on disk;
        false when anything fails, and then an existing file is left as it was. */
    static bool save (const std::string& path, const std::string& metadata, const std::string& data);
    /** Writes an audio container, in the same safe way. */
    static bool save (const std::string& path, const std::string& metadata, const juce::AudioBuffer<float>& audio);

    /** Deletes the file or folder (with everything in it) at path; true when something was deleted.
        File-system errors are thrown as std::filesystem::filesystem_error. */
    static bool remove (const std::string& path);

    /** The file-system path of a UTF-8 path. */
    static std::filesystem::path toPath (const std::string& utf8);

    static constexpr std::uint32_t maxChannels = 2;
    static constexpr std::int32_t maxSamplesPerChannel = 100'000'000;
};
