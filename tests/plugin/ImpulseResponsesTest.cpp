// Impulse responses the state names: reading, publication in the runtime's shared resources and
// the analysis metadata written back to the file.
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"

#include <nlohmann/json.hpp>

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

using namespace vorn::test;

namespace
{
// Records, besides the calls, whether the state mutex was free at each of them.
class LockCheckingProcessor : public RecordingProcessor
{
public:
    // The attempt does not wait: if the mutex is taken, the counter goes up and the call is
    // recorded all the same. A lock won here lasts to the end of the method, so the base class's
    // dispatch runs with stateMutex held and must not lock it itself.
    void dispatch (const std::string& name, const ScriptPayload& payload, bool toScript) override
    {
        std::unique_lock<std::mutex> attempt (stateMutex, std::try_to_lock);
        if (! attempt.owns_lock())
            ++callsUnderStateMutex;
        RecordingProcessor::dispatch (name, payload, toScript);
    }
    // Counts from construction on: prepare() clears the recorded calls but not this, so calls made
    // during initialisation are judged too.
    int callsUnderStateMutex = 0;
};

// One inner vector per channel. The first sets the length for all, so the others must hold at
// least as many samples. No vectors give an empty buffer; a single empty vector gives one channel
// of zero samples, which the "Empty" case relies on.
juce::AudioBuffer<float> audio (std::vector<std::vector<float>> channels)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), channels.empty() ? 0 : (int) channels[0].size());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, channels[(size_t) c].data(), buffer.getNumSamples());
    return buffer;
}

// Copies channel 0, which is enough because each channel of a response is published under a name
// of its own. An unpublished name gives an empty vector, so it fails against any expectation that
// holds samples.
std::vector<float> resourceSamples (CorvanePluginProcessor& processor, const std::string& name)
{
    auto resource = processor.runtime->getSharedResources().get (name);
    if (resource == nullptr)
        return {};
    auto data = resource->getChannelData (0);
    return std::vector<float> (data.begin(), data.end());
}

// Works on a real data folder and a processor that is built but not yet prepared; each test calls
// prepare() when it wants initialisation to happen, since one test checks what comes before it.
class ImpulseResponses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        // The manifest is written before the processor is constructed, so it is in place whenever
        // the processor comes to look for it.
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
        processor = std::make_unique<LockCheckingProcessor>();
    }

    // The ASSERT ends only this helper, not the test that called it; a failed initialisation is
    // reported, but the test's later lines still run.
    void prepare()
    {
        processor->prepareToPlay (48000.0, 64);
        // Without the timer, its callback cannot load, publish or dispatch between a test's steps,
        // and the recorded calls come from what the test itself does.
        processor->stopTimer();
        ASSERT_TRUE (processor->initialised.load());
        // Dropping what initialisation sent lets tests count calls from zero.
        processor->calls.clear();
    }

    std::string absolute (const std::string& stored) const { return folders.dataFolder.getChildFile (stored).getFullPathName().toStdString(); }

    // Saving to a path already in use replaces the file, which the first test uses to change a
    // response behind the processor's back. A buffer without channels makes a container that holds
    // metadata only.
    void writeIR (const std::string& stored, const std::string& metadata, const juce::AudioBuffer<float>& samples)
    {
        std::filesystem::create_directories (std::filesystem::path (absolute (stored)).parent_path());
        ASSERT_TRUE (FileIO::save (absolute (stored), metadata, samples));
    }

    nlohmann::json metadataOf (const std::string& stored)
    {
        std::string text;
        EXPECT_TRUE (FileIO::loadMetadata (absolute (stored), text)) << stored;
        // Parsing with exceptions off turns broken text into a discarded value, for which
        // is_object() is false, so a test can report it as a failed check.
        return nlohmann::json::parse (text, nullptr, false);
    }

    // Names the IRs in the state: one "conv" node per entry, in order.
    void nameIRs (const std::vector<std::pair<std::string, std::string>>& typesAndPaths)
    {
        nlohmann::ordered_json patch;
        patch["nodes"] = nlohmann::ordered_json::array();
        for (const auto& [type, path] : typesAndPaths)
        {
            // The type serves twice: "convA" makes the node {"type":"convA"} and the key
            // "convAIr". A merge patch replaces the whole nodes array but leaves keys it does not
            // mention, so paths named by an earlier call stay in the state.
            patch["nodes"].push_back ({ { "type", type } });
            patch[type + "Ir"] = path;
        }
        // Released on return, so the load a test calls next does not start with the mutex held.
        std::lock_guard<std::mutex> lock (processor->stateMutex);
        processor->stateDocument.applyMergePatch (StateObject::parseJSON (patch.dump()));
    }

    // Counts single resources, not responses: each published response accounts for three.
    size_t resourceCount() { return processor->runtime->getSharedResources().size(); }

    // Declared before the processor and so destroyed after it: the folders outlast the object that
    // works in them.
    TemporaryPluginFolders folders;
    std::unique_ptr<LockCheckingProcessor> processor;
};

