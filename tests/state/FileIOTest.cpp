/*
 * Pins the byte layout of the containers FileIO writes and how its readers treat damaged,
 * oversized or non-regular files. A container is the metadata length in decimal digits, the
 * metadata, then either raw payload bytes or two 32-bit counts and float samples. Many tests place
 * bytes on disk with writeBytes() and run the readers on them, so the readers are also checked
 * apart from save(). Others look at what a save leaves in its folder: the old file after a
 * failure, and temporary files that removeInterruptedSaves() clears. Where a log line is expected,
 * stderr is captured around the calls.
 */
#include "StateTestSupport.h"

#include "state/FileIO.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <sys/resource.h>

using vorn::test::readBytes;
using vorn::test::TempFolder;
using vorn::test::writeBytes;

namespace
{
// Shifts the unsigned value, so the result does not depend on the host's byte order and negative
// values keep their two's complement bits: 3 gives 03 00 00 00 and -1 gives FF FF FF FF.
std::string int32LittleEndian (std::int32_t value)
{
    std::string bytes (4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t> (i)] = static_cast<char> ((static_cast<std::uint32_t> (value) >> (8 * i)) & 0xFF);
    return bytes;
}

// Copies the bit pattern instead of converting the number: 0.5f is 0x3F000000 and gives 00 00 00
// 3F.
std::string floatLittleEndian (float value)
{
    std::int32_t bits;
    std::memcpy (&bits, &value, 4);
    return int32LittleEndian (bits);
}

// An audio container: metadata, the two counts, then the given sample bytes.
std::string audioContainer (const std::string& metadata, std::int32_t numSamples, std::int32_t numChannels, const std::string& samples)
{
    return std::to_string (metadata.size()) + metadata + int32LittleEndian (numSamples) + int32LittleEndian (numChannels) + samples;
}

// Lists the direct entries, subfolders and dot files included, so a leftover temporary file shows
// up in the comparison. Sorted because directory order is not defined.
std::vector<std::string> filesIn (const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

// Lets writes fail beyond a file size, as on a full disk, for one scope.
class ScopedFileSizeLimit
{
public:
    // The limit holds for the whole process, not just for FileIO, so the scope should cover
    // nothing but the writes that are meant to fail.
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. Ignoring it turns a write past the limit into an
        // ordinary error, so this has to happen before the limit is lowered.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Only the soft limit goes down. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit()
    {
        // Undone in reverse order: the limit is lifted while the signal is still ignored, so no
        // write can hit the limit with the default handler back in place.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

TEST (FileIO, TextContainerLayout)
{
    TempFolder folder;

    // The leading number counts the bytes of the metadata alone. In the UTF-8 case the metadata
    // has 10 characters, but one takes 2 bytes and another 3, so the number is 13. The payload
    // follows directly, even when it starts with a brace, because the length alone marks where the
    // metadata ends.
    const struct
    {
        const char* name;
        std::string metadata;
        std::string data;
        std::string file;
    } cases[] = {
        { "one member, empty payload: 8 bytes", R"({"a":1})", "", R"(7{"a":1})" },
        { "empty metadata starts with 0", "", "payload", "0payload" },
        { "length counts UTF-8 bytes", "{\"n\":\"\xC3\xA9\xE2\x82\xAC\"}", "x", "13{\"n\":\"\xC3\xA9\xE2\x82\xAC\"}x" },
        { "no separator before the payload", R"({"k":"v"})", "{\"s\":2}", R"(9{"k":"v"}{"s":2})" },
    };

    for (const auto& c : cases)
    {
        const auto path = folder.file ("c.preset");
        ASSERT_TRUE (FileIO::save (path, c.metadata, c.data)) << c.name;
        EXPECT_EQ (readBytes (path), c.file) << c.name;

        // The combined reader and the two partial ones fill separate strings, so a result from one
        // call cannot hide a failure of another.
        std::string metadata, data, dataOnly, metadataOnly;
        EXPECT_TRUE (FileIO::load (path, metadata, data)) << c.name;
        EXPECT_TRUE (FileIO::loadMetadata (path, metadataOnly)) << c.name;
        EXPECT_TRUE (FileIO::loadData (path, dataOnly)) << c.name;
        EXPECT_EQ (metadata, c.metadata) << c.name;
        EXPECT_EQ (metadataOnly, c.metadata) << c.name;
        EXPECT_EQ (data, c.data) << c.name;
        EXPECT_EQ (dataOnly, c.data) << c.name;
    }
}

TEST (FileIO, TextReadersRejectBrokenContainers)
{
    TempFolder folder;

    // loadData() only needs a readable length, while loadMetadata() also needs that many bytes to
    // be there. So "12345" is a length with nothing behind it: no metadata, but an empty payload.
    // 2000000000 still fits a signed 32-bit integer and behaves the same way, whereas 99999999999
    // does not fit and fails both readers.
    const struct
    {
        const char* name;
        std::string file;
        bool metadataOk, dataOk;
    } cases[] = {
        { "only digits", "12345", false, true },
        { "no digits", "{\"a\":1}", false, false },
        { "empty file", "", false, false },
        { "metadata shorter than stated", R"(9{"a":1})", false, true },
        { "negative length", "-3{}", false, false },
        { "length beyond 32 bits", "99999999999{}", false, false },
        { "huge length, tiny file", "2000000000{}", false, true },
        { "white space before the digits", " \n2{}", true, true },
        { "just zero", "0", true, true },
    };

    for (const auto& c : cases)
    {
        const auto path = folder.file ("broken.preset");
        writeBytes (path, c.file);

        std::string metadata, data;
        EXPECT_EQ (FileIO::loadMetadata (path, metadata), c.metadataOk) << c.name;
        // A reader that sized the string by the stated length before checking it would break this
        // for the 2000000000 case, whose file has only 12 bytes.
        EXPECT_LE (metadata.size(), c.file.size()) << c.name << ": metadata sized beyond the file";

        // Starts with old text, so the check below shows that a successful read of nothing really
        // empties the string.
        std::string payload ("old");
        EXPECT_EQ (FileIO::loadData (path, payload), c.dataOk) << c.name;
        if (c.dataOk && ! c.metadataOk)
        {
            EXPECT_EQ (payload, "") << c.name << ": a length past the end gives an empty payload";
        }

        std::string both;
        // load() needs both parts, so its result follows the metadata: it fails for "12345"
        // although loadData() alone succeeds there.
        EXPECT_EQ (FileIO::load (path, both, data), c.metadataOk) << c.name;
    }

    std::string metadata;
    EXPECT_FALSE (FileIO::loadMetadata (folder.file ("missing.preset"), metadata));
    EXPECT_FALSE (FileIO::loadData (folder.file ("missing.preset"), metadata));
}

TEST (FileIO, AudioRoundTrip)
{
    TempFolder folder;
    const auto path = folder.file ("ir.impulse");

    juce::AudioBuffer<float> audio (2, 3);
    const float samples[2][3] = { { 0.25f, -0.5f, 1.0f }, { 0.0f, 0.125f, -1.0f } };
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 3; ++i)
            audio.setSample (channel, i, samples[channel][i]);

    ASSERT_TRUE (FileIO::save (path, R"({"sr":48000})", audio));

    // Samples are stored channel after channel, not interleaved, and the sample count comes before
    // the channel count. Here the file has 46 bytes: 2 digits, 12 of metadata, 8 for the counts 3
    // and 2, and 24 for six floats.
    std::string expectedSamples;
    for (const auto& channel : samples)
        for (const auto sample : channel)
            expectedSamples += floatLittleEndian (sample);
    EXPECT_EQ (readBytes (path), audioContainer (R"({"sr":48000})", 3, 2, expectedSamples));

    std::string metadata;
    juce::AudioBuffer<float> loaded;
    ASSERT_TRUE (FileIO::load (path, metadata, loaded));
    EXPECT_EQ (metadata, R"({"sr":48000})");
    ASSERT_EQ (loaded.getNumChannels(), 2);
    ASSERT_EQ (loaded.getNumSamples(), 3);
    // Exact comparison is right here, because the floats are stored as their bits and are not
    // rounded on the way.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (loaded.getSample (channel, i), samples[channel][i]);

    // The metadata block of an audio container reads like any other.
    std::string metadataOnly;
    EXPECT_TRUE (FileIO::loadMetadata (path, metadataOnly));
    EXPECT_EQ (metadataOnly, R"({"sr":48000})");
}

TEST (FileIO, AudioHeaderLimits)
{
    TempFolder folder;
    const auto path = folder.file ("ir.impulse");
    const auto threeFloats = floatLittleEndian (0.5f) + floatLittleEndian (0.5f) + floatLittleEndian (0.5f);

    // The header must state 0 to 2 channels and 0 to 100,000,000 samples, and the file must hold
    // channels x samples x 4 bytes. One sample in 2 channels needs 8 of the 12 bytes, so the last
    // 4 are ignored; two samples in 2 channels need 16 and are refused. The largest declared size
    // would need 800,000,000 bytes.
    const struct
    {
        const char* name;
        std::string file;
        bool ok;
        int channels, samples;
    } cases[] = {
        { "0 channels: empty buffer", audioContainer ("{}", 5, 0, ""), true, 0, 5 },
        { "0 samples", audioContainer ("{}", 0, 2, ""), true, 2, 0 },
        { "bytes after the last channel ignored", audioContainer ("{}", 1, 2, threeFloats), true, 2, 1 },
        { "3 channels refused", audioContainer ("{}", 1, 3, threeFloats), false, 0, 0 },
        { "negative channel count refused", audioContainer ("{}", 1, -1, threeFloats), false, 0, 0 },
        { "100,000,001 samples refused", audioContainer ("{}", 100'000'001, 1, threeFloats), false, 0, 0 },
        { "negative sample count refused", audioContainer ("{}", -1, 1, threeFloats), false, 0, 0 },
        { "samples cut short", audioContainer ("{}", 2, 2, threeFloats), false, 0, 0 },
        { "header cut short", std::string ("2{}") + int32LittleEndian (1), false, 0, 0 },
        { "largest declared size, no samples", audioContainer ("{}", 100'000'000, 2, threeFloats), false, 0, 0 },
        { "metadata cut short", "9{}", false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        writeBytes (path, c.file);
        std::string metadata;
        // Starts with one sample, so a load that fails without touching the buffer can be told
        // from one that sized it by the header.
        juce::AudioBuffer<float> audio (1, 1);
        EXPECT_EQ (FileIO::load (path, metadata, audio), c.ok) << c.name;

        if (c.ok)
        {
            EXPECT_EQ (audio.getNumChannels(), c.channels) << c.name;
            // The sample count is only compared when there is a channel to hold samples.
            if (c.channels > 0)
            {
                EXPECT_EQ (audio.getNumSamples(), c.samples) << c.name;
            }
        }
        else
        {
            // A header the file cannot back is refused before the buffer is sized for it.
            const auto bytes = static_cast<std::size_t> (audio.getNumChannels() * audio.getNumSamples()) * sizeof (float);
            // The untouched 1 x 1 buffer takes 4 bytes, which is more than the 3-byte file "9{}".
            // That is why the bound is the larger of the two sizes.
            EXPECT_LE (bytes, std::max (sizeof (float), c.file.size())) << c.name;
        }
    }
}

TEST (FileIO, RemoveDeletesFilesAndFolders)
{
    TempFolder folder;
    const auto sub = folder.path() / "User";
    std::filesystem::create_directories (sub / "deeper");
    writeBytes ((sub / "a.lfo").string(), "2{}");
    writeBytes ((sub / "deeper" / "b.lfo").string(), "2{}");
    writeBytes (folder.file ("single.lfo"), "2{}");

    EXPECT_TRUE (FileIO::remove (sub.string()));
    EXPECT_FALSE (std::filesystem::exists (sub));
    // The first call deletes the file. The second finds nothing to delete and reports false, so
    // removing a missing path does not count as success.
    EXPECT_TRUE (FileIO::remove (folder.file ("single.lfo")));
    EXPECT_FALSE (FileIO::remove (folder.file ("single.lfo")));
    EXPECT_FALSE (FileIO::remove (folder.file ("never-there")));
}

TEST (FileIO, SaveFailsWhenTheFileCannotBeMade)
{
    TempFolder folder;
    // save() does not create missing parent folders; the caller has to make them first.
    EXPECT_FALSE (FileIO::save (folder.file ("missing-folder/x.preset"), "{}", ""));

    // A folder in the way stays a folder.
    std::filesystem::create_directories (folder.path() / "taken" / "child");
    EXPECT_FALSE (FileIO::save (folder.file ("taken"), "{}", ""));
    EXPECT_TRUE (std::filesystem::is_directory (folder.path() / "taken" / "child"));
    // The listing also shows that neither failed save left a temporary file in this folder.
    EXPECT_EQ (filesIn (folder.path()), std::vector<std::string> { "taken" });
}

// A write that fails part way (a full disk) reports false and leaves the existing file whole.
TEST (FileIO, FailedSaveKeepsTheOldFile)
{
    TempFolder folder;
    const auto path = folder.file ("x.preset");
    ASSERT_TRUE (FileIO::save (path, R"({"name":"old"})", "old state"));
    const auto before = readBytes (path);

    // Both contents are well past the 4096-byte limit set below: the state has 65,536 bytes and
    // the audio 2 x 16,384 x 4 = 131,072.
    const std::string bigState (64 * 1024, 's');
    juce::AudioBuffer<float> bigAudio (2, 16 * 1024);
    // A new AudioBuffer holds undefined samples until it is cleared.
    bigAudio.clear();
    {
        // The enclosing block lifts the limit before the checks, and before the later save that
        // has to succeed.
        ScopedFileSizeLimit limit (4096);
        EXPECT_FALSE (FileIO::save (path, R"({"name":"new"})", bigState));
        EXPECT_FALSE (FileIO::save (path, R"({"name":"new"})", bigAudio));
    }

    EXPECT_EQ (readBytes (path), before);
    EXPECT_EQ (filesIn (folder.path()), std::vector<std::string> { "x.preset" }) << "no temporary file left behind";

    // The same state now goes through to the same path, which shows that the size limit caused the
    // failure and that an existing file can be replaced.
    ASSERT_TRUE (FileIO::save (path, R"({"name":"new"})", bigState));
    std::string metadata, data;
    ASSERT_TRUE (FileIO::load (path, metadata, data));
    EXPECT_EQ (metadata, R"({"name":"new"})");
    EXPECT_EQ (data, bigState);
    EXPECT_EQ (filesIn (folder.path()), std::vector<std::string> { "x.preset" });
}

TEST (FileIO, OnlyRegularFilesAreReadAndTheOthersAreLogged)
{
    TempFolder folder;
    // Opening a FIFO for reading normally blocks until some process opens it for writing. A reader
    // that opens the path before checking its type would hang here.
    const auto fifo = folder.file ("Pipe.preset");
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
    // The two links point at each other, so following either one never arrives at a file. A link
    // can be made before its target exists, which allows this order.
    const auto loop = folder.file ("Loop.preset");
    std::filesystem::create_symlink (folder.file ("Other.preset"), loop);
    std::filesystem::create_symlink (loop, folder.file ("Other.preset"));

    const struct
    {
        std::string path;
        const char* logged;
    } cases[] = {
        { fifo, "was skipped: it is not a regular file (a FIFO, device or socket)" },
        { loop, "was skipped: its symbolic links form a loop" },
    };
    for (const auto& c : cases)
    {
        // Capturing starts before the reading thread does, so no log line is missed.
        testing::internal::CaptureStderr();
        // a reader that blocks in open() never finishes: give it a second
        auto reads = std::async (std::launch::async, [&c] {
            std::string metadata, data;
            juce::AudioBuffer<float> audio;
            return std::vector<bool> { FileIO::loadMetadata (c.path, metadata), FileIO::loadData (c.path, data),
                                       FileIO::load (c.path, metadata, data), FileIO::load (c.path, metadata, audio),
                                       FileIO::isRegularFile (c.path) };
        });
        const bool finished = reads.wait_for (std::chrono::seconds (1)) == std::future_status::ready;
        // Both get() and the destructor of a future from std::async wait for the thread. Without a
        // writer to release it, a blocked reader would hang the whole test run instead of failing
        // this test.
        if (! finished)
            std::ofstream (c.path).put ('x'); // lets a blocked open go on
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE (finished) << c.path;
        // Five results: four reads and isRegularFile(), and all have to be false.
        EXPECT_EQ (reads.get(), std::vector<bool> (5, false)) << c.path;
        EXPECT_NE (log.find ("\"" + c.path + "\" " + c.logged), std::string::npos) << log;
    }
}

TEST (FileIO, TextContainersAboveTheCapAreRefusedBeforeTheyAreRead)
{
    TempFolder folder;
    // The cap is inclusive: a file of exactly maxTextContainerBytes loads, and one byte more is
    // refused. The last size is 2,306,867,200 bytes, beyond what a signed 32-bit integer holds, so
    // a size cut down to 32 bits would show here.
    const struct
    {
        const char* name;
        std::int64_t size;
        bool readable;
    } cases[] = {
        { "Small.preset", 4096, true },
        { "Cap.preset", FileIO::maxTextContainerBytes, true },
        { "Over.preset", FileIO::maxTextContainerBytes + 1, false },
        { "Huge.preset", 2200LL << 20, false },
    };
    for (const auto& c : cases)
    {
        const auto path = folder.file (c.name);
        writeBytes (path, "2{}");
        std::filesystem::resize_file (path, static_cast<std::uintmax_t> (c.size)); // sparse: costs no disk
        testing::internal::CaptureStderr();
        std::string metadata, data;
        EXPECT_EQ (FileIO::load (path, metadata, data), c.readable) << c.name;
        EXPECT_EQ (FileIO::loadData (path, data), c.readable) << c.name;
        EXPECT_TRUE (FileIO::loadMetadata (path, metadata)) << c.name; // the metadata alone is small
        const auto log = testing::internal::GetCapturedStderr();
        // The message has to appear for the refused files and must be absent for the others.
        EXPECT_EQ (log.find ("MiB a preset, node preset or LFO file may hold") != std::string::npos, ! c.readable) << log;
        // The digit and the two metadata bytes take 3 bytes and the rest is payload, filled with
        // zeros by the resize: 4096 gives 4093.
        if (c.readable)
            EXPECT_EQ (data.size(), static_cast<std::size_t> (c.size - 3)) << c.name;
    }

    // metadata that claims more than the cap is refused by its stated length
    const auto claims = folder.file ("Claims.impulse");
    // The file must really hold the claimed metadata, or it would be refused as cut short instead.
    // With the 64 MiB cap that the message names, the claim is 67,108,865 bytes; the file has
    // 67,108,880, of which 67,108,872 follow the 8 digits.
    writeBytes (claims, std::to_string (FileIO::maxTextContainerBytes + 1) + "{");
    std::filesystem::resize_file (claims, static_cast<std::uintmax_t> (FileIO::maxTextContainerBytes + 16));
    testing::internal::CaptureStderr();
    std::string metadata;
    EXPECT_FALSE (FileIO::loadMetadata (claims, metadata));
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("its metadata is longer than 64 MiB"), std::string::npos);
}

TEST (FileIO, AudioOfMoreThanTwoChannelsIsNotWritten)
{
    TempFolder folder;
    // The writer keeps to the same limit of two channels as the reader, so a saved file can be
    // loaded again. For 3 and 4 channels no file appears, and the load then fails for lack of one.
    for (int channels : { 0, 1, 2, 3, 4 })
    {
        const auto path = folder.file (std::to_string (channels) + ".impulse");
        juce::AudioBuffer<float> audio (channels, 8);
        audio.clear();
        EXPECT_EQ (FileIO::save (path, "{}", audio), channels <= 2) << channels;
        EXPECT_EQ (std::filesystem::exists (path), channels <= 2) << channels;
        std::string metadata;
        juce::AudioBuffer<float> back;
        EXPECT_EQ (FileIO::load (path, metadata, back), channels <= 2) << channels;
    }
}

TEST (FileIO, TemporaryFilesOfInterruptedSavesAreRemoved)
{
    TempFolder folder;
    const auto own = std::to_string (getpid());
    std::filesystem::create_directories (folder.path() / "Presets" / "User");
    // A name is removed when it has a leading dot, ends in .tmp and has a process id just before
    // that, with or without a dash and a counter. Missing digits, digits mixed with letters,
    // another ending or no leading dot keep the file. The ids used here are above the largest that
    // Linux gives out, so they cannot equal this process's own.
    const struct
    {
        const char* file;
        bool removed;
    } cases[] = {
        { "Presets/User/.Victim.preset.424242424-3.tmp", true }, // an earlier run's
        { "Presets/User/.Victim.preset.999999999.tmp", true },
        { ".Settings.txt.424242424-0.tmp", true },
        { "Presets/User/Victim.preset", false },
        { "Presets/User/.Victim.preset.tmp", false },
        { "Presets/User/.Victim.preset.12a-3.tmp", false },
        { "Presets/User/.notes.12.txt", false },
        { "Presets/User/Victim.preset.12.tmp", false },
    };
    for (const auto& c : cases)
        writeBytes (folder.file (c.file), "x");
    const auto running = "Presets/User/.Busy.preset." + own + "-0.tmp"; // this process may still write it
    writeBytes (folder.file (running), "x");

    testing::internal::CaptureStderr();
    // Three table entries match. They lie in the folder itself and two levels down, so the search
    // has to go into subfolders. The Busy file matches the pattern too but is not counted.
    EXPECT_EQ (FileIO::removeInterruptedSaves (folder.string()), 3);
    const auto log = testing::internal::GetCapturedStderr();
    for (const auto& c : cases)
    {
        EXPECT_EQ (std::filesystem::exists (folder.file (c.file)), ! c.removed) << c.file;
        // A removed file is logged by its path. The kept names are not part of any removed name,
        // so a match in the log cannot come from another entry.
        EXPECT_EQ (log.find (c.file) != std::string::npos, c.removed) << c.file;
    }
    EXPECT_TRUE (std::filesystem::exists (folder.file (running)));

    // a save's own temporary file follows the pattern and is gone once it is done
    ASSERT_TRUE (FileIO::save (folder.file ("Presets/User/Victim.preset"), "{}", std::string ("payload")));
    EXPECT_EQ (FileIO::removeInterruptedSaves (folder.string()), 0);
}
