/*
 * Reads and writes container files made of a decimal length, that many metadata bytes, and then
 * either free data or audio samples. Loading runs through a ContainerReader, which measures the
 * file, parses the length and counts down the bytes that remain, so its calls must follow the
 * order of the file. Saving goes through a ReplacingFileWriter, whose temporary file becomes the
 * target on commit() or is deleted by the destructor. That file's name carries the process id,
 * which removeInterruptedSaves() later parses to tell abandoned files from ones in use. The load
 * and save functions turn standard exceptions into false.
 */
#include "state/FileIO.h"
#include "state/LogLine.h"

#include <atomic>
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#if defined(_WIN32)
    #include <process.h>
#else
    #include <cerrno>
    #include <csignal>
    #include <fcntl.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

namespace
{
namespace fs = std::filesystem;

// Reading ---------------------------------------------------------------------------------------

void report (const std::string& path, const std::string& what)
{
    vorn::logParts ("File \"", path, "\" ", what);
}

#if ! defined(_WIN32)
// False, with a log line, for what is not a regular file: a FIFO, device or socket (a folder is
// refused without a word).
bool isRegular (const std::string& path, const struct stat& info)
{
    if (S_ISREG (info.st_mode))
        return true;
    if (! S_ISDIR (info.st_mode))
        report (path, "was skipped: it is not a regular file (a FIFO, device or socket)");
    return false;
}

void reportOpenError (const std::string& path, int error)
{
    // Other open errors, a missing file among them, stay silent; the caller just gets a null
    // handle or false.
    if (error == ELOOP)
        report (path, "was skipped: its symbolic links form a loop");
}
#endif

struct FileCloser
{
    void operator() (std::FILE* file) const { std::fclose (file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file (links followed) for reading. Anything else is refused without blocking:
// opening a FIFO would wait for a writer for ever.
FileHandle openRegularFile (const std::string& path, bool binary)
{
#if defined(_WIN32)
    if (! FileIO::isRegularFile (path))
        return nullptr;
    return FileHandle (_wfopen (FileIO::toPath (path).c_str(), binary ? L"rb" : L"r"));
#else
    (void) binary;
    // O_NONBLOCK makes the open of a FIFO without a writer return at once, and the check below
    // then refuses it. The flag is needed only for the open and is taken off again before reading.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        reportOpenError (path, errno);
        return nullptr;
    }
    struct stat info {};
    // The check runs on the open descriptor, so the file examined is the very file that is read,
    // even if the path is replaced meanwhile.
    if (::fstat (fd, &info) != 0 || ! isRegular (path, info))
    {
        ::close (fd);
        return nullptr;
    }
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    FileHandle file (::fdopen (fd, "rb"));
    // fdopen takes over the descriptor only when it succeeds; otherwise it has to be closed here.
    if (file == nullptr)
        ::close (fd);
    return file;
#endif
}

// An open container positioned after its length digits, with the bytes that remain after them.
struct ContainerReader
{
    // Null when the open was refused. Only readLength() tests for that, so it must have succeeded
    // before any other method is called.
    FileHandle file;
    std::int64_t size = 0;
    std::int32_t length = 0;
    std::int64_t remaining = 0;

    ContainerReader (const std::string& path, bool binary) : file (openRegularFile (path, binary)) {}

    // Measures the file and reads the decimal length as formatted input would: white space
    // skipped, an optional sign, then digits that must fit an int32.
    bool readLength()
    {
        if (file == nullptr)
            return false;

        if (fseeko (file.get(), 0, SEEK_END) != 0)
            return false;
        size = static_cast<std::int64_t> (ftello (file.get()));
        if (size < 0 || fseeko (file.get(), 0, SEEK_SET) != 0)
            return false;

        int c = std::fgetc (file.get());
        while (c != EOF && std::isspace (c))
            c = std::fgetc (file.get());
        const bool negative = c == '-';
        if (c == '-' || c == '+')
            c = std::fgetc (file.get());

        std::int64_t value = 0;
        int digits = 0;
        for (; c != EOF && c >= '0' && c <= '9'; c = std::fgetc (file.get()), ++digits)
        {
            value = value * 10 + (c - '0');
            // Tested after each digit, so value never grows far enough to overflow the int64.
            // 2147483647 passes, 2147483648 is refused at its last digit.
            if (value > std::numeric_limits<std::int32_t>::max())
                return false;
        }
        // The character that ended the digits is the first byte of what follows, so it goes back
        // before the position is taken. For the 12 bytes 7{"a":1}data the position is 1 and
        // remaining is 11, of which 4 are left after the metadata.
        if (c != EOF)
            std::ungetc (c, file.get());
        // A sign without digits and "-0" are refused; "+7" reads as 7.
        if (digits == 0 || negative)
            return false;
        length = static_cast<std::int32_t> (value);

        const auto position = static_cast<std::int64_t> (ftello (file.get()));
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
        const auto got = static_cast<std::int64_t> (std::fread (destination, 1, static_cast<std::size_t> (count), file.get()));
        remaining -= got;
        return got == count;
    }

    bool readMetadata (std::string& metadata)
    {
        // readExactly() makes the same test, but only after the resize, so it is needed here to
        // keep a false length from allocating memory.
        if (length > remaining)
            return false;
        metadata.resize (static_cast<std::size_t> (length));
        return readExactly (metadata.data(), length);
    }

    bool skip (std::int64_t count)
    {
        // fseeko accepts a position past the end, so the caller has to compare count with
        // remaining first, as loadData() does.
        if (fseeko (file.get(), static_cast<off_t> (count), SEEK_CUR) != 0)
            return false;
        remaining -= count;
        return true;
    }

    void readRest (std::string& data)
    {
        data.resize (static_cast<std::size_t> (remaining));
        const auto got = std::fread (data.data(), 1, data.size(), file.get());
        // A short read cuts the text to the bytes that came in instead of leaving zero bytes at
        // its end. remaining is not counted down, so this has to be the last read.
        data.resize (got);
    }
};

// A text container above the cap is refused by its size, before any of it is read.
bool withinTextLimit (const std::string& path, const ContainerReader& reader)
{
    if (reader.size <= FileIO::maxTextContainerBytes)
        return true;
    report (path, "was refused: its " + std::to_string (reader.size) + " bytes are more than the "
                      + std::to_string (FileIO::maxTextContainerBytes / (1024 * 1024)) + " MiB a preset, node preset or LFO file may hold");
    return false;
}

std::int32_t readInt32LittleEndian (const unsigned char* bytes) noexcept
{
    // Each byte is widened to unsigned before the shift, since a top byte of 128 or more would
    // otherwise reach an int's sign bit. The bytes 2C 01 00 00 give 44 + 256 = 300.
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
    // On a little-endian machine the bytes read already are the floats. Elsewhere each sample is
    // rebuilt in place, through memcpy because its bits may not be read through a pointer to an
    // unrelated type.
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

long long currentProcessId()
{
#if defined(_WIN32)
    return _getpid();
#else
    return ::getpid();
#endif
}

// The name of a save's temporary file: ".<name>.<process id>-<n>.tmp" beside the target.
std::string temporaryName (const std::string& target, long long processId, unsigned n)
{
    // For a.preset, process 4242 and n = 0 this gives .a.preset.4242-0.tmp. temporaryFileOwner()
    // parses this pattern, so the two have to change together.
    return "." + target + "." + std::to_string (processId) + "-" + std::to_string (n) + ".tmp";
}

// The process id in a name of the temporary-file pattern (".<name>.<digits>.tmp" or
// ".<name>.<digits>-<digits>.tmp"), or -1 for any other name.
long long temporaryFileOwner (const std::string& fileName)
{
    const std::string suffix = ".tmp";
    if (fileName.size() < 1 + 1 + 1 + 1 + suffix.size() || fileName[0] != '.'
        || fileName.compare (fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    // From .a.preset.4242-0.tmp this leaves a.preset.4242-0; the last dot splits off 4242-0, and
    // the part before the dash is the owner, 4242. Taking the last dot lets the target's name
    // contain dots of its own.
    const auto stem = fileName.substr (1, fileName.size() - 1 - suffix.size());
    const auto dot = stem.find_last_of ('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == stem.size())
        return -1;

    const auto number = stem.substr (dot + 1);
    const auto dash = number.find ('-');
    const auto owner = number.substr (0, dash);
    const auto isDigits = [] (const std::string& text) {
        // Eighteen digits always fit a long long, so the stoll below cannot throw.
        return ! text.empty() && text.size() <= 18 && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
    };
    if (! isDigits (owner) || (dash != std::string::npos && ! isDigits (number.substr (dash + 1))))
        return -1;
    return std::stoll (owner);
}

// True when a process of that id runs: its saves may still be writing.
bool isRunningProcess (long long processId)
{
#if defined(_WIN32)
    return processId == currentProcessId();
#else
    // kill() takes zero and negative ids for process groups, and a larger id would be changed by
    // the cast, so neither may reach it.
    if (processId <= 0 || processId > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 sends nothing and only asks whether the process exists; EPERM means that it exists
    // but may not be signalled by this one.
    return ::kill (static_cast<pid_t> (processId), 0) == 0 || errno == EPERM;
#endif
}

// Writes a new file next to the target and renames it over the target on commit, so the target
// is either the old file or the complete new one. Anything left uncommitted is removed.
class ReplacingFileWriter
{
public:
    explicit ReplacingFileWriter (const std::string& targetPath) : target (FileIO::toPath (targetPath))
    {
        // Shared by all writers of the process, so two saves of one target at the same time get
        // different names.
        static std::atomic<unsigned> counter { 0 };
        // The temporary file lies in the target's folder because a rename can replace a file in
        // one step only within one file system.
        const auto folder = target.parent_path();
        const auto name = target.filename().string();

        // A name can be taken by a leftover of an earlier process with the same id, so each try
        // uses the next number. If all sixteen fail, the writer stays closed, and write() and
        // commit() return false.
        for (int attempt = 0; attempt < 16 && ! isOpen(); ++attempt)
        {
            temporary = folder / temporaryName (name, currentProcessId(), counter++);
            // Cleared so that the destructor does not delete a file this writer did not create.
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

    // A failure sticks: each later write() and the commit() return false too, so no file with a
    // gap can replace the target.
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
            // A call may take fewer bytes than asked or be interrupted by a signal, so the loop
            // goes on from where the last one stopped.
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
        // The content must be on disk before the rename; otherwise a crash could leave the
        // target's name on an incomplete file.
        failed = ::fsync (fd) != 0;
#endif
        // close() stands first so that the file is closed even after a failed flush. Its own error
        // counts as well, since a write error may show up only there.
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
        // O_EXCL makes the open fail when the name exists, so a file of another save is never
        // overwritten; the constructor then tries the next name.
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0;
    }
    bool close()
    {
        const auto result = ::close (fd);
        // Marks the file as closed, which keeps the destructor from closing a descriptor number
        // that may be in use again.
        fd = -1;
        return result == 0;
    }
    // Makes the rename itself durable; the file is already complete either way.
    void syncFolder()
    {
        auto folder = target.parent_path();
        // A bare file name has an empty parent, which stands for the current folder.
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
        ContainerReader reader (path, false);
        if (! reader.readLength())
            return false;
        // Only the metadata is capped here, not the whole file as in loadData(), because a
        // container with audio may hold far more after it.
        if (reader.length > maxTextContainerBytes)
        {
            report (path, "was refused: its metadata is longer than " + std::to_string (maxTextContainerBytes / (1024 * 1024)) + " MiB");
            return false;
        }
        return reader.readMetadata (metadata);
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
        ContainerReader reader (path, false);
        if (! reader.readLength() || ! withinTextLimit (path, reader))
            return false;

        // A length beyond the end counts as a container without data: 9ab declares 9 bytes but
        // holds 2, so this succeeds with an empty string, while load() fails on the same file.
        if (reader.length > reader.remaining)
        {
            data.clear();
            return true;
        }

        if (! reader.skip (reader.length))
            return false;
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
        ContainerReader reader (path, false);
        if (! reader.readLength() || ! withinTextLimit (path, reader) || ! reader.readMetadata (metadata))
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
        ContainerReader reader (path, true);
        if (! reader.readLength() || ! reader.readMetadata (metadata))
            return false;

        unsigned char header[8];
        if (! reader.readExactly (reinterpret_cast<char*> (header), sizeof (header)))
            return false;

        const auto numSamples = readInt32LittleEndian (header);
        const auto numChannels = readInt32LittleEndian (header + 4);

        // The cast lets one comparison refuse negative counts as well: -1 becomes 4294967295. Zero
        // channels and zero samples are accepted.
        if (static_cast<std::uint32_t> (numChannels) > maxChannels || numSamples < 0 || numSamples > maxSamplesPerChannel)
            return false;

        // The declared samples must be in the file before the buffer is sized for them.
        const auto bytesPerChannel = static_cast<std::int64_t> (numSamples) * static_cast<std::int64_t> (sizeof (float));
        if (bytesPerChannel * numChannels > reader.remaining)
            return false;

        audio.setSize (numChannels, numSamples, false, false, false);

        // Channels are stored one after another, not interleaved. When a read fails here, audio is
        // already resized and only partly filled, so callers must not use it after a false.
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
        // No separator follows the length, so the metadata must not begin with a digit: "7x" would
        // be stored as 27x and read back with a length of 27. When a step fails, the chain stops
        // before commit() and the old file stays.
        return writer.write (std::to_string (metadata.size())) && writer.write (metadata) && writer.write (data) && writer.commit();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileIO::save (const std::string& path, const std::string& metadata, const juce::AudioBuffer<float>& audio)
{
    if (audio.getNumChannels() > static_cast<int> (maxChannels))
        return false; // the reader would refuse the file
    try
    {
        ReplacingFileWriter writer (path);
        if (! writer.write (std::to_string (metadata.size())) || ! writer.write (metadata))
            return false;

        const auto numSamples = audio.getNumSamples();
        const auto numChannels = audio.getNumChannels();

        unsigned char header[8];
        // Samples come before channels, in the order load() reads them: 3 samples in 2 channels
        // give 03 00 00 00 02 00 00 00, then 2 * 3 * 4 = 24 bytes of audio.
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
                // The audio is const, so the reordered bytes go through a scratch buffer, which is
                // reused for each channel.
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

int FileIO::removeInterruptedSaves (const std::string& folder)
{
    int removed = 0;
    std::error_code error;
    // A missing or unreadable start folder sets error, so the loop does not run and the result is
    // 0. An error on the way ends the walk, and the count so far is returned.
    for (fs::recursive_directory_iterator it (toPath (folder), fs::directory_options::skip_permission_denied, error), end;
         ! error && it != end; it.increment (error))
    {
        std::error_code statusError;
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately.
        if (! it->is_regular_file (statusError) || it->is_symlink (statusError))
            continue;
        const auto owner = temporaryFileOwner (it->path().filename().string());
        // A running owner, this process included, may still be writing, so its file stays. A file
        // whose process id is in use again by another program waits for a later call.
        if (owner < 0 || isRunningProcess (owner))
            continue;

        std::error_code removeError;
        if (fs::remove (it->path(), removeError))
        {
            ++removed;
            report (it->path().string(), "was removed: it is the temporary file of a save that was interrupted");
        }
    }
    return removed;
}

bool FileIO::isRegularFile (const std::string& path)
{
#if defined(_WIN32)
    std::error_code error;
    return fs::is_regular_file (toPath (path), error);
#else
    struct stat info {};
    // stat follows links, so a link to a regular file counts as one. A missing path gives false
    // without a log line.
    if (::stat (path.c_str(), &info) != 0)
    {
        reportOpenError (path, errno);
        return false;
    }
    return isRegular (path, info);
#endif
}

// A folder goes with everything in it, and a link is removed itself. False means that nothing was
// there; a removal that fails throws filesystem_error instead.
bool FileIO::remove (const std::string& path) { return std::filesystem::remove_all (toPath (path)) > 0; }

std::filesystem::path FileIO::toPath (const std::string& utf8)
{
#if defined(_WIN32)
    // A path built from a std::string would be read in the system's code page on Windows; the
    // u8string marks the bytes as UTF-8, so names outside that code page survive.
    return std::filesystem::path (std::u8string (utf8.begin(), utf8.end()));
#else
    return std::filesystem::path (utf8);
#endif
}