// Holds all the analysis fields, so loading has nothing to add and leaves the file alone. Empty
// objects are enough, because presence counts and not content.
const std::string analysed = R"({"author":"User","sampleRate":48000,"peaks":{},"mir":{},"lengthMs":1})";
} // namespace

// A response becomes three resources named after its path: ":0" and ":1" for the two channels and
// ":sr" for the rate, stored as a single sample.
TEST_F (ImpulseResponses, TriplesForStereoMonoAndBackslashPathsAreNeverReplaced)
{
    prepare();
    writeIR ("Impulse Responses/User/Stereo.impulse", analysed, audio ({ { 1, 2, 3 }, { 4, 5, 6 } }));
    writeIR ("Impulse Responses/User/Mono.impulse", R"({"sampleRate":44100,"peaks":{},"mir":{},"lengthMs":1})", audio ({ { 7, 8 } }));
    // The second path reaches the state with single backslashes, while its file was written under
    // forward slashes; both the resource names and the state must end up with the latter.
    nameIRs ({ { "convA", "Impulse Responses/User/Stereo.impulse" }, { "convB", "Impulse Responses\\User\\Mono.impulse" } });

    processor->loadIRsFromState (false);

    const struct
    {
        const char* name;
        std::vector<float> samples;
    } expected[] = {
        { "Impulse Responses/User/Stereo.impulse:0", { 1, 2, 3 } },
        { "Impulse Responses/User/Stereo.impulse:1", { 4, 5, 6 } },
        { "Impulse Responses/User/Stereo.impulse:sr", { 48000 } },
        { "Impulse Responses/User/Mono.impulse:0", { 7, 8 } },
        { "Impulse Responses/User/Mono.impulse:1", { 7, 8 } }, // the one channel twice
        { "Impulse Responses/User/Mono.impulse:sr", { 44100 } },
    };
    for (const auto& e : expected)
        EXPECT_EQ (resourceSamples (*processor, e.name), e.samples) << e.name;
    // Two responses at three resources each, with nothing else in the map.
    EXPECT_EQ (resourceCount(), 6u);
    EXPECT_EQ (processor->copyStateDocument().at ("convBIr").getString(), "Impulse Responses/User/Mono.impulse");
    EXPECT_TRUE (processor->existsInVFS ("Impulse Responses/User/Mono.impulse"));
    // The lookup wants the full name; a path cut short before its extension does not match.
    EXPECT_FALSE (processor->existsInVFS ("Impulse Responses/User/Mono"));

    // a changed file under the same path is not picked up, forced or not
    writeIR ("Impulse Responses/User/Stereo.impulse", analysed, audio ({ { 9, 9, 9 }, { 9, 9, 9 } }));
    processor->loadIRsFromState (false);
    processor->loadIRsFromState (true);
    // Direct publication under a taken name must change nothing either, neither the samples nor
    // the rate of 8000. Dereferencing the unique_ptr gives an lvalue that lives until the end of
    // the statement.
    processor->updateVFSFromAudioBuffer (*std::make_unique<juce::AudioBuffer<float>> (audio ({ { 0 } })), "Impulse Responses/User/Stereo.impulse", 8000);
    EXPECT_EQ (resourceSamples (*processor, "Impulse Responses/User/Stereo.impulse:0"), (std::vector<float> { 1, 2, 3 }));
    EXPECT_EQ (resourceCount(), 6u);
    EXPECT_EQ (processor->callsUnderStateMutex, 0);

    // a rate resource alone does not count as published
    processor->updateSharedResourceMap ("Lonely.impulse:sr", expected[2].samples.data(), 1);
    EXPECT_FALSE (processor->existsInVFS ("Lonely.impulse"));
}

