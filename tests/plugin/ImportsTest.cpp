// Folder imports into the libraries: impulse responses from audio files, factory copies of
// presets, LFO shapes and node presets.
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace vorn::test;
namespace fs = std::filesystem;

namespace
{
using Json = nlohmann::json;

// Writes a mono sine of amplitude 0.5 and creates missing parent folders. A failed ASSERT in here
// leaves this helper, not the test that called it.
void writeWav (const fs::path& file, int numSamples, double rate = 48000.0, int bits = 16)
{
    fs::create_directories (file.parent_path());
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileOutputStream> (juce::File (file.string()));
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, bits, {}, 0));
    // Checked before the stream is released: the writer owns the stream once it has been created,
    // but if creation fails the unique_ptr still has to delete it.
    ASSERT_NE (writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> samples (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        samples.setSample (0, i, 0.5f * std::sin (0.01f * (float) i));
    // The file is complete when the writer is destroyed at the end of this function, so callers
    // can read it or take its size straight away.
    writer->writeFromAudioSampleBuffer (samples, 0, numSamples);
}

// Fixture with a prepared processor, a data folder to import into and a separate folder to import
// from.
class Imports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
        processor = std::make_unique<RecordingProcessor>();
        processor->prepareToPlay (48000.0, 64);
        // Without the timer no callback can add calls or rescan a library between two checks.
        processor->stopTimer();
        ASSERT_TRUE (processor->initialised.load());
        // Sends from the start-up are dropped, so sends() counts just what the test itself causes.
        processor->calls.clear();
        chosen = fs::path (folders.root.getFullPathName().toStdString()) / "chosen";
    }

    // Turns a stored path, which is relative to the data folder, into a file on disk.
    fs::path data (const std::string& stored) const { return fs::path (folders.dataFolder.getFullPathName().toStdString()) / stored; }

    // Parsing is told not to throw, so broken metadata gives a discarded value and fails the
    // comparisons that follow. Tests ask contains() about keys that may be absent, because
    // operator[] on a const Json requires the key to exist.
    Json metadataOf (const fs::path& file)
    {
        std::string text;
        EXPECT_TRUE (FileIO::loadMetadata (file.string(), text)) << file;
        return Json::parse (text, nullptr, false);
    }

    // Counts the recorded calls to the page with exactly this name; each comparison adds 0 or 1.
    int sends (const char* function)
    {
        int n = 0;
        for (const auto& call : processor->calls)
            n += call.name == function;
        return n;
    }

    TemporaryPluginFolders folders;
    std::unique_ptr<RecordingProcessor> processor;
    fs::path chosen;
};
} // namespace

TEST_F (Imports, RoomsOfThreeWavFilesBecomeReferencingImpulseResponses)
{
    const auto rooms = chosen / "Rooms";
    for (const auto* name : { "Small", "Medium", "Large" })
        writeWav (rooms / (std::string (name) + ".wav"), 1000);
    writeWav (rooms / "Sub/Ignored.wav", 10); // not a direct child
    fs::create_directories (rooms);
    std::ofstream (rooms / "notes.txt") << "x";

    // Imported this way the audio stays where it is: each new file just refers to its WAV, as the
    // metadata below shows.
    ASSERT_TRUE (processor->addIRFolder (rooms.string(), "User", false, false, false));

    const auto destination = data ("Impulse Responses/User/Rooms");
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator (destination))
        made.push_back (entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort (made.begin(), made.end());
    // The complete list, which also shows that neither the text file nor the WAV in the subfolder
    // was imported.
    EXPECT_EQ (made, (std::vector<std::string> { "Large.impulse", "Medium.impulse", "Small.impulse" }));

    for (const auto* name : { "Small", "Medium", "Large" })
    {
        const auto file = destination / (std::string (name) + ".impulse");
        const auto metadata = metadataOf (file);
        EXPECT_EQ (metadata["author"], "User");
        EXPECT_EQ (metadata["description"], "");
        EXPECT_EQ (metadata["factory"], false);
        EXPECT_EQ (metadata["version"], "2.0.24");
        // The full path of the chosen file, since the source lies outside the library folder.
        EXPECT_EQ (metadata["referencePath"], (rooms / (std::string (name) + ".wav")).string());
        EXPECT_FALSE (metadata.contains ("sampleRate"));
        std::string text;
        juce::AudioBuffer<float> payload;
        ASSERT_TRUE (FileIO::load (file.string(), text, payload));
        // No channels: the audio was not copied into the file. The missing sample rate above goes
        // with that.
        EXPECT_EQ (payload.getNumChannels(), 0);
    }
    EXPECT_EQ (sends ("__receiveIRLibrary__"), 0); // the watcher reports the new files
}

