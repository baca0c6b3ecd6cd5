#pragma once

#include <juce_core/juce_core.h>

// Where the plug-in finds the files shipped in its bundle ("dsp-entry.js", the page, the manifests).
namespace PluginResources
{
// The bundle's "Contents/Resources/dist" folder: two levels above the plug-in's module file, then
// "Resources/dist". An override set in code, or else the environment variable VORN_RESOURCES_DIR,
// takes its place.
juce::File getResourcesFolder();

// Replaces the resources folder for this process (tests); an empty path removes the override.
void setResourcesFolderOverride (const juce::File& folder);

// resources / "manifests" / shortName / "manifest.json"
juce::File getManifestFile (const juce::String& shortName);
} // namespace PluginResources