TEST_F (ImpulseResponses, WhichNodesNameAnIR)
{
    prepare();
    const std::string path = "Impulse Responses/User/One.impulse";
    writeIR (path, analysed, audio ({ { 1 } }));

    // Accepted types begin with a lower-case "conv". A capital C does not match, whether it starts
    // the type or stands inside it as in "corvaConvolve".
    const struct
    {
        std::string type;
        bool published;
    } cases[] = { { "convA", true }, { "convolverX", true }, { "Convolve", false }, { "corvaConvolve", false } };

    for (const auto& c : cases)
    {
        // Every case uses the same path, so the map is emptied first; otherwise a response
        // published by an earlier case would pass for this one's.
        processor->runtime->getSharedResources() = {};
        nameIRs ({ { c.type, path } });
        processor->loadIRsFromState (false);
        EXPECT_EQ (processor->existsInVFS (path), c.published) << c.type;
        // Taken only after the load. The key is erased because the next merge patch would leave it
        // in the state; the lock ends with the loop body, before nameIRs locks again.
        std::lock_guard<std::mutex> lock (processor->stateMutex);
        processor->stateDocument.erase (c.type + "Ir");
    }

    // a path that is not text, an empty path, a node without a type and one that is no object are passed over
    processor->runtime->getSharedResources() = {};
    {
        // The inner block gives the mutex back before the load below.
        std::lock_guard<std::mutex> lock (processor->stateMutex);
        processor->stateDocument.applyMergePatch (
            StateObject::parseJSON (R"({"nodes":[{"type":"convA"},{"id":3},7,{"type":"convB"}],"convAIr":12,"convBIr":""})"));
    }
    processor->loadIRsFromState (true);
    EXPECT_EQ (resourceCount(), 0u);
}

TEST_F (ImpulseResponses, AnalysisFieldsAreAddedOnceAndTheLibraryIsSent)
{
    prepare();
    // 4800 samples last 100 ms at 48000 Hz and 200 ms at 24000 Hz, the two lengths expected below.
    // The first sample is exp(0) = 1, the largest of all, hence a first peak maximum of exactly 1.
    juce::AudioBuffer<float> decay (1, 4800);
    for (int i = 0; i < decay.getNumSamples(); ++i)
        decay.setSample (0, i, std::exp (-i / 500.0f) * ((i % 7) < 3 ? 1.0f : -1.0f));

    writeIR ("Impulse Responses/User/Bare.impulse", R"({"author":"User","description":"bare","sampleRate":48000})", decay);
    // Lacks only lengthMs, so this file shows that fields already present are kept, even an empty
    // peaks object or a mir with unfamiliar content.
    writeIR ("Impulse Responses/User/Nearly.impulse", R"({"author":"User","sampleRate":24000,"peaks":{},"mir":{"x":1}})", decay);
    nameIRs ({ { "convA", "Impulse Responses/User/Bare.impulse" }, { "convB", "Impulse Responses/User/Nearly.impulse" } });

    processor->loadIRsFromState (false);

    const auto bare = metadataOf ("Impulse Responses/User/Bare.impulse");
    EXPECT_EQ (bare["author"], "User");
    EXPECT_EQ (bare["description"], "bare");
    EXPECT_EQ (bare["peaks"]["min"].size(), 100u);
    EXPECT_EQ (bare["peaks"]["max"][0], 1.0);
    EXPECT_GT (bare["mir"]["freqCenter"].get<double>(), 0.0);
    EXPECT_EQ (bare["lengthMs"], 100.0);

    const auto nearly = metadataOf ("Impulse Responses/User/Nearly.impulse");
    EXPECT_EQ (nearly["peaks"], nlohmann::json::object());
    EXPECT_EQ (nearly["mir"], nlohmann::json::parse (R"({"x":1})"));
    EXPECT_EQ (nearly["lengthMs"], 200.0); // from the file's own rate
    // The four fields it came with plus lengthMs.
    EXPECT_EQ (nearly.size(), 5u);

    // the payload survived the rewrite
    std::string text;
    juce::AudioBuffer<float> reread;
    ASSERT_TRUE (FileIO::load (absolute ("Impulse Responses/User/Bare.impulse"), text, reread));
    EXPECT_EQ (reread.getNumSamples(), 4800);
    EXPECT_EQ (reread.getSample (0, 10), decay.getSample (0, 10));

    // One send is expected for each of the two files rewritten. These sends also give the mutex
    // check below something to judge.
    int librarySends = 0;
    for (const auto& call : processor->calls)
        librarySends += call.name == "__receiveIRLibrary__";
    EXPECT_EQ (librarySends, 2);
    EXPECT_EQ (processor->callsUnderStateMutex, 0);

    // loading again, forced, finds every field and rewrites nothing
    const auto before = std::filesystem::last_write_time (absolute ("Impulse Responses/User/Bare.impulse"));
    // Cleared so that the final check sees the second load alone: with no file rewritten, the
    // library must not be sent again.
    processor->calls.clear();
    processor->loadIRsFromState (true);
    EXPECT_EQ (std::filesystem::last_write_time (absolute ("Impulse Responses/User/Bare.impulse")), before);
    EXPECT_TRUE (processor->calls.empty());
}

