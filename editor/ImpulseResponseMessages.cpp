/*
 * Carries out the page's requests on impulse responses: each function reads its arguments by
 * position, with the message type at 0, and answers a JSON value. Copies and dropped files follow
 * one path: obtain samples and rate, trim the channels, check usability, resolve a target in the
 * library, write the file, publish the samples and finally point the state member at the stored
 * path. On that path a failed step answers false and the later ones do not run. An argument of the
 * wrong kind throws PageValueError out of the function instead.
 */
#include "editor/ImpulseResponseMessages.h"

#include "editor/FolderNames.h"
#include "editor/WebViewEditor.h"
#include "graph/Runtime.h"
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginInfo.h"
#include "state/FileIO.h"
#include "state/ImpulseResponseLoader.h"
#include "state/PluginUtils.h"

#include <shared_mutex>
#include <stdexcept>

namespace ImpulseResponseMessages
{
namespace
{
std::string fullPath (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// The dropped file's name with its last extension replaced by ".impulse".
std::string impulseName (const std::string& name)
{
    // Only the last dot counts: "hall.left.wav" gives "hall.left.impulse", a name without a dot
    // keeps its whole text, and ".wav" becomes just ".impulse".
    const auto dot = name.find_last_of ('.');
    return (dot == std::string::npos ? name : name.substr (0, dot)) + ".impulse";
}
} // namespace

PageResult saveIRAs (WebViewEditor& editor, const PageValue& args)
{
    // All five arguments are read before any work starts, so a missing or mistyped one throws
    // while the disk and the state are still untouched.
    const auto source = args[1].getString();
    const auto member = args[2].getString();
    const auto name = args[3].getString();
    const auto author = args[4].getString();
    const auto factory = args[5].getBool();

    std::string metadataText;
    juce::AudioBuffer<float> audio;
    if (! FileIO::load (PluginUtils::convertToAbsolutePath (source), metadataText, audio))
        return false;
    StateObject metadata;
    if (! PluginUtils::JsonToStateObject (metadataText, metadata))
        return false;

    double sampleRate = 0;
    // With "referencePath" the samples come from the audio file it names, at that file's rate, and
    // replace the ones just loaded. Otherwise the loaded samples stay and the rate is the
    // metadata's "sampleRate". With neither there is no rate to check or publish with, so the
    // answer is false.
    if (metadata.contains ("referencePath"))
    {
        auto referenced = PluginUtils::readAudioFile (metadata.at ("referencePath").getString());
        if (referenced.sampleRate == 0)
            return false;
        audio = std::move (referenced.buffer);
        sampleRate = referenced.sampleRate;
    }
    else if (metadata.contains ("sampleRate"))
        sampleRate = metadata.at ("sampleRate").getNumber();
    else
        return false;

    // Must come before the check, the save and the publishing, so that all three work on the same
    // buffer.
    ImpulseResponseLoader::keepFirstTwoChannels (audio, source);
    if (! ImpulseResponseLoader::isUsable (audio, sampleRate, source))
        return false;

    // These four members overwrite the source's values; the rest of its metadata is carried over
    // into the copy.
    metadata.insert_or_assign ("author", StateObject (author));
    metadata.insert_or_assign ("factory", StateObject (factory));
    metadata.insert_or_assign ("createdAt", StateObject (PluginUtils::currentTimeMillis()));
    metadata.insert_or_assign ("version", StateObject (CMAKE_CUR_VERSION));

    auto& processor = editor.getProcessor();
    const auto target = FolderNames::fileInside (factory ? processor.factoryIRPath : processor.importedIRPath, name + ".impulse");
    if (! target)
        return false;
    // The stored form is what the state member holds and what the samples are published under; the
    // full path serves only for writing. If it equals source, the file was saved over itself and
    // its samples are not published again.
    const auto storedPath = FolderNames::storedPathOf (*target, processor.basePath);

    if (! FileIO::save (fullPath (*target), StateObject::serialize (metadata), audio))
        return false;
    // the samples now on disk under that name replace any published earlier
    if (storedPath != source)
        processor.updateVFSFromAudioBuffer (audio, storedPath, sampleRate, true);
    // Comes last, so the member never names the new path before the file is written and its
    // samples are published.
    processor.updateAndDispatchStateChange (member, StateObject (storedPath));
    return true;
}

PageResult handleIRFileDrop (WebViewEditor& editor, const PageValue& args)
{
    const auto name = args[1].getString();
    const auto member = args[2].getString();
    const auto base64 = args[3].getString();
    // Estimates the decoded size before decoding: four Base64 characters carry three bytes, and
    // dividing first keeps the product from overflowing. The limit is 104857600 bytes, so 34952533
    // groups (104857599 bytes) pass and 34952534 groups (139810136 characters) throw.
    if (base64.size() / 4 * 3 > maxDroppedBytes)
        throw std::length_error ("The dropped file is larger than 100 MB");

    const auto bytes = PluginUtils::base64ToMemoryBlock (base64);
    // The false makes the stream read straight from bytes without a copy of its own, so bytes has
    // to outlive the stream.
    auto audio = PluginUtils::readFileInputStream (std::make_unique<juce::MemoryInputStream> (bytes, false));
    if (audio.buffer.getNumChannels() == 0)
    {
        // A header the readers refuse, such as a rate of 0 Hz or beyond 2^31 Hz, ends here.
        ImpulseResponseLoader::reportRefused (name, "no audio format reads it");
        return false;
    }

    const auto sampleRate = static_cast<double> (audio.sampleRate);
    ImpulseResponseLoader::keepFirstTwoChannels (audio.buffer, name);
    if (! ImpulseResponseLoader::isUsable (audio.buffer, sampleRate, name))
        return false;

    auto& processor = editor.getProcessor();
    const auto target = FolderNames::fileInside (processor.importedIRPath, impulseName (name));
    if (! target)
        return false;
    const auto storedPath = FolderNames::storedPathOf (*target, processor.basePath);

    auto metadata = PluginUtils::createIRMetadata ("User", "", StateObject(), StateObject(), false, CMAKE_CUR_VERSION);
    // "peaks" in the metadata after this call shows that the analysis ran. If it is missing, the
    // fallback below writes the file itself, and the result of that save replaces written.
    auto written = processor.ensureIRMetadata (storedPath, metadata, audio.buffer, static_cast<float> (sampleRate));
    if (written && ! metadata.contains ("peaks"))
    {
        // without a running engine there is no analysis: the file is written with what is known,
        // replacing one of that name, and analysed when it is first loaded
        metadata.insert_or_assign ("sampleRate", StateObject (sampleRate));
        written = FileIO::save (fullPath (*target), StateObject::serialize (metadata), audio.buffer);
        if (written)
            processor.updateIRLibrary (true);
    }
    if (! written)
        return false;
    processor.updateVFSFromAudioBuffer (audio.buffer, storedPath, sampleRate, true);
    processor.updateAndDispatchStateChange (member, StateObject (storedPath));
    return true;
}

PageResult updateIRVisualSettings (WebViewEditor& editor, const PageValue& args)
{
    const auto path = args[1].getString();
    const auto settingsText = args[2].getString();

    StateObject settings;
    // Both the settings text and the path are checked before the first write, so bad JSON or a
    // refused path changes neither file.
    if (! PluginUtils::JsonToStateObject (settingsText, settings))
        return false;
    const auto irFile = PluginUtils::resolvePathInsideDataFolder (path);
    if (! irFile)
        return false;

    auto& processor = editor.getProcessor();
    StateObject visual;
    // The file holds the settings of many IRs keyed by stored path: it is read, one entry is
    // replaced and the whole is written back, which keeps the other entries.
    PluginUtils::loadMetadataAsStateObject (processor.visualSettingsPath, visual);
    visual.insert_or_assign (path, settings);
    FileIO::save (processor.visualSettingsPath, StateObject::serialize (visual), std::string());

    std::string metadataText;
    juce::AudioBuffer<float> audio;
    // The samples are loaded only to be written back, because an IR file is saved as metadata and
    // audio together.
    if (! FileIO::load (*irFile, metadataText, audio))
        return false;
    StateObject metadata;
    if (! PluginUtils::JsonToStateObject (metadataText, metadata))
        return false;
    metadata.insert_or_assign ("visualSettings", settings);
    if (! FileIO::save (*irFile, StateObject::serialize (metadata), audio))
        return false;

    // Set after the save, so "path" goes out with the library entry but is not written to the IR's
    // file here.
    if (! metadata.contains ("path") || metadata.at ("path").getString() != path)
        metadata.insert_or_assign ("path", StateObject (path));
    processor.dispatchAsArrayElement ("__receiveIRLibrary__", metadata, false);
    return true;
}

PageResult addIRFolder (WebViewEditor& editor, const PageValue& args)
{
    return editor.getProcessor().addIRFolder (args[1].getString(), "User", false, false, false);
}

PageResult addFactoryIRFolder (WebViewEditor& editor, const PageValue& args)
{
    return editor.getProcessor().addIRFolder (args[1].getString(), "Corvane", true, true, true);
}

PageResult pruneVFS (WebViewEditor& editor, const PageValue&)
{
    auto& processor = editor.getProcessor();
    if (! processor.initialised.load())
        return false;
    // A shared lock lets other readers continue but holds off whoever takes the mutex exclusively,
    // so the pointer stays valid from the test to the call. A null runtime skips the pruning and
    // still answers true.
    std::shared_lock<std::shared_mutex> lock (processor.runtimeMutex);
    if (processor.runtime != nullptr)
        processor.runtime->pruneSharedResources();
    return true;
}
} // namespace ImpulseResponseMessages
