// The content libraries of CorvanePluginProcessor: rescans into fileStore and file deletion.
#include "plugin/CorvanePluginProcessor.h"

#include "plugin/PluginInfo.h"
#include "state/ContentLibrary.h"
#include "state/LibraryImport.h"
#include "state/PluginUtils.h"

// Scans a whole library below basePath into fileStore under the library's key and, when asked,
// sends it to the page. Presets can also be updated one file at a time, unless the last scan saw
// links. The watcher side only notes paths and raises flags for the timer, while imports and
// deletions change the disk first and touch fileStore after that has succeeded.
void CorvanePluginProcessor::updatePresetLibrary (bool dispatch)
{
    bool linkSeen = false;
    fileStore.insert_or_assign (ContentLibrary::presets.key(), ContentLibrary::presets.scan (basePath, &linkSeen));
    // Kept for updatePresetLibraryFor, which goes back to full scans as long as this is set.
    presetLibraryHasLinks = linkSeen;
    if (dispatch)
        dispatchPresetLibrary();
}

// Updates the one file in the stored tree instead of scanning the disk. A full scan takes over
// when links were seen, when no tree is stored yet or when updateFile refuses the path; the
// library is sent to the page in each case.
void CorvanePluginProcessor::updatePresetLibraryFor (const std::string& absolutePath)
{
    if (presetLibraryHasLinks || ! fileStore.contains (ContentLibrary::presets.key()))
        return updatePresetLibrary (true);

    auto tree = fileStore.at (ContentLibrary::presets.key());
    if (! ContentLibrary::presets.updateFile (tree, absolutePath, basePath))
        return updatePresetLibrary (true);
    dispatchPresetLibrary();
}

void CorvanePluginProcessor::updateIRLibrary (bool dispatch)
{
    fileStore.insert_or_assign (ContentLibrary::impulseResponses.key(), ContentLibrary::impulseResponses.scan (basePath));
    if (dispatch)
        dispatchIRLibrary();
}

void CorvanePluginProcessor::updateLFOLibrary (bool dispatch)
{
    fileStore.insert_or_assign (ContentLibrary::lfos.key(), ContentLibrary::lfos.scan (basePath));
    if (dispatch)
        dispatchLFOLibrary();
}

void CorvanePluginProcessor::updateNodePresetLibrary (bool dispatch)
{
    fileStore.insert_or_assign (ContentLibrary::nodePresets.key(), ContentLibrary::nodePresets.scan (basePath));
    if (dispatch)
        dispatchNodePresetLibrary();
}

bool CorvanePluginProcessor::removeFile (const std::string& path)
{
    // The watcher reports the deletion too, and the timer rescans the library.
    if (! ContentLibrary::removeFile (path, basePath))
        return false;
    auto absolute = PluginUtils::convertToAbsolutePath (path);
    // The size test must come first: for a path of 5 characters, size() - 7 would wrap round to a
    // huge position and compare would throw.
    if (absolute.size() >= 7 && absolute.compare (absolute.size() - 7, 7, ContentLibrary::presets.extension()) == 0)
    {
        // Presets are updated at once; other kinds of file wait for the timer.
        updatePresetLibraryFor (absolute);
        // handleFileChange notes the watcher's report of the same deletion in ownPresetWrites too,
        // so both ends of it meet there.
        ownPresetWrites.recordWritten (absolute);
    }
    return true;
}

void CorvanePluginProcessor::handleFileChange (const std::string& path)
{
    // Noted before the flag goes up, so that the timer finds the note when it sees the flag.
    LibraryChangeFlags concerns;
    // Scratch flags, used to learn what the path concerns without raising the shared ones yet.
    concerns.raiseFor (path, settingsFileName);
    if (concerns.presetsChanged.load())
        ownPresetWrites.noteChange (path);
    libraryChangeFlags.raiseFor (path, settingsFileName);
}

// The reload at the end is forced because an import may replace a file whose audio is already
// published, which loadIRsFromState would otherwise skip.
bool CorvanePluginProcessor::addIRFolder (const std::string& folder, const std::string& author, bool factory, bool embedAudio,
                                          bool useVisualSettings)
{
    StateObject visualSettings;
    if (useVisualSettings)
        PluginUtils::loadMetadataAsStateObject (visualSettingsPath, visualSettings);

    if (! LibraryImport::importImpulseResponses (folder, factory ? factoryIRPath : userIRPath, author, factory, embedAudio,
                                                 useVisualSettings, visualSettings, basePath, CMAKE_CUR_VERSION))
        return false;
    // The watcher reports the new files and the timer rescans the library.
    loadIRsFromState (true);
    return true;
}

// A failed copy returns before the rescan, so fileStore keeps the tree it had.
bool CorvanePluginProcessor::addFactoryPresetFolder (const std::string& folder)
{
    if (! LibraryImport::copyFactoryFolder (folder, factoryPresetsPath, ContentLibrary::presets.extension(), basePath, CMAKE_CUR_VERSION))
        return false;
    updatePresetLibrary (true);
    return true;
}

bool CorvanePluginProcessor::addFactoryLFOFolder (const std::string& folder)
{
    if (! LibraryImport::copyFactoryFolder (folder, factoryLFOPath, ContentLibrary::lfos.extension(), basePath, CMAKE_CUR_VERSION))
        return false;
    updateLFOLibrary (true);
    return true;
}

bool CorvanePluginProcessor::addFactoryNodePresetFolder (const std::string& folder, const std::string& category)
{
    // One folder name below "Node Presets", nothing that leads elsewhere.
    if (category.empty() || category == "." || category == ".." || category.find_first_of ("/\\") != std::string::npos)
        return false;

    // With the category "Bass" the files go to "Bass/Corvane" below nodePresetsPath. getChildFile
    // resolves ".." and accepts absolute paths, which is why the category is checked before it
    // gets here.
    const auto library = juce::File (juce::String::fromUTF8 (nodePresetsPath.c_str())).getChildFile (juce::String::fromUTF8 (category.c_str()))
                             .getChildFile ("Corvane").getFullPathName().toStdString();
    if (! LibraryImport::copyFactoryFolder (folder, library, ContentLibrary::nodePresets.extension(), basePath, CMAKE_CUR_VERSION))
        return false;
    updateNodePresetLibrary (true);
    return true;
}
