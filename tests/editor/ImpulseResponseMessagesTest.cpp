// The impulse-response page messages: save as, dropped files, visual settings and pruning, with
// the files they write, the state deltas and library entries they send, and the samples they publish.
#include "MessageTestSupport.h"

#include "editor/ImpulseResponseMessages.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

// Each channel climbs to its number counted from one, so a sample tells both its position and its
// channel: in two channels of 48 samples, the last sample of channel 1 is 2 * 48 / 48 = 2.0.
juce::AudioBuffer<float> ramp (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float) (c + 1) * (float) (i + 1) / (float) samples);
    return buffer;
}

// A 16-bit WAV file's bytes.
juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    juce::MemoryBlock block;
    {
        // The writer takes ownership of the stream, hence the bare new. Both are destroyed at the
        // end of this scope, which completes the header and the block, so the block may only be
        // returned after it.
        auto* stream = new juce::MemoryOutputStream (block, false);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, sampleRate, (unsigned) buffer.getNumChannels(), 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return block;
}

// The same bytes with the rate of the "fmt " chunk replaced, as a damaged or odd header may say.
juce::MemoryBlock withHeaderRate (juce::MemoryBlock wav, uint32_t rateHz)
{
    auto* bytes = static_cast<char*> (wav.getData());
    // The rate follows the chunk's name (4 bytes), size (4), format (2) and channel count (2), so
    // it starts 12 bytes in and ends at 16, which is why the loop stops 16 bytes before the end.
    for (size_t i = 0; i + 16 <= wav.getSize(); ++i)
        if (std::memcmp (bytes + i, "fmt ", 4) == 0)
        {
            // WAV numbers are little-endian, so the lowest byte goes first: 4000000000 is
            // 0xEE6B2800 and is written as 00 28 6B EE.
            for (size_t b = 0; b < 4; ++b)
                bytes[i + 12 + b] = (char) ((rateHz >> (8 * b)) & 0xff);
            return wav;
        }
    ADD_FAILURE() << "no fmt chunk";
    return wav;
}

// Adds helpers for impulse files in the temporary data folder. Tests that call prepare() work on a
// running engine; the others show what a message does before there is one.
class ImpulseResponseMessages : public PageMessages
{
protected:
    // An ASSERT in a helper leaves only the helper, so a failed save marks the test as failed but
    // lets it go on.
    void writeIR (const std::string& stored, const Json& metadata, const juce::AudioBuffer<float>& samples)
    {
        data (stored).getParentDirectory().createDirectory();
        ASSERT_TRUE (FileIO::save (dataPath (stored), metadata.dump(), samples));
    }

    // Brings the engine up and then forgets the calls this caused, so a test sees only what its
    // own messages send.
    void prepare()
    {
        rig.processor->prepareToPlay (48000.0, 64);
        rig.processor->stopTimer();
        ASSERT_TRUE (rig.processor->initialised.load());
        rig.processor->calls.clear();
    }

    // Resources are looked up under the stored path with ":0" appended. Without a runtime nothing
    // can be published, so the answer is false and tests may ask before prepare().
    bool published (const std::string& stored)
    {
        if (rig.processor->runtime == nullptr)
            return false;
        return rig.processor->runtime->getSharedResources().get (stored + ":0") != nullptr;
    }

    // Builds a drop onto "convAIr", which is why the drop tests look at that state member.
    static std::string drop (const std::string& name, const std::string& base64)
    {
        return Json::array ({ "handleIRFileDrop", name, "convAIr", base64 }).dump();
    }

    const std::string source = "Impulse Responses/User/Room.impulse";
};

