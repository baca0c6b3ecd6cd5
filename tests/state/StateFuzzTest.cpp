// Random, truncated and mutated input for the JSON readers and the container readers: they must
// neither crash, nor size anything beyond the input, nor throw what they do not promise.
#include "StateTestSupport.h"

#include "graph/Json.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"
#include "state/StateObject.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <stdexcept>

using vorn::test::TempFolder;
using vorn::test::writeBytes;

namespace
{
constexpr int randomInputs = 4000;
// A fixed seed makes a failing input come up again on the next run of the same build.
constexpr std::uint32_t seed = 20261226;

// Between them the samples hold escapes, a surrogate pair, the limits of 64-bit integers, deep
// nesting, a duplicate name and an empty name. 1e400 is too large for a double, so that sample
// also exercises number overflow.
const std::vector<std::string> validSamples {
    R"({"nodes":[{"type":"grains","id":1}],"mix":0.5,"mixLock":false,"name":"Hall \u00e9\n","n":null})",
    R"([1,-2,3.5e-3,18446744073709551615,-9223372036854775808,1e400,"x",[],{},[[[{"a":[true]}]]]])",
    R"({"a":{"b":{"c":{"d":"\ud83c\udfb5"}}},"a":2,"":"empty key"})",
    R"("just a string with \"escapes\" and \\ and \/")",
};

// Bytes drawn mostly from JSON's own alphabet, so the parsers get past their first character.
std::string randomJsonish (std::mt19937& random)
{
    // The tail of the alphabet adds control characters and single bytes of UTF-8 sequences, which
    // mostly end up as malformed text.
    static const std::string alphabet = "{}[]\":,-+.0123456789eEtrufalsn \\/bfnrtu\n\t\x01\x7f\xc3\xa9\xff\xed";
    // Both bounds of uniform_int_distribution are inclusive, hence the size minus 1. One character
    // in ten is an arbitrary byte instead of one from the alphabet.
    std::uniform_int_distribution<int> length (0, 80), pick (0, static_cast<int> (alphabet.size()) - 1), byte (0, 255), coin (0, 9);
    std::string text;
    for (int i = length (random); i > 0; --i)
        text.push_back (coin (random) == 0 ? static_cast<char> (byte (random)) : alphabet[static_cast<std::size_t> (pick (random))]);
    return text;
}

// Applies one to four edits, each of which overwrites a byte, removes one, or inserts a copy of a
// byte already in the text. The result stays close to valid JSON and so reaches deeper into a
// parser than random bytes do.
std::string mutate (std::string text, std::mt19937& random)
{
    // With an empty text, size() - 1 below would wrap round to the largest size_t.
    if (text.empty())
        return text;
    std::uniform_int_distribution<std::size_t> where (0, text.size() - 1);
    std::uniform_int_distribution<int> byte (0, 255), edits (1, 4), kind (0, 2);
    for (int i = edits (random); i > 0; --i)
    {
        const auto at = where (random);
        switch (kind (random))
        {
            case 0: text[at] = static_cast<char> (byte (random)); break;
            case 1: text.erase (at, 1); break;
            default: text.insert (at, 1, text[where (random)]); break;
        }
        // Removing the last byte leaves no position to draw. Otherwise the distribution is
        // rebuilt, because an edit may have changed the length and an old position could lie past
        // the end.
        if (text.empty())
            break;
        where = std::uniform_int_distribution<std::size_t> (0, text.size() - 1);
    }
    return text;
}

// The generator is created anew in each call, so every test that calls this works through the same
// list.
std::vector<std::string> jsonInputs()
{
    std::mt19937 random (seed);
    std::vector<std::string> inputs;
    for (const auto& sample : validSamples)
    {
        // The bound is inclusive, so the list holds both the empty text and the whole sample.
        for (std::size_t length = 0; length <= sample.size(); ++length)
            inputs.push_back (sample.substr (0, length));
        for (int i = 0; i < 200; ++i)
            inputs.push_back (mutate (sample, random));
    }
    for (int i = 0; i < randomInputs; ++i)
        inputs.push_back (randomJsonish (random));
    // Each bracket opens another level, so a parser that recurses without a limit would run out of
    // stack. The braces below break the grammar at the second character, where a name has to
    // stand.
    inputs.push_back (std::string (100000, '['));
    inputs.push_back (std::string (100000, '{'));
    return inputs;
}

std::string int32LittleEndian (std::int32_t value)
{
    std::string bytes (4, '\0');
    // The lowest byte comes first: 258 gives 02 01 00 00, and -2 gives FE FF FF FF. The value is
    // made unsigned before the shift so that no sign bits are carried along.
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t> (i)] = static_cast<char> ((static_cast<std::uint32_t> (value) >> (8 * i)) & 0xFF);
    return bytes;
}
} // namespace