// Silence has no spectrum to measure, and JSON has no way to write NaN. The three figures must
// therefore be stored as null, or the rewritten file could not be parsed and its author and
// description would be lost with it.
TEST_F (ImpulseResponses, SilentIRKeepsItsMetadataAndIsAnalysedOnce)
{
    prepare();
    juce::AudioBuffer<float> silence (2, 100);
    silence.clear();
    writeIR ("Impulse Responses/User/Silent.impulse", R"({"author":"Someone","description":"keep me","sampleRate":48000})", silence);
    nameIRs ({ { "convA", "Impulse Responses/User/Silent.impulse" } });

    processor->loadIRsFromState (false);
    const auto metadata = metadataOf ("Impulse Responses/User/Silent.impulse");
    ASSERT_TRUE (metadata.is_object()) << "the rewrite must leave whole JSON";
    EXPECT_EQ (metadata["author"], "Someone");
    EXPECT_EQ (metadata["description"], "keep me");
    EXPECT_EQ (metadata["mir"], nlohmann::json::parse (R"({"freqCenter":null,"freqBandwidth":null,"flatness":null})"));

    // Null values count as present: a forced load must not take them for missing fields and write
    // the file again.
    const auto before = std::filesystem::last_write_time (absolute ("Impulse Responses/User/Silent.impulse"));
    processor->loadIRsFromState (true);
    EXPECT_EQ (std::filesystem::last_write_time (absolute ("Impulse Responses/User/Silent.impulse")), before);
}

