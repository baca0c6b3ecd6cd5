// Impulse responses of CorvanePluginProcessor: reading the ones the state names, publishing them in
// the runtime's shared resources and completing their analysis metadata.
#include "plugin/CorvanePluginProcessor.h"

#include "convolution/MIR.h"
#include "graph/Runtime.h"
#include "state/ImpulseResponseLoader.h"

#include <cmath>

namespace
{
// Reads the impulse response files the state names, publishes their audio in the runtime, then
// adds missing analysis metadata and writes it back to the file. Paths are copied under
// stateMutex, while lookup and publishing hold runtimeMutex shared and test runtime for null.
// Pruning drops what no graph uses, except the resources of paths the state still names.
constexpr int peakPoints = 100;
}

void CorvanePluginProcessor::loadIRsFromState (bool force)
{
    if (! initialised.load())
        return;

    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        paths = ImpulseResponseLoader::namedPaths (stateDocument);
    }

    // Disk reads and analysis happen without the state mutex.
    for (const auto& path : paths)
    {
        if (! force && existsInVFS (path))
            continue;
        auto ir = ImpulseResponseLoader::read (path);
        if (! ir)
            continue;
        updateVFSFromAudioBuffer (ir->audio, path, ir->sampleRate);
        // Comes after publishing, and its result is ignored: the audio is available to the graph
        // even when the metadata cannot be written back.
        ensureIRMetadata (path, ir->metadata, ir->audio, static_cast<float> (ir->sampleRate));
    }
}

void CorvanePluginProcessor::pruneResourcesNoGraphUses()
{
    if (! initialised.load() || runtime == nullptr)
        return;

    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        paths = ImpulseResponseLoader::namedPaths (stateDocument);
    }

    // Held here for the prune, the named triples keep a use count above one and stay.
    auto& resources = runtime->getSharedResources();
    std::vector<elem::SharedResourcePtr> named;
    // The path "a.wav" can own "a.wav:0", "a.wav:1" and "a.wav:sr". One that does not exist comes
    // back null and is passed over.
    for (const auto& path : paths)
        for (const auto* suffix : { ":0", ":1", ":sr" })
            if (auto resource = resources.get (path + suffix))
                named.push_back (std::move (resource));

    runtime->pruneSharedResources();
}

// Changes object in place. applyStateUpdateDeltaOnly calls it before merging, so the document and
// the delta it sends carry the same paths.
void CorvanePluginProcessor::ensureIRPathsAreNormalizedInObject (StateObject& object)
{
    ImpulseResponseLoader::normalisePaths (object);
}

// Computes only the members that are absent and keeps the others. False means the file could not
// be rewritten; having nothing to add, or no analyser, counts as success.
bool CorvanePluginProcessor::ensureIRMetadata (const std::string& path, StateObject& metadata, juce::AudioBuffer<float>& buffer,
                                               float sampleRate)
{
    if (! initialised.load() || mir == nullptr)
        return true;

    // Members are only ever added below, so a larger count at the end means the file needs
    // rewriting.
    const auto membersBefore = metadata.size();
    if (! metadata.contains ("peaks"))
        metadata.insert_or_assign ("peaks", mir->getPeakData (buffer, peakPoints));
    if (! metadata.contains ("mir"))
        metadata.insert_or_assign ("mir", mir->getMirData (buffer));
    if (! metadata.contains ("sampleRate"))
        metadata.insert_or_assign ("sampleRate", StateObject (static_cast<double> (sampleRate)));
    if (! metadata.contains ("lengthMs"))
    {
        const float samplesTimes1000 = static_cast<float> (buffer.getNumSamples()) * 1000.0f;
        // Divides by the rate in the metadata, which may come from the file rather than the
        // argument: 24000 samples at 48000 give 500 ms. A rate of zero gives infinity or NaN,
        // stored as null.
        const double lengthMs = samplesTimes1000 / metadata.at ("sampleRate").getNumber();
        metadata.insert_or_assign ("lengthMs", std::isfinite (lengthMs) ? StateObject (lengthMs) : StateObject::null());
    }

    if (metadata.size() == membersBefore)
        return true;
    if (! ImpulseResponseLoader::rewrite (path, metadata, buffer))
        return false;
    updateIRLibrary (true);
    return true;
}

bool CorvanePluginProcessor::existsInVFS (const std::string& path)
{
    std::shared_lock<std::shared_mutex> lock (runtimeMutex);
    return runtime != nullptr && ImpulseResponseLoader::isPublished (runtime->getSharedResources(), path);
}

void CorvanePluginProcessor::updateVFSFromAudioBuffer (juce::AudioBuffer<float>& buffer, const std::string& path, double sampleRate,
                                                       bool replace)
{
    if (! initialised.load())
        return;
    std::shared_lock<std::shared_mutex> lock (runtimeMutex);
    if (runtime == nullptr)
        return;
    if (replace)
        ImpulseResponseLoader::republish (runtime->getSharedResources(), buffer, path, sampleRate);
    else
        ImpulseResponseLoader::publish (runtime->getSharedResources(), buffer, path, sampleRate);
}

// Needs only a runtime, not the initialised flag that updateVFSFromAudioBuffer also asks for.
void CorvanePluginProcessor::updateSharedResourceMap (const std::string& name, const float* data, size_t count)
{
    std::shared_lock<std::shared_mutex> lock (runtimeMutex);
    if (runtime != nullptr)
        ImpulseResponseLoader::addResource (runtime->getSharedResources(), name, data, count);
}
