/*
 * Resolves the resources folder afresh on each call, trying the override, then the environment,
 * then the module's location. The override is shared by the whole process and guarded by a mutex.
 */
#include "plugin/PluginResources.h"

#include <mutex>

namespace PluginResources
{
namespace
{
std::mutex overrideMutex;
// Hands out a reference to the shared folder, so callers must hold overrideMutex for as long as
// they use it.
juce::File& overrideFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File getResourcesFolder()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (overrideFolder() != juce::File())
            return overrideFolder();
    }

    // A relative path is ignored and the bundle location is used instead.
    auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VORN_RESOURCES_DIR", {});
    if (fromEnvironment.isNotEmpty() && juce::File::isAbsolutePath (fromEnvironment))
        return juce::File (fromEnvironment);

    // On Linux the module file is <bundle>/Contents/x86_64-linux/<name>.so.
    auto moduleFile = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return moduleFile.getParentDirectory().getParentDirectory().getChildFile ("Resources").getChildFile ("dist");
}

void setResourcesFolderOverride (const juce::File& folder)
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    overrideFolder() = folder;
}

juce::File getManifestFile (const juce::String& shortName)
{
    return getResourcesFolder().getChildFile ("manifests").getChildFile (shortName).getChildFile ("manifest.json");
}
} // namespace PluginResources