TEST_F (ImpulseResponses, ReferencedAudioDamagedFilesAndPathsOutsideTheDataFolder)
{
    prepare();
    // a referenced wav file
    const auto wav = folders.root.getChildFile ("Room.wav");
    {
        juce::WavAudioFormat format;
        auto stream = std::make_unique<juce::FileOutputStream> (wav);
        // The writer owns the stream only if it was created. Hence the order: check the writer,
        // then release the unique_ptr; on failure the stream still has its owner. The block's end
        // destroys the writer, which completes the file before anything reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 32000, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        // These values are powers of two and fit 24-bit samples exactly, so they can be compared
        // for equality after the round trip.
        auto samples = audio ({ { 0.5f, -0.25f, 0.125f } });
        writer->writeFromAudioSampleBuffer (samples, 0, 3);
    }
    const auto referencing = R"({"author":"User","referencePath":")" + wav.getFullPathName().toStdString() + "\"}";
    writeIR ("Impulse Responses/User/Rooms/Room.impulse", referencing, {});
    writeIR ("Impulse Responses/User/Gone.impulse", R"({"referencePath":"/nowhere/x.wav"})", {});
    // Has audio but no rate, and no referenced file to take one from, so it is skipped.
    writeIR ("Impulse Responses/User/NoRate.impulse", R"({"author":"User"})", audio ({ { 1 } }));
    writeIR ("Impulse Responses/User/Good.impulse", analysed, audio ({ { 0.5f } }));
    // containers whose audio no node could play
    const struct
    {
        const char* name;
        std::string metadata;
        std::vector<float> samples;
        // The part of the message that follows the quoted path. Sample and channel are counted
        // from zero: the NaN is the second value of the only channel, so "sample 1 of channel 0".
        const char* logged;
    } refused[] = {
        { "FiveHz", R"({"sampleRate":5})", { 0.5f, 0.25f }, "was refused: its sample rate of 5 Hz is outside 8000 to 768000 Hz" },
        { "ZeroHz", R"({"sampleRate":0})", { 0.5f, 0.25f }, "was refused: its sample rate of 0 Hz is outside" },
        { "FourGHz", R"({"sampleRate":4000000000})", { 0.5f, 0.25f }, "was refused: its sample rate of 4000000000 Hz is outside" },
        { "NaN", R"({"sampleRate":48000})", { 0.5f, std::numeric_limits<float>::quiet_NaN() }, "was refused: sample 1 of channel 0 is not a finite number" },
        { "Empty", R"({"sampleRate":48000})", {}, "was refused: it holds no samples" },
    };
    for (const auto& r : refused)
        writeIR (std::string ("Impulse Responses/User/") + r.name + ".impulse", r.metadata, audio ({ r.samples }));
    std::filesystem::create_directories (absolute ("Impulse Responses/User"));
    {
        // the length runs past the end of the file
        std::ofstream damaged (absolute ("Impulse Responses/User/Damaged.impulse"), std::ios::binary);
        // The text claims 9999 characters and has 20.
        damaged << "9999{\"sampleRate\":48000}";
    }
    // an IR outside the data folder is read but never written
    const auto outside = folders.root.getChildFile ("Outside.impulse").getFullPathName().toStdString();
    // The metadata lacks the analysis fields, so inside the data folder this file would be
    // rewritten; the byte comparison further down therefore proves something.
    ASSERT_TRUE (FileIO::save (outside, R"({"sampleRate":48000})", audio ({ { 0.25f } })));
    const auto outsideBytes = juce::File (outside).loadFileAsString();

    // The unusable responses stand before and between the good ones, so the checks on convD, convF
    // and convG also show that one failure does not stop the rest from loading.
    nameIRs ({ { "convA", "Impulse Responses/User/Damaged.impulse" }, { "convB", "Impulse Responses/User/Gone.impulse" },
               { "convC", "Impulse Responses/User/NoRate.impulse" }, { "convD", "Impulse Responses/User/Rooms/Room.impulse" },
               { "convE", "Impulse Responses/User/Missing.impulse" }, { "convF", outside },
               { "convG", "Impulse Responses/User/Good.impulse" }, { "convH", "Impulse Responses/User/FiveHz.impulse" },
               { "convI", "Impulse Responses/User/ZeroHz.impulse" }, { "convJ", "Impulse Responses/User/FourGHz.impulse" },
               { "convK", "Impulse Responses/User/NaN.impulse" }, { "convL", "Impulse Responses/User/Empty.impulse" } });
    const auto goneBytes = juce::File (absolute ("Impulse Responses/User/Gone.impulse")).loadFileAsString();

    // Only the load runs under capture, so the text searched below comes from it alone.
    testing::internal::CaptureStderr();
    processor->loadIRsFromState (false);
    const auto log = testing::internal::GetCapturedStderr();
    for (const auto& r : refused)
    {
        const auto stored = std::string ("Impulse Responses/User/") + r.name + ".impulse";
        EXPECT_NE (log.find ("Impulse response \"" + stored + "\" " + r.logged), std::string::npos) << log;
        EXPECT_FALSE (processor->existsInVFS (stored)) << r.name;
    }
    // Refusing a response leaves its path in the state; only publication is withheld.
    EXPECT_EQ (processor->copyStateDocument().at ("convHIr").getString(), "Impulse Responses/User/FiveHz.impulse");

    for (const auto* skipped : { "Damaged", "Gone", "NoRate", "Missing" })
        EXPECT_FALSE (processor->existsInVFS (std::string ("Impulse Responses/User/") + skipped + ".impulse")) << skipped;
    // A container whose referenced audio cannot be read must not be rewritten with analysis of
    // nothing.
    EXPECT_EQ (juce::File (absolute ("Impulse Responses/User/Gone.impulse")).loadFileAsString(), goneBytes);

    EXPECT_EQ (resourceSamples (*processor, "Impulse Responses/User/Rooms/Room.impulse:0"), (std::vector<float> { 0.5f, -0.25f, 0.125f }));
    EXPECT_EQ (resourceSamples (*processor, "Impulse Responses/User/Rooms/Room.impulse:sr"), (std::vector<float> { 32000 }));
    const auto room = metadataOf ("Impulse Responses/User/Rooms/Room.impulse");
    // The container named no rate; this one was taken from the wav file and stored beside the
    // reference, which stays as it was.
    EXPECT_EQ (room["sampleRate"], 32000.0);
    EXPECT_EQ (room["referencePath"], wav.getFullPathName().toStdString());
    std::string text;
    juce::AudioBuffer<float> payload;
    ASSERT_TRUE (FileIO::load (absolute ("Impulse Responses/User/Rooms/Room.impulse"), text, payload));
    EXPECT_EQ (payload.getNumChannels(), 0); // the audio stays in the referenced file

    // For a file outside the data folder, the absolute path itself is the resource name.
    EXPECT_EQ (resourceSamples (*processor, outside + ":0"), (std::vector<float> { 0.25f }));
    EXPECT_EQ (juce::File (outside).loadFileAsString(), outsideBytes);
    EXPECT_TRUE (processor->existsInVFS ("Impulse Responses/User/Good.impulse"));

    juce::AudioBuffer<float> one = audio ({ { 1 } });
    StateObject metadata = StateObject::parseJSON (R"({"sampleRate":48000})");
    // Called directly, the method must return false for this path; in the test below it returns
    // true before initialisation although it adds nothing.
    EXPECT_FALSE (processor->ensureIRMetadata (outside, metadata, one, 48000.0f));
}

