/*
 * Turns the impulse responses named by a state into checked audio and places it in a shared
 * resource map. The paths come out of the state with forward slashes; reading one loads its
 * container, takes the samples either from there or from a referenced audio file, trims extra
 * channels and then checks rate and samples. Publishing and republishing share one helper that
 * derives three resource names from a path, and differ in whether existing entries are kept or
 * replaced. Nothing is cached here: state, map and buffers belong to the caller. Writing back goes
 * through a data-folder check and a metadata check before the file is touched.
 */
#include "state/ImpulseResponseLoader.h"
#include "state/LogLine.h"

#include "graph/AudioBufferResource.h"
#include "graph/SharedResourceMap.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <memory>

namespace
{
std::string withForwardSlashes (std::string path)
{
    std::replace (path.begin(), path.end(), '\\', '/');
    return path;
}

void report (const std::string& path, const char* what)
{
    vorn::logParts ("Impulse response \"", path, "\" ", what);
}

// Calls add (name, samples, count) for path + ":sr", ":0" and ":1" (channel 0 again when mono).
template <typename Add>
void forEachOfTriple (const juce::AudioBuffer<float>& buffer, const std::string& path, double sampleRate, Add&& add)
{
    // The rate travels as a one-sample resource. The pointer refers to this local, so add has to
    // copy the value before it returns.
    const float rate = static_cast<float> (sampleRate);
    const auto count = static_cast<size_t> (buffer.getNumSamples());
    add (path + ":sr", &rate, 1);
    add (path + ":0", buffer.getReadPointer (0), count);
    add (path + ":1", buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0), count);
}

std::string hertz (double rate)
{
    std::ostringstream text;
    // The default of six significant digits would print 768000.4 as 768000, which would read as a
    // rate within the limits.
    text << std::setprecision (12) << rate;
    return text.str();
}

void reportSkipped (const std::string& path, const char* why) { report (path, (std::string ("skipped: ") + why).c_str()); }
} // namespace

void ImpulseResponseLoader::normalisePaths (StateObject& object)
{
    for (const auto* key : irKeys)
        if (object.contains (key))
            if (const auto value = object.at (key); value.isString())
                object.insert_or_assign (key, StateObject (withForwardSlashes (value.getString())));
}

std::vector<std::string> ImpulseResponseLoader::namedPaths (StateObject& state)
{
    std::vector<std::string> paths;
    if (! state.contains ("nodes"))
        return paths;

    for (const auto& node : state.at ("nodes").getArrayOfObjects())
    {
        if (! node.isObject() || ! node.contains ("type"))
            continue;
        const auto type = node.at ("type");
        // rfind with position 0 can match only at the start, so this is a prefix test: "convA"
        // passes and leads to the key "convAIr", while "myconv" is passed over.
        if (! type.isString() || type.getString().rfind ("conv", 0) != 0)
            continue;

        const auto key = type.getString() + "Ir";
        if (! state.contains (key) || ! state.at (key).isString())
            continue;

        auto path = withForwardSlashes (state.at (key).getString());
        // The state takes its copy before the move below empties path. Two nodes of the same type
        // yield the same path twice, and an empty path is returned too; read answers that one with
        // nothing.
        state.insert_or_assign (key, StateObject (path));
        paths.push_back (std::move (path));
    }
    return paths;
}

std::optional<ImpulseResponseLoader::LoadedIR> ImpulseResponseLoader::read (const std::string& storedPath)
{
    if (storedPath.empty())
        return std::nullopt; // no IR chosen
    const auto absolute = PluginUtils::convertToAbsolutePath (storedPath);
    std::error_code error;
    // Asked before loading so that a failed load can tell a missing file, which stays silent, from
    // a damaged one, which is logged. With the error_code overload a file-system error counts as
    // missing instead of throwing.
    const bool exists = std::filesystem::exists (FileIO::toPath (absolute), error);

    LoadedIR ir;
    std::string metadataText;
    if (! FileIO::load (absolute, metadataText, ir.audio))
    {
        if (exists)
            reportSkipped (storedPath, "the file is damaged or not an impulse-response file");
        return std::nullopt;
    }

    if (! PluginUtils::JsonToStateObject (metadataText, ir.metadata))
    {
        reportSkipped (storedPath, "its metadata is not a JSON object");
        return std::nullopt;
    }

    if (ir.metadata.contains ("referencePath"))
    {
        const auto reference = ir.metadata.at ("referencePath");
        if (! reference.isString())
        {
            reportSkipped (storedPath, "its \"referencePath\" is not text");
            return std::nullopt;
        }
        auto audio = PluginUtils::readAudioFile (reference.getString());
        // A rate of 0 is how a failed read of the referenced file shows itself.
        if (audio.sampleRate == 0)
        {
            reportSkipped (storedPath, "the audio file it refers to cannot be read");
            return std::nullopt;
        }
        // The referenced file's samples and rate replace whatever the container held. Extra
        // channels go before isUsable runs, so a bad sample in a dropped channel does not refuse
        // the file.
        ir.audio = std::move (audio.buffer);
        ir.sampleRate = audio.sampleRate;
        keepFirstTwoChannels (ir.audio, storedPath);
    }
    else if (ir.metadata.contains ("sampleRate"))
    {
        ir.sampleRate = ir.metadata.at ("sampleRate").getNumber();
    }
    else
    {
        reportSkipped (storedPath, "its metadata has neither \"referencePath\" nor \"sampleRate\"");
        return std::nullopt;
    }

    // Tested only after the reference has been followed, since rewrite stores a referencing file
    // without samples of its own. isUsable does not look at the channel count, so the test has to
    // be made here.
    if (ir.audio.getNumChannels() == 0)
    {
        reportSkipped (storedPath, "it holds no audio channel");
        return std::nullopt;
    }
    if (! isUsable (ir.audio, ir.sampleRate, storedPath))
        return std::nullopt;
    return ir;
}

