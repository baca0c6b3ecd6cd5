// The content libraries of CorvanePluginProcessor: rescans into fileStore and file deletion.
#include "plugin/CorvanePluginProcessor.h"

#include "state/ContentLibrary.h"

void CorvanePluginProcessor::updatePresetLibrary (bool dispatch)
{
    fileStore.insert_or_assign (ContentLibrary::presets.key(), ContentLibrary::presets.scan (basePath));
    if (dispatch)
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
    // The watcher reports the deletion and the timer rescans the library.
    return ContentLibrary::removeFile (path, basePath);
}
