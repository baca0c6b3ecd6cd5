// Installs factory content into the user data folder as an installer would: through the
// processor's folder imports, so every file lands where the libraries look and carries their stamps.
//
// usage: vorn-install-content <content folder>
// The content folder holds "Impulse Responses/<family>" (wav files), "Presets/<folder>",
// "LFOs/<folder>" and "Node Presets/<category>/<folder>". The bundle's resources folder (for the
// manifest) comes from VORN_RESOURCES_DIR, the data folder from VORN_DATA_DIR or the user's own.
#include "plugin/CorvanePluginProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <functional>
#include <iostream>

namespace
{
// The folder's sub-folders in name order; a folder that is there but cannot be listed counts as a failure.
juce::Array<juce::File> subFolders (const juce::File& folder, int& failures)
{
    std::error_code error;
    std::filesystem::directory_iterator listing (folder.getFullPathName().toStdString(), error);
    if (error && folder.exists())
    {
        std::cerr << "vorn-install-content: cannot read " << folder.getFullPathName() << ": " << error.message() << std::endl;
        ++failures;
        return {};
    }
    auto found = folder.findChildFiles (juce::File::findDirectories, false);
    found.sort();
    return found;
}

int countFiles (const juce::File& folder, const juce::String& pattern)
{
    return folder.findChildFiles (juce::File::findFiles, false, pattern).size();
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: vorn-install-content <content folder>" << std::endl;
        return 1;
    }

    const auto content = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! content.isDirectory())
    {
        std::cerr << "vorn-install-content: no folder " << content.getFullPathName() << std::endl;
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    CorvanePluginProcessor processor;
    int failures = 0;
    if (! processor.manifest.isObject() || ! processor.manifest.contains ("parameters"))
    {
        std::cerr << "vorn-install-content: the manifest could not be loaded from the bundle's resources" << std::endl;
        ++failures;
    }

    const auto install = [&] (const char* kind, const juce::File& folder, const juce::String& pattern, const std::function<bool (std::string)>& import) {
        const bool ok = import (folder.getFullPathName().toStdString());
        std::cout << kind << " " << folder.getFileName() << ": " << countFiles (folder, pattern) << " files, "
                  << (ok ? "imported" : "FAILED") << std::endl;
        failures += ok ? 0 : 1;
    };

    for (auto& family : subFolders (content.getChildFile ("Impulse Responses"), failures))
        install ("impulse responses", family, "*.wav", [&] (std::string f) { return processor.addIRFolder (f, "Corvane", true, true, true); });
    for (auto& folder : subFolders (content.getChildFile ("Presets"), failures))
        install ("presets", folder, "*.preset", [&] (std::string f) { return processor.addFactoryPresetFolder (f); });
    for (auto& folder : subFolders (content.getChildFile ("LFOs"), failures))
        install ("lfo shapes", folder, "*.lfo", [&] (std::string f) { return processor.addFactoryLFOFolder (f); });
    for (auto& category : subFolders (content.getChildFile ("Node Presets"), failures))
        for (auto& folder : subFolders (category, failures))
            install ("node presets", folder, "*.nodepreset", [&] (std::string f) {
                return processor.addFactoryNodePresetFolder (f, category.getFileName().toStdString());
            });

    return failures == 0 ? 0 : 1;
}
