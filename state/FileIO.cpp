#include "state/FileIO.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#if ! defined(_WIN32)
    #include <cerrno>
    #include <fcntl.h>
    #include <unistd.h>
#endif

namespace
{
namespace fs = std::filesystem;

// Reading ---------------------------------------------------------------------------------------

// An open container positioned after its length digits, with the bytes that remain after them.
struct ContainerReader
{
    std::ifstream in;
    std::int32_t length = 0;
    std::int64_t remaining = 0;

    ContainerReader (const std::string& path, std::ios::openmode mode) : in (FileIO::toPath (path), std::ios::in | mode) {}

    // Opens, measures the file and reads the decimal length (white space before it is skipped).
    bool readLength()
    {
        if (! in.is_open())
            return false;

        in.seekg (0, std::ios::end);
        const auto size = static_cast<std::int64_t> (in.tellg());
        in.seekg (0, std::ios::beg);
        if (size < 0 || ! in.good())
            return false;

        if (! (in >> length) || length < 0)
            return false;

        in.clear(); // the digits may end the file
        const auto position = static_cast<std::int64_t> (in.tellg());
        if (position < 0)
            return false;

        remaining = size - position;
        return true;
    }

    // Reads exactly count bytes. A count larger than what the file holds is refused before
    // anything is allocated, so a lying header never causes a huge allocation.
    bool readExactly (char* destination, std::int64_t count)
    {
        if (count < 0 || count > remaining)
            return false;
        in.read (destination, static_cast<std::streamsize> (count));
        const auto got = static_cast<std::int64_t> (in.gcount());
        remaining -= got;
        return got == count;
    }

    bool readMetadata (std::string& metadata)
    {
        if (length > remaining)
            return false;
        metadata.resize (static_cast<std::size_t> (length));
        return readExactly (metadata.data(), length);
    }