TEST (StateFuzz, StateObjectParseNeverThrowsAndWritesWhatItReads)
{
    for (const auto& input : jsonInputs())
    {
        StateObject parsed;
        ASSERT_NO_THROW (parsed = StateObject::parseJSON (input)) << input;
        // Refused input must still leave a usable object behind, not a handle without a value.
        ASSERT_TRUE (parsed.hasValue()) << input;

        // What is written parses back to the same text, and its escaped form decodes to it.
        const auto json = StateObject::serialize (parsed);
        ASSERT_FALSE (json.empty()) << input;
        // The first output is the reference, not the input, since white space and number spelling
        // may differ from what was read.
        EXPECT_EQ (StateObject::serialize (StateObject::parseJSON (json)), json) << input;
        // Another library undoes the escaping, so a mistake shared by this writer and its own
        // reader would still show.
        EXPECT_EQ (nlohmann::json::parse (StateObject::serializeAndEscape (parsed)).get<std::string>(), json) << input;

        StateObject out;
        ASSERT_NO_THROW (PluginUtils::JsonToStateObject (input, out)) << input;
        // Only the absence of an exception matters here, so the merged value is dropped.
        ASSERT_NO_THROW (StateObject::mergePatch (out, parsed)) << input;
    }
}

TEST (StateFuzz, GraphJsonThrowsOnlyRuntimeError)
{
    for (const auto& input : jsonInputs())
    {
        try
        {
            // Accepting an input is as good as refusing it with a runtime_error, so the result is
            // not looked at.
            elem::js::parseJSON (input);
        }
        catch (const std::runtime_error&)
        {
        }
        catch (const std::exception& other)
        {
            ADD_FAILURE() << "unexpected " << typeid (other).name() << " (" << other.what() << ") for " << input;
        }
    }
}

TEST (StateFuzz, ContainerReadersStayWithinTheFile)
{
    TempFolder folder;
    const auto path = folder.file ("fuzz.impulse");
    std::mt19937 random (seed);

    std::vector<std::string> files;

    // Truncations of a real audio container and of a real text container.
    juce::AudioBuffer<float> audio (2, 16);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 16; ++i)
            audio.setSample (channel, i, static_cast<float> (i - channel));
    ASSERT_TRUE (FileIO::save (path, R"({"sampleRate":48000})", audio));
    const auto audioFile = vorn::test::readBytes (path);
    ASSERT_TRUE (FileIO::save (path, R"({"name":"x"})", R"({"state":1})"));
    const auto textFile = vorn::test::readBytes (path);
    // Cutting at every length hits the middle of the length prefix, the metadata, the two counts
    // and the samples.
    for (const auto* whole : { &audioFile, &textFile })
        for (std::size_t length = 0; length <= whole->size(); ++length)
            files.push_back (whole->substr (0, length));

    // Headers with every kind of count, backed by a few bytes at most.
    std::uniform_int_distribution<std::int32_t> anyCount (std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    std::uniform_int_distribution<int> smallCount (-2, 4), tail (0, 40), byte (0, 255), coin (0, 1);
    for (int i = 0; i < 1500; ++i)
    {
        // Half of the counts span the whole int32 range, negatives included. The others run from
        // -2 to 4, so that some headers match their tail: 2 samples in 2 channels need 16 bytes,
        // while 4 by 4 need 64 and exceed the 40 available.
        const auto samples = coin (random) != 0 ? anyCount (random) : smallCount (random);
        const auto channels = coin (random) != 0 ? anyCount (random) : smallCount (random);
        // The header is the metadata length in decimal digits, the metadata itself, then the
        // sample count and the channel count.
        std::string file = "2{}" + int32LittleEndian (samples) + int32LittleEndian (channels);
        for (int k = tail (random); k > 0; --k)
            file.push_back (static_cast<char> (byte (random)));
        files.push_back (file);
    }

    // Lengths of every size in front of random bytes, and plain random bytes.
    for (int i = 0; i < 1500; ++i)
    {
        // Shifting by 0 to 31 bits spreads the lengths over all magnitudes, where unshifted values
        // would nearly all be huge. The shift must stay below the 32 bits of the type.
        std::string file = coin (random) != 0 ? std::to_string (static_cast<std::uint32_t> (anyCount (random)) >> (byte (random) % 32)) : "";
        for (int k = tail (random); k > 0; --k)
            file.push_back (static_cast<char> (byte (random)));
        files.push_back (file);
    }

    for (const auto& file : files)
    {
        std::filesystem::remove (path); // a fresh file each time: rewriting one in place is slow on some file systems
        writeBytes (path, file);
        std::string metadata, data;
        juce::AudioBuffer<float> loaded;

        // Whether a reader accepts the file is left open; what counts is that its output is no
        // larger than the file.
        FileIO::loadMetadata (path, metadata);
        EXPECT_LE (metadata.size(), file.size());
        FileIO::loadData (path, data);
        EXPECT_LE (data.size(), file.size());
        // The strings still hold the results of the calls above, so whatever a refused load leaves
        // in them counts towards the bound as well.
        FileIO::load (path, metadata, data);
        EXPECT_LE (metadata.size() + data.size(), file.size());

        FileIO::load (path, metadata, loaded);
        // Each count is widened before multiplying, since the product of two large ints could
        // overflow and slip under the bound.
        EXPECT_LE (static_cast<std::size_t> (loaded.getNumChannels()) * static_cast<std::size_t> (loaded.getNumSamples()) * sizeof (float), file.size());

        StateObject out;
        PluginUtils::loadMetadataAsStateObject (path, out);
        // Metadata that is broken, or is valid JSON of another kind, must still end as an object.
        EXPECT_TRUE (out.isObject());
    }
}