// Loading, publishing and analysing are each called on an unprepared processor and must leave the
// resources, the metadata object and the file as they were.
TEST_F (ImpulseResponses, NothingHappensBeforeTheFirstInitialisation)
{
    writeIR ("Impulse Responses/User/Early.impulse", R"({"sampleRate":48000})", audio ({ { 1 } }));
    nameIRs ({ { "convA", "Impulse Responses/User/Early.impulse" } });
    const auto bytes = juce::File (absolute ("Impulse Responses/User/Early.impulse")).loadFileAsString();

    processor->loadIRsFromState (true);
    auto buffer = audio ({ { 1 } });
    processor->updateVFSFromAudioBuffer (buffer, "Impulse Responses/User/Early.impulse", 48000);
    StateObject metadata = StateObject::parseJSON (R"({"sampleRate":48000})");
    EXPECT_TRUE (processor->ensureIRMetadata ("Impulse Responses/User/Early.impulse", metadata, buffer, 48000.0f));
    // Still only sampleRate: no analysis field was added to the object in memory.
    EXPECT_EQ (metadata.size(), 1u);
    EXPECT_FALSE (processor->existsInVFS ("Impulse Responses/User/Early.impulse"));
    EXPECT_EQ (juce::File (absolute ("Impulse Responses/User/Early.impulse")).loadFileAsString(), bytes);

    // the first initialisation publishes what the state names, before the script hears of it
    prepare();
    EXPECT_TRUE (processor->existsInVFS ("Impulse Responses/User/Early.impulse"));
}

TEST_F (ImpulseResponses, StateChangesNormaliseAndLoadTheirIRs)
{
    prepare();
    writeIR ("Impulse Responses/User/Delta.impulse", analysed, audio ({ { 1 } }));
    writeIR ("Impulse Responses/User/Single.impulse", analysed, audio ({ { 2 } }));
    // The nodes must already be in the state, because the updates below carry only a path and no
    // node list. Empty paths load nothing yet.
    nameIRs ({ { "convA", "" }, { "convB", "" } });

    processor->applyStateUpdateDeltaOnly (R"({"convAIr":"Impulse Responses\\User\\Delta.impulse"})");
    EXPECT_TRUE (processor->existsInVFS ("Impulse Responses/User/Delta.impulse"));
    ASSERT_FALSE (processor->calls.empty());
    EXPECT_EQ (processor->calls.back().name, "__receiveStateDelta__");
    // The payload is a JSON string that itself contains JSON, hence the escaped quotes. The script
    // receives the path already normalised.
    EXPECT_EQ (processor->calls.back().payload, R"("{\"convAIr\":\"Impulse Responses/User/Delta.impulse\"}")");

    // The second way in, by key and value instead of a JSON delta, must load the response as well.
    processor->updateAndDispatchStateChange ("convBIr", StateObject ("Impulse Responses/User/Single.impulse"));
    EXPECT_TRUE (processor->existsInVFS ("Impulse Responses/User/Single.impulse"));
    EXPECT_EQ (processor->callsUnderStateMutex, 0);

    // Each backslash becomes one slash, so two in a row give "e//f". convDIr keeps its backslash,
    // as do numbers, null and text nested inside an object: only string values directly under the
    // handled keys change.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        { R"({"convAIr":"a\\b","convBIr":"c/d","convCIr":"e\\\\f","convDIr":"g\\h"})", R"({"convAIr":"a/b","convBIr":"c/d","convCIr":"e//f","convDIr":"g\\h"})" },
        { R"({"convAIr":5,"convBIr":null,"convCIr":{"x":"a\\b"}})", R"({"convAIr":5,"convBIr":null,"convCIr":{"x":"a\\b"}})" },
    };
    for (const auto& c : cases)
    {
        auto object = StateObject::parseJSON (c.in);
        CorvanePluginProcessor::ensureIRPathsAreNormalizedInObject (object);
        EXPECT_EQ (StateObject::serialize (object), c.out);
    }
}