    void readRest (std::string& data)
    {
        data.resize (static_cast<std::size_t> (remaining));
        in.read (data.data(), static_cast<std::streamsize> (remaining));
        data.resize (static_cast<std::size_t> (in.gcount()));
    }
};

std::int32_t readInt32LittleEndian (const unsigned char* bytes) noexcept
{
    const auto value = static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
                     | (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
    return static_cast<std::int32_t> (value);
}

void writeInt32LittleEndian (unsigned char* bytes, std::uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char> (value >> (8 * i));
}

void floatsFromLittleEndian (float* samples, int count) noexcept
{
    if constexpr (std::endian::native != std::endian::little)
    {
        for (int i = 0; i < count; ++i)
        {
            unsigned char bytes[4];
            std::memcpy (bytes, samples + i, 4);
            const auto bits = static_cast<std::uint32_t> (readInt32LittleEndian (bytes));
            std::memcpy (samples + i, &bits, 4);
        }
    }
    else
    {
        (void) samples;
        (void) count;
    }
}

// Writing ---------------------------------------------------------------------------------------

// Writes a new file next to the target and renames it over the target on commit, so the target
// is either the old file or the complete new one. Anything left uncommitted is removed.
class ReplacingFileWriter
{
public:
    explicit ReplacingFileWriter (const std::string& targetPath) : target (FileIO::toPath (targetPath))
    {
        static std::atomic<unsigned> counter { 0 };
        const auto folder = target.parent_path();
        const auto name = target.filename().string();

        for (int attempt = 0; attempt < 16 && ! isOpen(); ++attempt)
        {
            const auto stamp = static_cast<unsigned long long> (std::chrono::steady_clock::now().time_since_epoch().count());
            temporary = folder / ("." + name + "." + std::to_string (stamp % 1000000007ULL) + "-" + std::to_string (counter++) + ".tmp");
            if (! open())
                temporary.clear();
        }
    }

    ~ReplacingFileWriter()
    {
        if (isOpen())
            close();
        if (! committed && ! temporary.empty())
        {
            std::error_code ignored;
            fs::remove (temporary, ignored);
        }
    }

    ReplacingFileWriter (const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator= (const ReplacingFileWriter&) = delete;

    bool write (const void* bytes, std::size_t count)
    {
        if (! isOpen() || failed)
            return false;
#if defined(_WIN32)
        stream.write (static_cast<const char*> (bytes), static_cast<std::streamsize> (count));
        failed = ! stream.good();
#else
        auto* next = static_cast<const char*> (bytes);
        while (count > 0)
        {
            const auto written = ::write (fd, next, count);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                failed = true;
                break;
            }
            next += written;
            count -= static_cast<std::size_t> (written);
        }
#endif
        return ! failed;
    }

    bool write (const std::string& text) { return write (text.data(), text.size()); }

    // Flushes the new content to disk, closes it and renames it over the target.
    bool commit()
    {
        if (! isOpen() || failed)
            return false;
#if defined(_WIN32)
        stream.flush();
        failed = ! stream.good();
#else
        failed = ::fsync (fd) != 0;
#endif
        if (! close() || failed)
            return false;

        std::error_code error;
        fs::rename (temporary, target, error);
        if (error)
            return false;

        committed = true;
        syncFolder();
        return true;
    }

private:
#if defined(_WIN32)
    bool isOpen() const { return stream.is_open(); }
    bool open()
    {
        if (fs::exists (temporary))
            return false;
        stream.open (temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        return stream.is_open();
    }
    bool close()
    {
        stream.close();
        return ! stream.fail();
    }
    void syncFolder() {}
    std::ofstream stream;
#else
    bool isOpen() const { return fd >= 0; }
    bool open()
    {
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0;
    }
    bool close()
    {
        const auto result = ::close (fd);
        fd = -1;
        return result == 0;
    }
    // Makes the rename itself durable; the file is already complete either way.
    void syncFolder()
    {
        auto folder = target.parent_path();
        if (folder.empty())
            folder = ".";
        const auto dirFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0)
        {
            ::fsync (dirFd);
            ::close (dirFd);
        }
    }
    int fd = -1;
#endif

    fs::path target;
    fs::path temporary;
    bool failed = false;
    bool committed = false;
};
} // namespace

bool FileIO::loadMetadata (const std::string& path, std::string& metadata)
{
    try
    {
        ContainerReader reader (path, std::ios::openmode {});
        return reader.readLength() && reader.readMetadata (metadata);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileIO::loadData (const std::string& path, std::string& data)
{
    try
    {
        ContainerReader reader (path, std::ios::openmode {});
        if (! reader.readLength())
            return false;

        if (reader.length > reader.remaining)
        {
            data.clear();
            return true;
        }

        reader.in.seekg (reader.length, std::ios::cur);
        if (! reader.in.good())
            return false;
        reader.remaining -= reader.length;
        reader.readRest (data);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileIO::load (const std::string& path, std::string& metadata, std::string& data)
{
    try
    {
        ContainerReader reader (path, std::ios::openmode {});
        if (! reader.readLength() || ! reader.readMetadata (metadata))
            return false;
        reader.readRest (data);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileIO::load (const std::string& path, std::string& metadata, juce::AudioBuffer<float>& audio)
{
    try
    {
        ContainerReader reader (path, std::ios::binary);
        if (! reader.readLength() || ! reader.readMetadata (metadata))
            return false;

        unsigned char header[8];
        if (! reader.readExactly (reinterpret_cast<char*> (header), sizeof (header)))
            return false;

        const auto numSamples = readInt32LittleEndian (header);
        const auto numChannels = readInt32LittleEndian (header + 4);

        if (static_cast<std::uint32_t> (numChannels) > maxChannels || numSamples < 0 || numSamples > maxSamplesPerChannel)
            return false;

        // The declared samples must be in the file before the buffer is sized for them.
        const auto bytesPerChannel = static_cast<std::int64_t> (numSamples) * static_cast<std::int64_t> (sizeof (float));
        if (bytesPerChannel * numChannels > reader.remaining)
            return false;

        audio.setSize (numChannels, numSamples, false, false, false);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = audio.getWritePointer (channel);
            if (! reader.readExactly (reinterpret_cast<char*> (samples), bytesPerChannel))
                return false;
            floatsFromLittleEndian (samples, numSamples);
        }
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileIO::save (const std::string& path, const std::string& metadata, const std::string& data)
{
    try
    {
        ReplacingFileWriter writer (path);
        return writer.write (std::to_string (metadata.size())) && writer.write (metadata) && writer.write (data) && writer.commit();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileIO::save (const std::string& path, const std::string& metadata, const juce::AudioBuffer<float>& audio)
{
    try
    {
        ReplacingFileWriter writer (path);
        if (! writer.write (std::to_string (metadata.size())) || ! writer.write (metadata))
            return false;

        const auto numSamples = audio.getNumSamples();
        const auto numChannels = audio.getNumChannels();

        unsigned char header[8];
        writeInt32LittleEndian (header, static_cast<std::uint32_t> (numSamples));
        writeInt32LittleEndian (header + 4, static_cast<std::uint32_t> (numChannels));
        if (! writer.write (header, sizeof (header)))
            return false;

        std::vector<unsigned char> swapped;
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* samples = audio.getReadPointer (channel);
            const auto byteCount = static_cast<std::size_t> (numSamples) * sizeof (float);

            if constexpr (std::endian::native == std::endian::little)
            {
                if (! writer.write (samples, byteCount))
                    return false;
            }
            else
            {
                swapped.resize (byteCount);
                for (int i = 0; i < numSamples; ++i)
                {
                    std::uint32_t bits;
                    std::memcpy (&bits, samples + i, 4);
                    writeInt32LittleEndian (swapped.data() + 4 * i, bits);
                }
                if (! writer.write (swapped.data(), byteCount))
                    return false;
            }
        }
        return writer.commit();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileIO::remove (const std::string& path) { return std::filesystem::remove_all (toPath (path)) > 0; }

std::filesystem::path FileIO::toPath (const std::string& utf8)
{
#if defined(_WIN32)
    return std::filesystem::path (std::u8string (utf8.begin(), utf8.end()));
#else
    return std::filesystem::path (utf8);
#endif
}
