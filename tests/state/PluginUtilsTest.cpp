/*
 * Checks the PluginUtils helpers that turn outside text into paths, state objects, audio buffers
 * and names. Most tests run a table of inputs through one function and compare the results,
 * including the values left behind when a call refuses its input. The tests that resolve paths
 * build their expectations on testDataFolder(), which has to be the base path in force. The audio
 * tests encode a tone in memory with one of JUCE's formats, read it back from a file or a stream,
 * and compare single samples with the formula of the tone.
 */
#include "StateTestSupport.h"

#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using vorn::test::ScopedEnv;
using vorn::test::TempFolder;
using vorn::test::testDataFolder;
using vorn::test::writeBytes;

namespace
{
// A test tone written by one of JUCE's formats.
std::string encodeTone (juce::AudioFormat& format, int numChannels, int numSamples, double sampleRate, int bits)
{
    juce::MemoryBlock block;
    {
        // The inner scope destroys the writer before the block is read. Only then are the final
        // sizes in the header written and the stream flushed into the block.
        auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned> (numChannels), bits, {}, 0));
        if (writer == nullptr)
            return {};
        // createWriterFor() takes the stream over only when it succeeds. Releasing before the null
        // check would leak it on failure, and not releasing it at all would delete it twice.
        stream.release(); // the writer owns it

        juce::AudioBuffer<float> tone (numChannels, numSamples);
        // The second channel runs 7 frames ahead of the first, so swapped or duplicated channels
        // give wrong values.
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                tone.setSample (channel, i, 0.5f * std::sin (0.05f * static_cast<float> (i + 7 * channel)));
        writer->writeFromAudioSampleBuffer (tone, 0, numSamples);
    }
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

std::unique_ptr<juce::InputStream> streamOf (const std::string& bytes)
{
    // The last argument makes the stream keep its own copy, so it may outlive the string passed
    // in.
    return std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), true);
}

std::string bytesOf (const juce::MemoryBlock& block) { return std::string (static_cast<const char*> (block.getData()), block.getSize()); }
} // namespace

TEST (PluginUtils, BaseFolder)
{
    TempFolder home;
    ScopedEnv homeEnv ("HOME", home.string());
    {
        // The override takes precedence over the other two variables, so it has to be out of the
        // way while HOME and XDG_DATA_HOME are tested.
        ScopedEnv noOverride (PluginUtils::dataFolderOverrideVariable, std::nullopt);
        {
            ScopedEnv xdg ("XDG_DATA_HOME", std::nullopt);
            EXPECT_EQ (PluginUtils::getBasePath(), home.string() + "/.local/share/Corvane Audio/VORN");
        }
        {
            ScopedEnv xdg ("XDG_DATA_HOME", home.file ("data"));
            EXPECT_EQ (PluginUtils::getBasePath(), home.string() + "/data/Corvane Audio/VORN");
        }
        {
            ScopedEnv xdg ("XDG_DATA_HOME", "relative/data"); // not absolute: ignored
            EXPECT_EQ (PluginUtils::getBasePath(), home.string() + "/.local/share/Corvane Audio/VORN");
        }
    }
    // The override is used as it stands: no vendor or product folder is added to it, unlike the
    // other two sources.
    ScopedEnv overridden (PluginUtils::dataFolderOverrideVariable, home.file ("elsewhere"));
    EXPECT_EQ (PluginUtils::getBasePath(), home.file ("elsewhere"));
}

TEST (PluginUtils, ConvertToRelativePath)
{
    const std::string base = "/data/Corvane Audio/VORN";

    // Stored paths use forward slashes whatever the input used. A path elsewhere keeps its full
    // form, with only its backslashes turned.
    const struct
    {
        const char* path;
        const char* base;
        const char* stored;
    } cases[] = {
        { "/data/Corvane Audio/VORN/Presets/User/x.preset", base.c_str(), "Presets/User/x.preset" },
        { "/data/Corvane Audio/VORN/Impulse Responses/User/Imported/Hall.impulse", base.c_str(), "Impulse Responses/User/Imported/Hall.impulse" },
        { "/data/Corvane Audio/VORN/Presets\\User\\x.preset", base.c_str(), "Presets/User/x.preset" },
        { "/elsewhere/x.preset", base.c_str(), "/elsewhere/x.preset" },
        { "C:\\Users\\me\\x.preset", base.c_str(), "C:/Users/me/x.preset" },
        { "/data/Corvane Audio/VORN2/x.preset", base.c_str(), "../VORN2/x.preset" }, // a plain prefix test
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginUtils::convertToRelativePath (c.path, c.base), c.stored) << c.path;
}

