#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <filesystem>
#include <string>

// The container of the library files and the settings file: the metadata's byte length as decimal
// digits, the metadata (JSON text), then the payload, with no separator. The payload is text, or
// for audio the sample count and channel count (little-endian int32) followed by the float32
// samples channel after channel.
//
// Paths are UTF-8. No state, no lock: callers serialise access to one file. Only regular files are
// read: a FIFO, device or socket is skipped without blocking, and it and a symbolic-link loop are
// logged.
struct FileIO
{
    /** Reads the metadata block only. False when the length or all its bytes cannot be read, or
        the metadata is longer than maxTextContainerBytes. */
    static bool loadMetadata (const std::string& path, std::string& metadata);
    /** Reads every byte after the metadata. False when the length cannot be read; a length that
        runs past the end of the file gives an empty payload and true. */
    static bool loadData (const std::string& path, std::string& data);
    /** Reads the metadata and the text payload. loadData and this refuse a file larger than
        maxTextContainerBytes by its size, before reading it (with a log line). */
    static bool load (const std::string& path, std::string& metadata, std::string& data);
    /** Reads an audio container: at most 2 channels and 100,000,000 samples per channel. */
    static bool load (const std::string& path, std::string& metadata, juce::AudioBuffer<float>& audio);

    /** Writes a text container. The file is replaced only once the whole new content is on disk;
        false when anything fails, and then an existing file is left as it was. */
    static bool save (const std::string& path, const std::string& metadata, const std::string& data);
    /** Writes an audio container, in the same safe way; false for more than maxChannels channels. */
    static bool save (const std::string& path, const std::string& metadata, const juce::AudioBuffer<float>& audio);

    /** Deletes the file or folder (with everything in it) at path; true when something was deleted.
        File-system errors are thrown as std::filesystem::filesystem_error. */
    static bool remove (const std::string& path);

    /** True when path (links followed) is a regular file; a FIFO, device, socket or link loop is
        logged. Check this before opening a file of the data folder with other readers. */
    static bool isRegularFile (const std::string& path);

    /** Deletes the temporary files that interrupted saves left below folder (".<name>.<n>.tmp" and
        ".<name>.<n>-<m>.tmp", where n is not a running process), one log line each; the count. */
    static int removeInterruptedSaves (const std::string& folder);

    /** The file-system path of a UTF-8 path. */
    static std::filesystem::path toPath (const std::string& utf8);

    static constexpr std::uint32_t maxChannels = 2;
    static constexpr std::int32_t maxSamplesPerChannel = 100'000'000;
    /** The largest text container (preset, node preset, LFO shape, settings) read: 64 MiB. */
    static constexpr std::int64_t maxTextContainerBytes = 64LL * 1024 * 1024;
};