TEST_F (Imports, TheSizeRuleAppliesOnlyToReferencedAudio)
{
    const auto big = chosen / "Big";
    // 3,000,000 samples of 2 bytes each, plus the header.
    writeWav (big / "Huge.wav", 3'000'000); // 16-bit mono: a little over 6,000,000 bytes
    writeWav (big / "Tiny.wav", 100);
    ASSERT_GT (fs::file_size (big / "Huge.wav"), 5'000'000u);

    // Leaving out the oversized file is not an error: the import succeeds and the small file
    // arrives.
    ASSERT_TRUE (processor->addIRFolder (big.string(), "User", false, false, false));
    EXPECT_FALSE (fs::exists (data ("Impulse Responses/User/Big/Huge.impulse")));
    EXPECT_TRUE (fs::exists (data ("Impulse Responses/User/Big/Tiny.impulse")));

    // The same folder again, now with the audio stored in the new files. The size of the source no
    // longer matters, and the metadata has a sample rate in place of the reference path.
    ASSERT_TRUE (processor->addIRFolder (big.string(), "Corvane", true, true, false));
    const auto huge = data ("Impulse Responses/Corvane/Big/Huge.impulse");
    const auto metadata = metadataOf (huge);
    EXPECT_EQ (metadata["author"], "Corvane");
    EXPECT_EQ (metadata["factory"], true);
    EXPECT_EQ (metadata["sampleRate"], 48000.0);
    EXPECT_FALSE (metadata.contains ("referencePath"));
    std::string text;
    juce::AudioBuffer<float> payload;
    ASSERT_TRUE (FileIO::load (huge.string(), text, payload));
    // All samples are there, so the large file was neither refused nor shortened.
    EXPECT_EQ (payload.getNumSamples(), 3'000'000);
}

TEST_F (Imports, ImpulseFilesAreLinkedAndTakeThePlaceOfAWavOfTheSameName)
{
    const auto plates = chosen / "Plates";
    writeWav (plates / "Plate.wav", 50);
    writeWav (plates / "Spring.wav", 50);
    // Shares its base name with Plate.wav, so both would end up as Plate.impulse. The link checks
    // below show that this file wins over the converted WAV.
    ASSERT_TRUE (FileIO::save ((plates / "Plate.impulse").string(), R"({"author":"me","sampleRate":44100})", juce::AudioBuffer<float> (1, 4)));
    ASSERT_TRUE (FileIO::save ((plates / "Own.impulse").string(), R"({"author":"me","sampleRate":44100})", juce::AudioBuffer<float> (1, 4)));
    writeWav (chosen / "elsewhere/Linked.wav", 20);
    fs::create_symlink (chosen / "elsewhere/Linked.wav", plates / "Linked.wav"); // links are followed

    // visual settings known for one of them, under its stored path
    ASSERT_TRUE (FileIO::save (processor->visualSettingsPath, R"({"Impulse Responses/User/Plates/Spring.impulse":{"hue":3}})", ""));

    // Stores the audio of WAV files, links existing impulse files and brings in the known visual
    // settings.
    ASSERT_TRUE (processor->addIRFolder (plates.string(), "User", false, true, true));
    const auto destination = data ("Impulse Responses/User/Plates");
    for (const auto* name : { "Plate.impulse", "Own.impulse" })
    {
        ASSERT_TRUE (fs::is_symlink (destination / name)) << name;
        // The link leads straight to the chosen file, so nothing of it is copied into the data
        // folder.
        EXPECT_EQ (fs::read_symlink (destination / name), plates / name);
    }
    // symlink_status looks at the entry itself. Plain status would follow a link and report a
    // regular file for a linked one too.
    EXPECT_TRUE (fs::is_regular_file (fs::symlink_status (destination / "Spring.impulse")));
    EXPECT_EQ (metadataOf (destination / "Spring.impulse")["visualSettings"], Json::parse (R"({"hue":3})"));
    // The sample rate shows that the WAV behind the link was read and stored like an ordinary one.
    EXPECT_EQ (metadataOf (destination / "Linked.impulse")["sampleRate"], 48000.0);
    EXPECT_FALSE (metadataOf (destination / "Linked.impulse").contains ("visualSettings"));

    // the library scan reads a link like a file
    processor->updateIRLibrary (false);
    // The levels of the file store mirror the folders. The author "me" comes from the original
    // file, read through the link.
    EXPECT_EQ (processor->fileStore.at ("Impulse Responses").at ("User").at ("Plates").at ("Plate.impulse").at ("author").getString(), "me");
}

