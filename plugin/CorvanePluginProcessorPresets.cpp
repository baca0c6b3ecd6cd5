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

bool CorvanePluginProcessor::savePreset (const std::string& metadataJson)
{
    const auto request = Presets::prepareSave (metadataJson, presetsPath, CMAKE_CUR_VERSION);
    if (! request)
        return false;

    std::string payload;
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        payload = Presets::payloadOf (stateDocument, request->presetPath);
    }

    if (! FileIO::save (request->absolutePath, StateObject::serialize (request->metadata), payload))
        return false;

    updateAndDispatchStateChange ("activePresetPath", StateObject (request->presetPath));
    updatePresetLibraryFor (request->absolutePath);
    return true;
}

bool CorvanePluginProcessor::loadPreset (const std::string& path)
{
    auto preset = Presets::read (path);
    if (! preset)
        return false;

    preset->insert_or_assign ("activePresetPath", StateObject (path));
    // Members of another kind than the manifest gives them would break the state: left out.
    try
    {
        StateObject defaults;
        StateDocument::resetToManifestDefaults (defaults, manifest, CMAKE_PLUGIN_NAME, std::string());
        preset->erase ("mixLock"); // always the current one, carried below
        const auto dropped = Presets::dropMistypedMembers (*preset, defaults);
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
        std::lock_guard<std::mutex> lock (stateMutex);
        Presets::carryMixLock (*preset, stateDocument);
    }

    loadStateFromManifest();
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        stateDocument.applyMergePatch (*preset);
    }

    dispatchStateChange (true);
    updatePluginParametersFromState();
    return true;
}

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

void CorvanePluginProcessor::randomize()
{
    try
    {
        Randomiser randomiser (juce::String::fromUTF8 (BinaryData::parameter_analysis_json, BinaryData::parameter_analysis_jsonSize),
                               std::random_device ("/dev/urandom") ());
        if (! randomiser.hasStatistics())
            return;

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