// Malformed calls are rejected, while well-formed ones that cannot be carried out answer false.
// There is no prepare() here, so saving and visual settings work without an engine, but pruning
// has nothing to work on and answers false.
TEST_F (ImpulseResponseMessages, ResultsAndRejectionsOfEveryType)
{
    writeIR (source, { { "sampleRate", 48000 } }, ramp (2, 32));
    // Valid base64 whose content is not audio, so the row fails at reading the audio and not at
    // decoding.
    const auto textBytes = juce::Base64::toBase64 ("just some text, no audio").toStdString();
    struct Case
    {
        std::string args;
        Json expected;
    };
    const std::vector<Case> cases = {
        { R"(["saveIRAs", "Impulse Responses/User/Room.impulse", "convAIr", "Copy", "Ann", false])", true },
        { R"(["saveIRAs", "Impulse Responses/User/None.impulse", "convAIr", "Copy", "Ann", false])", false },
        { R"(["saveIRAs", "Impulse Responses/User/Room.impulse", "convAIr", "Copy", "Ann", 0])", rejected ("Value is not a bool") },
        { R"(["saveIRAs", "Impulse Responses/User/Room.impulse", "convAIr", "Copy", "Ann"])", rejected ("Index out of range") },
        { drop ("note.wav", textBytes), false },
        { R"(["handleIRFileDrop", "note.wav", "convAIr"])", rejected ("Index out of range") },
        { R"(["handleIRFileDrop", "note.wav", 1, ""])", rejected ("Value is not a string") },
        { R"(["updateIRVisualSettings", "Impulse Responses/User/Room.impulse", "{\"hue\": 3}"])", true },
        { R"(["updateIRVisualSettings", "Impulse Responses/User/Room.impulse", "[1]"])", false },
        { R"(["updateIRVisualSettings", "Impulse Responses/User/Room.impulse"])", rejected ("Index out of range") },
        { R"(["addIRFolder"])", rejected ("Index out of range") },
        { R"(["addFactoryIRFolder", false])", rejected ("Value is not a string") },
        { R"(["pruneVFS"])", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outcome (c.args), c.expected) << c.args;
}

TEST_F (ImpulseResponseMessages, SaveAsWritesTheCopyAndPointsTheStateAtIt)
{
    prepare();
    // The source is marked as factory content, so a copy that merely kept the source's flag would
    // fail the rows that save as user content.
    writeIR (source, { { "sampleRate", 44100 }, { "author", "Corvane" }, { "description", "small room" }, { "factory", true } },
             ramp (2, 48));

    struct Case
    {
        std::string name;
        bool factory;
        const char* stored; // nullptr: refused
    };
    // The factory flag chooses the folder. The dot in "v1.5 wide" must not be taken for the start
    // of an extension, and names that climb out of the folder or are absolute are refused.
    const Case cases[] = {
        { "Copy", false, "Impulse Responses/User/Imported/Copy.impulse" },
        { "Copy", true, "Impulse Responses/Corvane/Copy.impulse" },
        { "v1.5 wide", false, "Impulse Responses/User/Imported/v1.5 wide.impulse" },
        { "../../Presets/Evil", false, nullptr },
        { "../Corvane/Evil", false, nullptr },
        { "/tmp/Evil", false, nullptr },
    };
    for (const auto& c : cases)
    {
        const auto result = callPage (editor, Json::array ({ "saveIRAs", source, "convBIr", c.name, "Ann", c.factory }).dump());
        EXPECT_EQ (result, c.stored != nullptr) << c.name;
        if (c.stored == nullptr)
        {
            // A refused name must leave no trace: no state delta and no library entry.
            EXPECT_TRUE (rig.processor->calls.empty()) << c.name;
            continue;
        }
        const auto metadata = metadataOf (c.stored);
        // Author and factory flag come from the call, while the description and sample rate are
        // carried over from the source.
        EXPECT_EQ (metadata["author"], "Ann") << c.name;
        EXPECT_EQ (metadata["factory"], c.factory) << c.name;
        EXPECT_EQ (metadata["description"], "small room") << c.name;
        EXPECT_EQ (metadata["sampleRate"], 44100) << c.name;
        EXPECT_EQ (metadata["version"], "2.0.24") << c.name;
        EXPECT_EQ (stateMember ("convBIr"), c.stored) << c.name;
        // The delta carries only the member that changed, not the whole state.
        EXPECT_EQ (lastSent ("__receiveStateDelta__"), (Json { { "convBIr", c.stored } })) << c.name;
        EXPECT_TRUE (published (c.stored)) << c.name;
        rig.processor->calls.clear();
    }
    EXPECT_FALSE (data ("Presets/Evil.impulse").exists());
    EXPECT_FALSE (data ("Impulse Responses/Corvane/Evil.impulse").exists());

    std::string text;
    juce::AudioBuffer<float> copied;
    ASSERT_TRUE (FileIO::load (dataPath ("Impulse Responses/User/Imported/Copy.impulse"), text, copied));
    EXPECT_EQ (copied.getNumChannels(), 2);
    // The value 2.0 lies above full scale, so it also shows that the samples are copied as floats
    // without clipping.
    EXPECT_EQ (copied.getSample (1, 47), 2.0f);
}

TEST_F (ImpulseResponseMessages, SaveAsTakesReferencedAudioAndRefusesIncompleteSources)
{
    const auto wav = rig.folders.root.getChildFile ("hall.wav");
    const auto bytes = wavBytes (ramp (1, 20), 32000);
    wav.replaceWithData (bytes.getData(), bytes.getSize());
    // The file itself holds no samples, only the path of a WAV, so the 20 samples found in the
    // copy can only have come from that WAV.
    writeIR (source, { { "referencePath", wav.getFullPathName().toStdString() } }, juce::AudioBuffer<float>());
    // Both files hold samples and are still refused: "Bare" has neither a sample rate nor a
    // reference, and "Lost" refers to a file that does not exist.
    writeIR ("Impulse Responses/User/Bare.impulse", { { "author", "x" } }, ramp (1, 4));
    writeIR ("Impulse Responses/User/Lost.impulse", { { "referencePath", "/nowhere/lost.wav" } }, ramp (1, 4));

    EXPECT_EQ (callPage (editor, Json::array ({ "saveIRAs", source, "convAIr", "Hall", "Ann", false }).dump()), true);
    const auto stored = "Impulse Responses/User/Imported/Hall.impulse";
    EXPECT_EQ (metadataOf (stored)["referencePath"], wav.getFullPathName().toStdString());
    std::string text;
    juce::AudioBuffer<float> copied;
    ASSERT_TRUE (FileIO::load (dataPath (stored), text, copied));
    EXPECT_EQ (copied.getNumSamples(), 20);

    for (const char* incomplete : { "Impulse Responses/User/Bare.impulse", "Impulse Responses/User/Lost.impulse" })
    {
        rig.processor->calls.clear();
        EXPECT_EQ (callPage (editor, Json::array ({ "saveIRAs", incomplete, "convAIr", "Other", "Ann", false }).dump()), false);
        EXPECT_TRUE (rig.processor->calls.empty());
    }
    EXPECT_FALSE (data ("Impulse Responses/User/Imported/Other.impulse").exists());
    // The two refused saves aimed at the same member, which still points at the earlier copy.
    EXPECT_EQ (stateMember ("convAIr"), stored);

    // onto its own path: nothing new is published, the file and the state follow
    rig.processor->calls.clear();
    // Source and target are the same file here, so its metadata is rewritten in place and no
    // library entry is sent.
    EXPECT_EQ (callPage (editor, Json::array ({ "saveIRAs", stored, "convAIr", "Hall", "Bo", false }).dump()), true);
    EXPECT_EQ (metadataOf (stored)["author"], "Bo");
    EXPECT_EQ (sentNames(), (std::vector<std::string> { "__receiveStateDelta__" }));
}

// The first round drops a file before the engine exists, the second after prepare(). Both write
// the file, the state and the messages; only the running engine publishes the samples and adds
// "peaks" to the metadata.
TEST_F (ImpulseResponseMessages, DroppedAudioBecomesAUserIR)
{
    for (bool running : { false, true })
    {
        if (running)
            prepare();
        const auto bytes = wavBytes (ramp (2, 64), 44100);
        const auto base64 = juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString();
        // Only the last extension is removed, so "Take 2.final.wav" becomes "Take 2.final".
        // "Take1" has none and is still read, so the audio format is not decided by the name.
        const auto name = running ? "Take 2.final.wav" : "Take1";
        const auto stored = running ? "Impulse Responses/User/Imported/Take 2.final.impulse" : "Impulse Responses/User/Imported/Take1.impulse";

        EXPECT_EQ (callPage (editor, drop (name, base64)), true) << name;
        const auto metadata = metadataOf (stored);
        EXPECT_EQ (metadata["author"], "User") << name;
        EXPECT_EQ (metadata["factory"], false) << name;
        EXPECT_EQ (metadata["sampleRate"], 44100) << name;
        EXPECT_EQ (metadata.contains ("peaks"), running) << name;
        EXPECT_EQ (stateMember ("convAIr"), stored) << name;
        EXPECT_EQ (published (stored), running) << name;
        const auto names = sentNames();
        ASSERT_EQ (names.size(), 2u);
        // The library entry comes before the state delta, so the page knows the new IR by the time
        // the state points at it.
        EXPECT_EQ (names[0], "__receiveIRLibrary__");
        EXPECT_EQ (names[1], "__receiveStateDelta__");

        std::string text;
        juce::AudioBuffer<float> samples;
        ASSERT_TRUE (FileIO::load (dataPath (stored), text, samples));
        EXPECT_EQ (samples.getNumChannels(), 2);
        // The tolerance covers 16-bit storage, which cannot hold exactly 1.0. Sample 31 of 64 is
        // 32 / 64 = 0.5.
        EXPECT_NEAR (samples.getSample (0, 63), 1.0f, 1e-3);
        EXPECT_NEAR (samples.getSample (0, 31), 0.5f, 1e-3);
    }
}

TEST_F (ImpulseResponseMessages, DropsThatAreRefused)
{
    const auto bytes = wavBytes (ramp (1, 16), 48000);
    const auto wav = juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString();
    // Four base64 characters carry three bytes, so this text decodes to at least four bytes more
    // than the limit. Being too large is a rejection with a message, unlike the other refusals,
    // which answer false.
    const std::string huge (::ImpulseResponseMessages::maxDroppedBytes / 3 * 4 + 8, 'A');
    struct Case
    {
        std::string args;
        Json expected;
    };
    const std::vector<Case> cases = {
        { drop ("../../../Presets/evil.wav", wav), false },
        { drop ("/tmp/evil.wav", wav), false },
        { drop ("text.wav", juce::Base64::toBase64 ("plain words").toStdString()), false },
        { drop ("empty.wav", ""), false },
        { drop ("huge.wav", huge), rejected ("The dropped file is larger than 100 MB") },
    };
    // Only the first 60 characters are printed, since one of the arguments is over a hundred
    // million characters long.
    for (const auto& c : cases)
        EXPECT_EQ (outcome (c.args), c.expected) << c.args.substr (0, 60);
    EXPECT_TRUE (rig.processor->calls.empty());
    EXPECT_FALSE (data ("Presets/evil.impulse").exists());
    // The search is recursive, so a file written under any name or subfolder would be found.
    EXPECT_TRUE (data ("Impulse Responses/User/Imported").findChildFiles (juce::File::findFiles, true).isEmpty());
    EXPECT_TRUE (stateMember ("convAIr").is_null());
}

TEST_F (ImpulseResponseMessages, VisualSettingsGoToTheirFileAndTheIR)
{
    // The file carries a "path" that is out of date. The entry sent to the page must have the real
    // path, while the member in the file stays as it was.
    writeIR (source, { { "sampleRate", 48000 }, { "path", "stale" } }, ramp (1, 8));
    EXPECT_EQ (callPage (editor, Json::array ({ "updateIRVisualSettings", source, R"({"hue": 3})" }).dump()), true);

    std::string text;
    ASSERT_TRUE (FileIO::loadMetadata (dataPath ("visualSettings.txt"), text));
    // The shared settings file is one object that maps each IR's path to its settings.
    EXPECT_EQ (Json::parse (text), (Json { { source, { { "hue", 3 } } } }));
    EXPECT_EQ (metadataOf (source)["visualSettings"], (Json { { "hue", 3 } }));
    EXPECT_EQ (metadataOf (source)["path"], "stale");
    const auto entry = lastSent ("__receiveIRLibrary__");
    ASSERT_TRUE (entry.is_array());
    EXPECT_EQ (entry[0]["path"], source);
    EXPECT_EQ (entry[0]["visualSettings"]["hue"], 3);
    EXPECT_FALSE (rig.processor->calls.back().toScript);
    rig.processor->calls.clear();

    // a missing IR: the settings file keeps the new member all the same
    EXPECT_EQ (callPage (editor, R"(["updateIRVisualSettings", "Impulse Responses/User/Gone.impulse", "{\"hue\": 1}"])"), false);
    ASSERT_TRUE (FileIO::loadMetadata (dataPath ("visualSettings.txt"), text));
    // Two members: the source from the first call and the missing IR from the second.
    EXPECT_EQ (Json::parse (text).size(), 2u);

    // settings that are no object, and IRs outside the data folder, write nothing
    const auto outside = rig.folders.root.getChildFile ("outside.impulse");
    ASSERT_TRUE (FileIO::save (outside.getFullPathName().toStdString(), "{\"sampleRate\":1}", ramp (1, 2)));
    // The refused calls cover an array and a number as settings, then a file outside the data
    // folder, reached once through a relative path and once through an absolute one.
    for (const auto& args : { Json::array ({ "updateIRVisualSettings", source, "[1]" }), Json::array ({ "updateIRVisualSettings", source, "2" }),
                              Json::array ({ "updateIRVisualSettings", "../outside.impulse", "{}" }),
                              Json::array ({ "updateIRVisualSettings", outside.getFullPathName().toStdString(), "{}" }) })
        EXPECT_EQ (callPage (editor, args.dump()), false) << args;
    ASSERT_TRUE (FileIO::loadMetadata (dataPath ("visualSettings.txt"), text));
    EXPECT_EQ (Json::parse (text).size(), 2u);
    // The outside file exists and could have been written, so its unchanged metadata shows that
    // the path itself was refused.
    ASSERT_TRUE (FileIO::loadMetadata (outside.getFullPathName().toStdString(), text));
    EXPECT_EQ (Json::parse (text), (Json { { "sampleRate", 1 } }));
    EXPECT_TRUE (rig.processor->calls.empty());
}

TEST_F (ImpulseResponseMessages, PruneFreesOnlyWhatNoNodeHolds)
{
    // Before initialisation there is no engine to prune, hence false. Afterwards the answer is
    // true even when nothing was freed.
    EXPECT_EQ (callPage (editor, R"(["pruneVFS"])"), false);
    prepare();
    EXPECT_EQ (callPage (editor, R"(["pruneVFS"])"), true);

    auto buffer = ramp (1, 8);
    // Published directly and not through a message, so no state member or graph node refers to it
    // and pruning may free it.
    rig.processor->updateVFSFromAudioBuffer (buffer, "Impulse Responses/User/Loose.impulse", 48000);
    ASSERT_TRUE (published ("Impulse Responses/User/Loose.impulse"));
    EXPECT_EQ (callPage (editor, R"(["pruneVFS"])"), true);
    EXPECT_FALSE (published ("Impulse Responses/User/Loose.impulse"));
}
} // namespace

namespace
{
// Both imports read the same folder. A user import refers back to the original WAV through
// "referencePath"; a factory import must not, since its content cannot depend on a file elsewhere
// on the disk.
TEST_F (ImpulseResponseMessages, FoldersAreImportedAsUserOrFactoryContent)
{
    const auto folder = rig.folders.root.getChildFile ("Spaces");
    folder.createDirectory();
    const auto bytes = wavBytes (ramp (1, 32), 48000);
    folder.getChildFile ("Plate.wav").replaceWithData (bytes.getData(), bytes.getSize());

    EXPECT_EQ (callPage (editor, Json::array ({ "addIRFolder", folder.getFullPathName().toStdString() }).dump()), true);
    // Found by a recursive search, so the test does not fix the subfolder the import chooses.
    const auto user = data ("Impulse Responses/User").findChildFiles (juce::File::findFiles, true, "Plate.impulse");
    ASSERT_EQ (user.size(), 1);
    // The fixture's helpers take paths relative to the data folder, the same form the state
    // stores.
    const auto userPath = user[0].getRelativePathFrom (rig.folders.dataFolder).toStdString();
    EXPECT_EQ (metadataOf (userPath)["referencePath"], folder.getChildFile ("Plate.wav").getFullPathName().toStdString());

    EXPECT_EQ (callPage (editor, Json::array ({ "addFactoryIRFolder", folder.getFullPathName().toStdString() }).dump()), true);
    const auto factory = data ("Impulse Responses/Corvane").findChildFiles (juce::File::findFiles, true, "Plate.impulse");
    ASSERT_EQ (factory.size(), 1);
    const auto factoryPath = factory[0].getRelativePathFrom (rig.folders.dataFolder).toStdString();
    EXPECT_EQ (metadataOf (factoryPath)["factory"], true);
    EXPECT_FALSE (metadataOf (factoryPath).contains ("referencePath"));

    EXPECT_EQ (callPage (editor, R"(["addIRFolder", "/vorn/no/such/folder"])"), false);
}
} // namespace

namespace
{
std::string base64Of (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString();
}

// A single level in every sample lets a test tell by one value which of two recordings it is
// looking at.
juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}

TEST_F (ImpulseResponseMessages, AFourChannelDropIsWrittenAsItsFirstTwoChannels)
{
    prepare();
    const auto stored = "Impulse Responses/User/Imported/Quad.impulse";
    // Capturing starts before the drop, because the notice about the extra channels is written to
    // stderr while the message is handled.
    testing::internal::CaptureStderr();
    EXPECT_EQ (callPage (editor, drop ("Quad.wav", base64Of (wavBytes (ramp (4, 64), 48000)))), true);
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("\"Quad.wav\" has 4 channels: only the first two are kept"), std::string::npos);

    std::string text;
    juce::AudioBuffer<float> samples;
    ASSERT_TRUE (FileIO::load (dataPath (stored), text, samples));
    ASSERT_EQ (samples.getNumChannels(), 2);
    // Sample 15 of channel 1 is 2 * 16 / 64 = 0.5, while channel 0 would read 0.25 and channel 2
    // 0.75, so the value shows that the second channel was kept as it was and nothing was mixed
    // in.
    EXPECT_NEAR (samples.getSample (1, 15), 0.5f, 1e-3);
    EXPECT_EQ (stateMember ("convAIr"), stored);
    EXPECT_TRUE (published (stored));
}