TEST_F (Imports, FactoryCopiesStampTheirMetadataAndReplaceAnEarlierImport)
{
    const auto bank = chosen / "Bank";
    fs::create_directories (bank);
    // Carries values that the import has to overwrite: it is marked as not factory and has a
    // creation time of 1.
    ASSERT_TRUE (FileIO::save ((bank / "Warm.preset").string(), R"({"name":"warm","factory":false,"createdAt":1})", R"({"drive":3})"));
    ASSERT_TRUE (FileIO::save ((bank / "Cold.preset").string(), R"({"name":"cold"})", R"({"drive":4})"));
    // A different kind of file in the same folder. The preset import has to pass over it; the LFO
    // import further down takes it.
    ASSERT_TRUE (FileIO::save ((bank / "Other.lfo").string(), "{}", "{}"));

    // Milliseconds since the epoch, taken just before the import as the lower bound for the
    // creation time it stamps.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE (processor->addFactoryPresetFolder (bank.string()));
    const auto warm = data ("Presets/Corvane/Bank/Warm.preset");
    std::string metadataText, payload;
    ASSERT_TRUE (FileIO::load (warm.string(), metadataText, payload));
    // The name is kept from the source, while the factory mark, version and creation time are set
    // by the import. The payload has to come through unchanged.
    const auto metadata = Json::parse (metadataText);
    EXPECT_EQ (metadata["name"], "warm");
    EXPECT_EQ (metadata["factory"], true);
    EXPECT_EQ (metadata["version"], "2.0.24");
    EXPECT_GE (metadata["createdAt"].get<double>(), (double) before);
    EXPECT_EQ (payload, R"({"drive":3})");
    EXPECT_FALSE (fs::exists (data ("Presets/Corvane/Bank/Other.lfo")));
    // Two presets were installed but the library is sent once, after the import and not per file.
    EXPECT_EQ (sends ("__receivePresetLibrary__"), 1);
    EXPECT_TRUE (processor->fileStore.at ("Presets").at ("Corvane").at ("Bank").contains ("Cold.preset"));

    // an updated set installed over the first replaces its files; a link that leads out of the
    // data folder is neither followed nor replaced, and the import says what it did
    const auto outside = chosen / "outside.preset";
    std::ofstream (outside) << "mine";
    // The installed copy has to go first, because create_symlink fails when the path already
    // exists.
    fs::remove (data ("Presets/Corvane/Bank/Cold.preset"));
    fs::create_symlink (outside, data ("Presets/Corvane/Bank/Cold.preset"));
    ASSERT_TRUE (FileIO::save ((bank / "Warm.preset").string(), R"({"name":"changed"})", R"({"drive":9})"));
    ::testing::internal::CaptureStderr();
    // A refused file does not make the import fail: Warm.preset is still replaced and the result
    // is true.
    ASSERT_TRUE (processor->addFactoryPresetFolder (bank.string()));
    const auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE (FileIO::load (warm.string(), metadataText, payload));
    EXPECT_EQ (Json::parse (metadataText)["name"], "changed");
    EXPECT_EQ (Json::parse (metadataText)["factory"], true);
    EXPECT_EQ (payload, R"({"drive":9})");
    EXPECT_TRUE (fs::is_symlink (data ("Presets/Corvane/Bank/Cold.preset")));
    // Reads the link's target. Had the import written through the link, its text would no longer
    // be "mine".
    std::ifstream kept (outside);
    EXPECT_EQ (std::string (std::istreambuf_iterator<char> (kept), {}), "mine");
    EXPECT_NE (log.find ("\"Cold.preset\" refused"), std::string::npos) << log;
    // Warm.preset is the one installed, Cold.preset the one refused.
    EXPECT_NE (log.find ("1 files installed, 1 refused"), std::string::npos) << log;

    // LFO shapes and node presets go to their own factory folders; node presets to the given category
    ASSERT_TRUE (processor->addFactoryLFOFolder (bank.string()));
    EXPECT_TRUE (fs::exists (data ("LFOs/Corvane/Bank/Other.lfo")));
    ASSERT_TRUE (FileIO::save ((bank / "Echo.nodepreset").string(), R"({"name":"echo"})", R"({"Duration":5})"));
    ASSERT_TRUE (processor->addFactoryNodePresetFolder (bank.string(), "Time"));
    EXPECT_TRUE (fs::exists (data ("Node Presets/Time/Corvane/Bank/Echo.nodepreset")));
    EXPECT_FALSE (fs::exists (data ("Node Presets/Grains/Corvane/Bank")));
    EXPECT_EQ (sends ("__receiveNodePresetLibrary__"), 1);
    // The category becomes a folder below "Node Presets", so it must not be empty or lead
    // elsewhere. "Time/../../.." would go from Node Presets/Time up to Node Presets, then to the
    // data folder and then out of it.
    for (const auto* category : { "", "..", "Time/../../..", "a\\b" })
        EXPECT_FALSE (processor->addFactoryNodePresetFolder (bank.string(), category)) << category;
}