void ImpulseResponseLoader::reportRefused (const std::string& name, const std::string& why)
{
    report (name, ("was refused: " + why).c_str());
}

bool ImpulseResponseLoader::isUsable (const juce::AudioBuffer<float>& audio, double sampleRate, const std::string& name)
{
    const auto refuse = [&name] (const std::string& why) {
        reportRefused (name, why);
        return false;
    };
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused as well.
    if (! (sampleRate >= minSampleRateHz && sampleRate <= maxSampleRateHz))
        return refuse ("its sample rate of " + hertz (sampleRate) + " Hz is outside "
                       + std::to_string ((int) minSampleRateHz) + " to " + std::to_string ((int) maxSampleRateHz) + " Hz");
    if (audio.getNumSamples() == 0)
        return refuse ("it holds no samples");

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const auto* samples = audio.getReadPointer (channel);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                return refuse ("sample " + std::to_string (i) + " of channel " + std::to_string (channel) + " is not a finite number");
    }
    return true;
}

void ImpulseResponseLoader::keepFirstTwoChannels (juce::AudioBuffer<float>& audio, const std::string& name)
{
    if (audio.getNumChannels() <= 2)
        return;
    report (name, ("has " + std::to_string (audio.getNumChannels()) + " channels: only the first two are kept").c_str());
    // The first true keeps the existing samples through the resize; the count is logged beforehand
    // because it is lost here.
    audio.setSize (2, audio.getNumSamples(), true, false, false);
}

bool ImpulseResponseLoader::isPublished (const elem::SharedResourceMap& resources, const std::string& path)
{
    for (const auto& [name, resource] : resources)
        if (name.size() == path.size() + 2 && name.compare (0, path.size(), path) == 0)
            return true;
    return false;
}

void ImpulseResponseLoader::publish (elem::SharedResourceMap& resources, const juce::AudioBuffer<float>& buffer,
                                     const std::string& path, double sampleRate)
{
    // The channel test also protects the helper, which reads channel 0 unconditionally.
    if (buffer.getNumChannels() == 0 || isPublished (resources, path))
        return;
    forEachOfTriple (buffer, path, sampleRate, [&resources] (const std::string& name, const float* data, size_t count) {
        addResource (resources, name, data, count);
    });
}

void ImpulseResponseLoader::republish (elem::SharedResourceMap& resources, const juce::AudioBuffer<float>& buffer,
                                       const std::string& path, double sampleRate)
{
    if (buffer.getNumChannels() == 0)
        return;
    forEachOfTriple (buffer, path, sampleRate, [&resources] (const std::string& name, const float* data, size_t count) {
        // Replaces without asking isPublished, so changed samples take effect under a path already
        // in the map, where publish would return early.
        resources.replace (name, std::make_shared<elem::AudioBufferResource> (data, count));
    });
}

void ImpulseResponseLoader::addResource (elem::SharedResourceMap& resources, const std::string& name, const float* data, size_t count)
{
    if (! resources.has (name))
        resources.add (name, std::make_shared<elem::AudioBufferResource> (data, count));
}

bool ImpulseResponseLoader::rewrite (const std::string& storedPath, const StateObject& metadata, const juce::AudioBuffer<float>& buffer)
{
    const auto target = PluginUtils::resolvePathInsideDataFolder (storedPath);
    // No target means the stored path resolves outside the data folder, and nothing is written.
    if (! target)
    {
        report (storedPath, "not rewritten: its path leads outside the data folder");
        return false;
    }

    const auto text = StateObject::serialize (metadata);
    // The serialised text is parsed again, so that metadata which would not read back as an object
    // never replaces a good file. The shortest object, "{}", has two characters.
    if (! metadata.isObject() || ! StateObject::parseJSON (text).isObject() || text.size() < 2)
        return false;

    const juce::AudioBuffer<float> noAudio;
    // With a "referencePath" an empty buffer is saved, because read takes the samples from the
    // referenced file and would discard any stored here.
    return FileIO::save (*target, text, metadata.contains ("referencePath") ? noAudio : buffer);
}
