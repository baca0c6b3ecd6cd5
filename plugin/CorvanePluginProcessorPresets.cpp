// Presets, node presets and randomisation of CorvanePluginProcessor.
#include "plugin/CorvanePluginProcessor.h"

#include "plugin/PluginInfo.h"
#include "state/BinaryData.h"
#include "state/FileIO.h"
#include "state/LogLine.h"
#include "state/Presets.h"
#include "state/Randomiser.h"
#include "state/StateDocument.h"

#include <random>

// Everything that can fail comes first: the request is prepared and the file written before the
// state changes. A false return therefore leaves the active preset path and the library index as
// they were.
bool CorvanePluginProcessor::savePreset (const std::string& metadataJson)
{
    const auto request = Presets::prepareSave (metadataJson, presetsPath, CMAKE_CUR_VERSION);
    if (! request)
        return false;

    std::string payload;
    {
        // The lock covers only making the payload text; the file is written after its release, so
        // a slow disk holds up nobody who needs the state.
        std::lock_guard<std::mutex> lock (stateMutex);
        payload = Presets::payloadOf (stateDocument, request->presetPath);
    }

    if (! FileIO::save (request->absolutePath, StateObject::serialize (request->metadata), payload))
        return false;

    updateAndDispatchStateChange ("activePresetPath", StateObject (request->presetPath));
    updatePresetLibraryFor (request->absolutePath);
    ownPresetWrites.recordWritten (request->absolutePath); // the watcher's report of it needs no rescan
    return true;
}

// Reads the file, filters it against the manifest's defaults, then resets the state and merges
// what is left. An unreadable preset returns false before anything is touched.
bool CorvanePluginProcessor::loadPreset (const std::string& path)
{
    auto preset = Presets::read (path);
    if (! preset)
        return false;

    preset->insert_or_assign ("activePresetPath", StateObject (path));
    // Members of another kind than the manifest gives them would break the state: left out.
    try
    {
        preset->erase ("mixLock"); // always the current one, carried below
        // If building the defaults throws, the filter is skipped and loading goes on with the
        // preset unfiltered, apart from mixLock, which is already erased.
        const auto dropped = Presets::dropMistypedMembers (*preset, manifestDefaults());
        if (! dropped.empty())
        {
            std::string names;
            for (const auto& name : dropped)
                names += (names.empty() ? "" : ", ") + name;
            vorn::logParts ("Preset \"", path, "\": members of the wrong type were ignored: ", names);
        }
    }
    catch (const std::exception&)
    {
        // an incomplete manifest: the reset below reports it
    }

    {
        // The lock ends with this block because loadStateFromManifestAndMerge takes stateMutex
        // itself, and a std::mutex locked twice by one thread would deadlock.
        std::lock_guard<std::mutex> lock (stateMutex);
        Presets::carryMixLock (*preset, stateDocument);
    }

    // The reset leaves out what the preset replaces whole; the preset's values then move in.
    loadStateFromManifestAndMerge (std::move (*preset));

    dispatchStateChange (true);
    updatePluginParametersFromState();
    return true;
}

// The reference points into the cache, so it holds only until a call with another manifest
// replaces the entry.
const StateObject& CorvanePluginProcessor::manifestDefaults()
{
    // Made again only for another manifest document (the manifest is set once, at construction).
    if (! cachedManifestDefaults || ! cachedManifestDefaults->manifest.sharesValueWith (manifest))
    {
        // Built in a local first: if the reset throws, the cache keeps its former entry and the
        // exception goes to the caller.
        StateObject defaults;
        StateDocument::resetToManifestDefaults (defaults, manifest, CMAKE_PLUGIN_NAME, std::string());
        cachedManifestDefaults = ManifestDefaults { manifest, defaults };
    }
    return cachedManifestDefaults->defaults;
}

// Unlike loadPreset, this does no reset: the patch is merged over the current state, and members
// it does not name keep their values.
bool CorvanePluginProcessor::loadNodePreset (const std::string& path, const std::string& prefix, const std::string& furtherMembersJson)
{
    const auto patch = Presets::nodePresetPatch (path, prefix, furtherMembersJson, CMAKE_PLUGIN_NAME);
    if (! patch)
        return false;

    {
        std::lock_guard<std::mutex> lock (stateMutex);
        stateDocument.applyMergePatch (*patch);
    }

    dispatchStateChange (true);
    updatePluginParametersFromState();
    return true;
}

// Draws a new value for the float parameters the analysis data covers. An exception ends the loop
// and is logged; parameters already set by then keep their new values.
void CorvanePluginProcessor::randomize()
{
    try
    {
        Randomiser randomiser (juce::String::fromUTF8 (BinaryData::parameter_analysis_json, BinaryData::parameter_analysis_jsonSize),
                               std::random_device ("/dev/urandom") ());
        if (! randomiser.hasStatistics())
            return;

        // Parameters of other kinds fail the cast and are skipped, and an empty draw leaves its
        // parameter alone. The drawn value is passed on as the normalised 0 to 1 value that
        // setValueNotifyingHost takes.
        for (auto* parameter : getParameters())
            if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
                if (const auto value = randomiser.draw (floatParameter->getParameterID().toStdString(), floatParameter->range))
                    floatParameter->setValueNotifyingHost (*value);
    }
    catch (const std::exception& e)
    {
        vorn::logLine (std::string ("Error in randomize function: ") + e.what());
    }
}