TEST_F (ImpulseResponseMessages, ADropBeforeInitialisationReplacesTheFileOfItsName)
{
    const auto stored = "Impulse Responses/User/Imported/Take.impulse";
    // The old file differs from the drop in channels, length, level and rate, so anything left
    // over from it would show in one of the checks below.
    writeIR (stored, { { "sampleRate", 48000 } }, constant (1, 8, 0.25f));

    EXPECT_EQ (callPage (editor, drop ("Take.wav", base64Of (wavBytes (constant (2, 64, 0.75f), 44100)))), true);
    std::string text;
    juce::AudioBuffer<float> samples;
    ASSERT_TRUE (FileIO::load (dataPath (stored), text, samples));
    EXPECT_EQ (samples.getNumChannels(), 2);
    ASSERT_EQ (samples.getNumSamples(), 64);
    EXPECT_NEAR (samples.getSample (0, 63), 0.75f, 1e-3);
    EXPECT_EQ (Json::parse (text)["sampleRate"], 44100);
    EXPECT_EQ (stateMember ("convAIr"), stored);
}

TEST_F (ImpulseResponseMessages, AnIRDroppedAgainUnderItsNameIsPublishedWithItsNewSamples)
{
    prepare();
    const auto stored = std::string ("Impulse Responses/User/Imported/Take.impulse");
    // Looks the resource up anew on each call, because publishing again may put a different object
    // under the same name. A missing resource gives -1, which matches no level used here.
    const auto lastPublished = [this, &stored] {
        const auto resource = rig.processor->runtime->getSharedResources().get (stored + ":0");
        return resource == nullptr ? -1.0f : resource->getChannelData (0).back();
    };
    // The second drop has the same name and another level; if the first samples stayed published,
    // the second round would read 0.25.
    for (float level : { 0.25f, 0.75f })
    {
        EXPECT_EQ (callPage (editor, drop ("Take.wav", base64Of (wavBytes (constant (1, 64, level), 48000)))), true);
        EXPECT_NEAR (lastPublished(), level, 1e-3);
    }

    // saved as under a name already published: the copy's samples replace the old ones there
    const auto copy = std::string ("Impulse Responses/User/Imported/Copy.impulse");
    auto older = constant (1, 64, 0.1f);
    // Publishes 0.1 under the copy's future name without writing a file, so the 0.75 read after
    // saving can only come from the second "Take".
    rig.processor->updateVFSFromAudioBuffer (older, copy, 48000);
    EXPECT_EQ (callPage (editor, Json::array ({ "saveIRAs", stored, "convBIr", "Copy", "Me", false }).dump()), true);
    EXPECT_NEAR (rig.processor->runtime->getSharedResources().get (copy + ":0")->getChannelData (0).back(), 0.75f, 1e-3);
}

