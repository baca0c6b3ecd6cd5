// State document, host state and settings of CorvanePluginProcessor.
#include "plugin/CorvanePluginProcessor.h"

#include <algorithm>

#include "plugin/PluginInfo.h"
#include "state/LogLine.h"
#include "state/PluginUtils.h"
#include "state/SettingsFile.h"
#include "state/StateDocument.h"

namespace
{
juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

void CorvanePluginProcessor::loadStateFromManifest()
{
    const auto activePreset = PluginUtils::convertToRelativePath (
        StateDocument::defaultPresetFile (CMAKE_PLUGIN_NAME, factoryPresetsPath, grainsNodePresetsPath), basePath);

    std::lock_guard<std::mutex> lock (stateMutex);
    resetStateLocked (activePreset, StateObject::null());
}

void CorvanePluginProcessor::loadStateFromManifestAndMerge (StateObject&& patch)
{
    const auto activePreset = PluginUtils::convertToRelativePath (
        StateDocument::defaultPresetFile (CMAKE_PLUGIN_NAME, factoryPresetsPath, grainsNodePresetsPath), basePath);

    // One hold of the lock: nothing sees the state between the reset and the merge.
    std::lock_guard<std::mutex> lock (stateMutex);
    resetStateLocked (activePreset, patch);
    stateDocument.applyMergePatch (std::move (patch));
}

void CorvanePluginProcessor::resetStateLocked (const std::string& activePreset, const StateObject& next)
{
    try
    {
        StateDocument::resetToManifestDefaults (stateDocument, manifest, CMAKE_PLUGIN_NAME, activePreset, next);
    }
    catch (const std::exception& e)
    {
        vorn::logLine (std::string ("Error loading state from manifest: ") + e.what());
    }
}

void CorvanePluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A host may save before the message thread has merged its latest parameter changes, or have
    // no message loop at all: merge them here first.
    announceParameterChanges();

    std::string text;
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        text = StateDocument::writeHostState (stateDocument, manifest, CMAKE_CUR_VERSION);
    }

    if (text.empty())
        destData.reset();
    else
        destData.replaceAll (text.data(), text.size());
}

void CorvanePluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    std::string text;
    if (data != nullptr && sizeInBytes > 0)
    {
        // A JSON text holds no NUL byte: one starts what a plug-in client appended after the state
        // (JUCE's private data begins with eight of them), which a damaged size may have left here.
        const auto* bytes = static_cast<const char*> (data);
        text.assign (bytes, std::find (bytes, bytes + sizeInBytes, '\0'));
    }

    try
    {
        loadStateFromManifest();

        if (sizeInBytes > 0 && (text.empty() || ! StateDocument::isValidJson (text)))
            vorn::logLine ("Host state is not valid JSON (" + std::to_string (sizeInBytes)
                           + " bytes); the state was reset to its defaults");

        if (wrapperType == juce::AudioProcessor::wrapperType_AAX)
        {
            // The host's thread must not wait for the page or the script: merge on the message thread.
            juce::WeakReference<CorvanePluginProcessor> weakThis (this);
            juce::MessageManager::callAsync ([weakThis, text]
            {
                if (auto* processor = weakThis.get())
                {
                    try
                    {
                        processor->applyStateUpdate (text);
                        processor->updatePluginParametersFromState();
                    }
                    catch (const std::exception&)
                    {
                    }
                }
            });
            return;
        }

        // The merge and the host parameters follow here, on the host's thread, so what the host
        // asks for next (the state, a parameter) is what it restored; the page and the script hear
        // of it on the message thread (dispatchStateChange hands it over).
        applyStateUpdate (text);
        updatePluginParametersFromState();
    }
    catch (const std::exception& e)
    {
        vorn::logLine (std::string ("Host state restore failed: ") + e.what());
    }
}

StateObject CorvanePluginProcessor::copyStateDocument()
{
    std::lock_guard<std::mutex> lock (stateMutex);
    return stateDocument.copy();
}

//==============================================================================
void CorvanePluginProcessor::loadSettings()
{
    const auto settingsFolder = juce::File (utf8 (basePath)).getChildFile ("Settings").getFullPathName().toStdString();
    SettingsFile::load (settingsFolder, settingsFilePath, settings);
}

void CorvanePluginProcessor::saveSettings()
{
    const auto settingsFolder = juce::File (utf8 (basePath)).getChildFile ("Settings").getFullPathName().toStdString();
    SettingsFile::save (settingsFolder, settingsFilePath, settings);
}