TEST (PluginUtils, ConvertToAbsolutePath)
{
    const auto& base = testDataFolder();
    // convertToAbsolutePath() takes no base argument and uses the one in force, so the
    // expectations below only hold if that is the test folder.
    ASSERT_EQ (PluginUtils::getBasePath(), base);

    const struct
    {
        std::string path;
        std::string absolute;
    } cases[] = {
        { "Presets/User/x.preset", base + "/Presets/User/x.preset" },
        { "Presets\\User\\x.preset", base + "/Presets/User/x.preset" },
        { base + "/LFOs/User/a.lfo", base + "/LFOs/User/a.lfo" },
        { "/other/place/x.impulse", "/other/place/x.impulse" },
        { "/mnt" + base + "/x", "/mnt" + base + "/x" }, // holds the base text: taken as absolute
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginUtils::convertToAbsolutePath (c.path), c.absolute) << c.path;

    // Storing a path and resolving it again has to lead back to the same file.
    const auto stored = PluginUtils::convertToRelativePath (base + "/Presets/User/x.preset", base);
    EXPECT_EQ (PluginUtils::convertToAbsolutePath (stored), base + "/Presets/User/x.preset");
}

// Paths from the page, a preset or a host state that are used to write or delete.
TEST (PluginUtils, ResolvePathInsideDataFolder)
{
    TempFolder outside;
    const auto& base = testDataFolder();
    std::filesystem::create_directories (std::filesystem::path (base) / "Presets" / "User");
    std::filesystem::create_directories (outside.path() / "target");
    std::error_code ignored;
    // The test folder can still hold the link from an earlier run, and creating a link over an
    // existing name would throw. remove() deletes the link itself, not the folder it points to.
    std::filesystem::remove (std::filesystem::path (base) / "escape", ignored);
    std::filesystem::create_directory_symlink (outside.path() / "target", std::filesystem::path (base) / "escape");

    // Only paths strictly below the base resolve. The base itself, also written as an empty string
    // or a dot, is refused, since deleting it would take all user data along. A ".." is fine as
    // long as the result stays inside, as in Presets/User/../x.preset, and the file need not exist
    // yet. The last entry passes its length of 18, because a plain literal would end at the
    // embedded NUL.
    const struct
    {
        std::string path;
        std::optional<std::string> resolved;
    } cases[] = {
        { "Presets/User/x.preset", base + "/Presets/User/x.preset" },
        { "Presets\\User\\x.preset", base + "/Presets/User/x.preset" },
        { base + "/Presets/User/x.preset", base + "/Presets/User/x.preset" },
        { "Presets/User/../x.preset", base + "/Presets/x.preset" },
        { "Presets/User/not-yet/made.preset", base + "/Presets/User/not-yet/made.preset" },
        { "~/x.preset", base + "/~/x.preset" }, // a folder named ~, not the home folder
        { "../outside.preset", std::nullopt },
        { "Presets/../../outside.preset", std::nullopt },
        { "Presets\\..\\..\\outside.preset", std::nullopt },
        { base + "/../VORN-evil/x.preset", std::nullopt },
        { base + "2/x.preset", std::nullopt },
        { "/mnt" + base + "/x.preset", std::nullopt },
        { "/etc/passwd", std::nullopt },
        { "", std::nullopt },
        { ".", std::nullopt },
        { base, std::nullopt },
        { base + "/", std::nullopt },
        { "escape/x.preset", std::nullopt }, // a link that leads out
        { std::string ("Presets/x\0/../../y", 18), std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginUtils::resolvePathInsideDataFolder (c.path), c.resolved) << c.path;

    // A base that is not absolute is refused whatever the path is.
    EXPECT_EQ (PluginUtils::resolvePathInsideFolder ("a/b", "relative/base"), std::nullopt);
}

TEST (PluginUtils, ToStringGivesUtf8)
{
    EXPECT_EQ (PluginUtils::to_string (std::filesystem::path (u8"Presets/User/\u00e9t\u00e9.preset")), "Presets/User/\xC3\xA9t\xC3\xA9.preset");
    EXPECT_EQ (PluginUtils::to_string (std::filesystem::path ("/a/b")), "/a/b");
}

TEST (PluginUtils, NodeTypeCategories)
{
    // The type has to begin with a known prefix, and case counts: "grainCloud" matches, but
    // "Grain" and "xgrain" do not. An unknown or empty type gives an empty category.
    const struct
    {
        const char* type;
        const char* category;
    } cases[] = {
        { "grainCloud", "Grains" }, { "convA", "Space" },  { "corvaConvolve", "" }, { "filterLadder", "Filter" },
        { "lfo", "LFO" },           { "timeLoop", "Time" }, { "voltDrive", "Volt" }, { "chorusVerb", "Drisk" },
        { "chorus", "Drisk" },      { "Grain", "" },        { "xgrain", "" },        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginUtils::nodeTypeToNodeCategory (c.type), c.category) << c.type;
}

TEST (PluginUtils, Base64Decoding)
{
    // Decoding works on groups of four characters. Twelve stand before the stray one and give 9
    // bytes; the rest is dropped. The last entry passes its length because its bytes start with a
    // NUL.
    const struct
    {
        const char* text;
        std::string bytes;
    } cases[] = {
        { "aGVsbG8=", "hello" },
        { "aGVsbG8gd29y!bGQ=", "hello wor" }, // stray character: what came before it stays
        { "", "" },
        { "AAEC", std::string ("\x00\x01\x02", 3) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bytesOf (PluginUtils::base64ToMemoryBlock (c.text)), c.bytes) << c.text;
}

TEST (PluginUtils, JsonToStateObject)
{
    // Valid JSON that is not an object returns false and leaves the output as it was. Damaged text
    // returns true with an empty object, so the result alone does not tell it from "{}".
    const struct
    {
        const char* json;
        bool result;
        const char* out;
    } cases[] = {
        { "[1,2]", false, R"({"old":1})" },
        { "3", false, R"({"old":1})" },
        { "null", false, R"({"old":1})" },
        { "\"s\"", false, R"({"old":1})" },
        { "{}", true, "{}" },
        { R"({"a":)", true, "{}" }, // damaged text reads as an empty object
        { R"({"a":[1]})", true, R"({"a":[1]})" },
    };

    for (const auto& c : cases)
    {
        // Filled anew for each case, because a successful call replaces it and the next case has
        // to start from the old value.
        auto out = StateObject::parseJSON (R"({"old":1})");
        EXPECT_EQ (PluginUtils::JsonToStateObject (c.json, out), c.result) << c.json;
        EXPECT_EQ (StateObject::serialize (out), c.out) << c.json;
    }
}

TEST (PluginUtils, LoadMetadataAsStateObject)
{
    TempFolder folder;

    // The old state survives when the metadata cannot be read, as with "40{}" where 2 of 40 bytes
    // exist, and when it is not an object. "4{bad" is a complete container with damaged JSON, so
    // it gives an empty object instead.
    const struct
    {
        const char* name;
        std::optional<std::string> file;
        const char* out;
    } cases[] = {
        { "missing file", std::nullopt, R"({"old":1})" },
        { "metadata object", std::string (R"(7{"x":1}payload)"), R"({"x":1})" },
        { "damaged metadata", std::string ("4{bad"), "{}" },
        { "metadata cut short", std::string ("40{}"), R"({"old":1})" },
        { "metadata array", std::string ("3[1]"), R"({"old":1})" },
    };

    for (const auto& c : cases)
    {
        const auto path = folder.file (std::string (c.name) + ".preset");
        if (c.file)
            writeBytes (path, *c.file);
        auto out = StateObject::parseJSON (R"({"old":1})");
        PluginUtils::loadMetadataAsStateObject (path, out);
        EXPECT_EQ (StateObject::serialize (out), c.out) << c.name;
    }
}

TEST (PluginUtils, ReadsAudioFiles)
{
    TempFolder folder;
    juce::WavAudioFormat wav;
    const auto bytes = encodeTone (wav, 2, 500, 44100.0, 24);
    ASSERT_FALSE (bytes.empty());
    writeBytes (folder.file ("tone.wav"), bytes);

    const auto data = PluginUtils::readAudioFile (folder.file ("tone.wav"));
    EXPECT_EQ (data.sampleRate, 44100);
    EXPECT_EQ (data.bitsPerSample, 24);
    ASSERT_EQ (data.buffer.getNumChannels(), 2);
    ASSERT_EQ (data.buffer.getNumSamples(), 500);
    // Frame 100 of the second channel is 107 in the formula because of the 7-frame shift. The
    // tolerance leaves room for 24-bit rounding, whose steps are about 1.2e-7.
    EXPECT_NEAR (data.buffer.getSample (1, 100), 0.5f * std::sin (0.05f * 107.0f), 1.0e-5f);

    // Begins with the RIFF letters, so looking at the first four bytes alone would not be enough
    // to refuse it.
    writeBytes (folder.file ("not-audio.wav"), "RIFF but not really a wave file at all");
    for (const auto& path : { folder.file ("missing.wav"), folder.file ("not-audio.wav") })
    {
        const auto nothing = PluginUtils::readAudioFile (path);
        EXPECT_EQ (nothing.sampleRate, 0) << path;
        EXPECT_EQ (nothing.bitsPerSample, 0) << path;
        EXPECT_EQ (nothing.buffer.getNumChannels(), 0) << path;
    }
    // A null stream is allowed and gives the same zeroed result as a file that cannot be read.
    EXPECT_EQ (PluginUtils::readFileInputStream (nullptr).sampleRate, 0);
}

// The first registered format (WAV) reads some bytes of an AIFF stream and refuses it; the AIFF
// format must then start where the stream was.
TEST (PluginUtils, LaterFormatReadsFromTheStreamsStartPosition)
{
    juce::AiffAudioFormat aiff;
    const auto tone = encodeTone (aiff, 1, 300, 48000.0, 16);
    ASSERT_FALSE (tone.empty());

    const auto data = PluginUtils::readFileInputStream (streamOf (tone));
    EXPECT_EQ (data.sampleRate, 48000);
    EXPECT_EQ (data.bitsPerSample, 16);
    ASSERT_EQ (data.buffer.getNumChannels(), 1);
    ASSERT_EQ (data.buffer.getNumSamples(), 300);
    // The wider tolerance fits 16-bit samples, whose steps are about 3.1e-5.
    EXPECT_NEAR (data.buffer.getSample (0, 42), 0.5f * std::sin (0.05f * 42.0f), 1.0e-4f);
}

// A damaged header that claims far more frames than the file holds never sizes a huge buffer.
TEST (PluginUtils, LyingWavHeaderIsBoundByTheFile)
{
    juce::WavAudioFormat wav;
    auto bytes = encodeTone (wav, 2, 100, 44100.0, 16);
    const auto dataChunk = bytes.find ("data");
    ASSERT_NE (dataChunk, std::string::npos);
    // The four bytes after the "data" id hold the chunk's size, lowest byte first. At 4 bytes per
    // frame this claims 536,870,908 frames, while the file has 100.
    const std::uint32_t claimed = 0x7FFFFFF0u;
    for (int i = 0; i < 4; ++i)
        bytes[dataChunk + 4 + static_cast<std::size_t> (i)] = static_cast<char> ((claimed >> (8 * i)) & 0xFF);

    const auto data = PluginUtils::readFileInputStream (streamOf (bytes));
    EXPECT_EQ (data.sampleRate, 44100);
    // The 100 real frames must still arrive. The upper bound is the size of the file at 4 bytes
    // per frame, not exactly 100, so a reader may count the header bytes as well.
    EXPECT_GE (data.buffer.getNumSamples(), 100);
    EXPECT_LE (static_cast<std::size_t> (data.buffer.getNumSamples()) * 4, bytes.size());
}

TEST (PluginUtilsSystemName, ToAsciiEscapesEverythingButPrintableAscii)
{
    // Escapes work on code points, not bytes: the two bytes C3 A9 become one _00E9_. The hex
    // number is padded to at least four digits and may be longer, as in _1F600_. Space to tilde
    // stay as they are, while 7F is escaped.
    const std::pair<std::string, std::string> cases[] = {
        { "Caf\xC3\xA9", "Caf_00E9_" },
        { "a\tb", "a_0009_b" },
        { "\xF0\x9F\x98\x80", "_1F600_" },
        { "Studio 1 (~x!)", "Studio 1 (~x!)" },
        { "", "" },
        { "\x7F", "_007F_" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (PluginUtils::toAscii (in), out) << in;
}

TEST (PluginUtilsSystemName, ComputerNameAloneWhenItHoldsTheLogonName)
{
    // The logon name is left out when the computer name already contains it, and also when it is
    // empty. Both names come out in escaped form.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        { "user1", "Studio", "user1's Studio" },
        { "user1", "user1-laptop", "user1-laptop" },
        { "", "Studio", "Studio" },
        { "J\xC3\xB6rg", "Mac", "J_00F6_rg's Mac" },
    };
    for (const auto& [logon, computer, expected] : cases)
        EXPECT_EQ (PluginUtils::systemNameFrom (logon, computer), expected);
    // The real name depends on the machine, so only its presence can be checked.
    EXPECT_FALSE (PluginUtils::getSystemName().empty());
}