TEST_F (Imports, ADamagedFileStopsTheImportAndEmptyOrMissingFolders)
{
    const auto bank = chosen / "Mixed";
    fs::create_directories (bank);
    ASSERT_TRUE (FileIO::save ((bank / "A.preset").string(), R"({"name":"a"})", "{}"));
    // Placed between two good files by name, so the state after the failure shows where the import
    // stopped.
    std::ofstream (bank / "B.preset") << "not a container";
    ASSERT_TRUE (FileIO::save ((bank / "C.preset").string(), R"({"name":"c"})", "{}"));

    EXPECT_FALSE (processor->addFactoryPresetFolder (bank.string()));
    // Files installed before the damaged one stay; there is no rollback. C.preset comes after it
    // and is never reached.
    EXPECT_TRUE (fs::exists (data ("Presets/Corvane/Mixed/A.preset")));
    EXPECT_FALSE (fs::exists (data ("Presets/Corvane/Mixed/B.preset")));
    EXPECT_FALSE (fs::exists (data ("Presets/Corvane/Mixed/C.preset")));
    // A failed import does not send the library, even though A.preset was installed.
    EXPECT_EQ (sends ("__receivePresetLibrary__"), 0);
    // Looks for leftovers under other names, such as a temporary file from the copy that failed.
    for (const auto& entry : fs::directory_iterator (data ("Presets/Corvane/Mixed")))
        EXPECT_EQ (entry.path().filename(), "A.preset") << "no half-written file";

    const auto empty = chosen / "Empty";
    fs::create_directories (empty);
    // An empty folder counts as a successful import of nothing, and the library is still sent, as
    // the count below shows.
    EXPECT_TRUE (processor->addFactoryPresetFolder (empty.string()));
    EXPECT_TRUE (processor->addFactoryLFOFolder (empty.string()));
    EXPECT_TRUE (processor->addFactoryNodePresetFolder (empty.string(), "Volt"));
    EXPECT_TRUE (processor->addIRFolder (empty.string(), "User", false, false, false));
    EXPECT_EQ (sends ("__receivePresetLibrary__"), 1);

    // A path that does not exist, an empty path and a path to a file instead of a folder; all have
    // to be turned down.
    for (const auto& missing : { (chosen / "Missing").string(), std::string(), (bank / "A.preset").string() })
    {
        EXPECT_FALSE (processor->addFactoryPresetFolder (missing)) << missing;
        EXPECT_FALSE (processor->addIRFolder (missing, "User", false, false, false)) << missing;
    }
}