TEST_F (ImpulseResponseMessages, DropsOfUnusableAudioAreRefusedAndTheStateKeepsItsIR)
{
    prepare();
    const auto good = "Impulse Responses/User/Imported/Good.impulse";
    // Gives the state a good IR first. The refusals below aim at the same member, and must leave
    // both it and the published samples alone.
    ASSERT_EQ (callPage (editor, drop ("Good.wav", base64Of (wavBytes (ramp (1, 64), 48000)))), true);

    // Integer samples cannot hold NaN, so this file is written with 32 bits, which the WAV writer
    // stores as floats.
    auto withNaN = ramp (1, 64);
    withNaN.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    juce::MemoryBlock floatWav;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (floatWav, false), 48000, 1, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (withNaN, 0, 64);
    }
    // Each row names the reason expected in the log, so a file refused for some other cause fails
    // the test. Rates of 5 and 48 Hz can be read but lie below the 8000 Hz minimum, whereas the
    // two altered headers never get past the audio readers.
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* logged;
    } cases[] = {
        { "Five.wav", wavBytes (ramp (1, 64), 5), "its sample rate of 5 Hz is outside 8000 to 768000 Hz" },
        { "FortyEight.wav", wavBytes (ramp (1, 64), 48), "its sample rate of 48 Hz is outside" },
        { "NaN.wav", floatWav, "sample 10 of channel 0 is not a finite number" },
        // headers the audio readers refuse
        { "Zero.wav", withHeaderRate (wavBytes (ramp (1, 64), 48000), 0), "no audio format reads it" },
        { "FourGiga.wav", withHeaderRate (wavBytes (ramp (1, 64), 48000), 4000000000u), "no audio format reads it" },
        { "Empty.wav", wavBytes (ramp (1, 0), 48000), "it holds no samples" },
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ (callPage (editor, drop (c.name, base64Of (c.bytes))), false) << c.name;
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE (log.find ("\"" + std::string (c.name) + "\" was refused: " + c.logged), std::string::npos) << c.name << ": " << log;
        // An IR is stored under the dropped name with its extension replaced, so "Five.wav" would
        // have become "Five.impulse".
        EXPECT_FALSE (data (std::string ("Impulse Responses/User/Imported/") + c.name).withFileExtension ("impulse").exists()) << c.name;
        EXPECT_EQ (stateMember ("convAIr"), good) << c.name;
        EXPECT_TRUE (published (good)) << c.name;
    }
}
} // namespace
