/*
 * Reads, writes and patches the settings object held as a container's metadata, rewriting the
 * whole file on each change.
 */
#include "state/SettingsFile.h"

#include <juce_core/juce_core.h>

#include "state/FileIO.h"
#include "state/StateDocument.h"

namespace SettingsFile
{
namespace
{
void ensureFolder (const std::string& path)
{
    if (path.empty())
        return;
    juce::File folder (juce::String::fromUTF8 (path.c_str()));
    // A plain file of that name also counts as existing and is left alone.
    if (! folder.exists())
        folder.createDirectory();
}
} // namespace

void load (const std::string& settingsFolder, const std::string& filePath, StateObject& settings)
{
    ensureFolder (settingsFolder);

    std::string metadata;
    if (! FileIO::loadMetadata (filePath, metadata))
        return;

    auto parsed = StateObject::parseJSON (metadata);
    if (parsed.isObject())
        settings = parsed;
}

void save (const std::string& settingsFolder, const std::string& filePath, const StateObject& settings)
{
    ensureFolder (settingsFolder);
    FileIO::save (filePath, StateObject::serialize (settings), std::string());
}
bool merge (const std::string& filePath, const std::string& patchText, const StateObject& fallback)
{
    const auto patch = StateObject::parseJSON (patchText);
    // parseJSON turns broken text into an empty object, so the strict check is what keeps it from
    // passing as a patch that changes nothing.
    if (! StateDocument::isValidJson (patchText) || ! patch.isObject())
        return false;

    // Copied, since the merge below would otherwise reach into the caller's fallback.
    auto stored = fallback.isObject() ? fallback.copy() : StateObject();
    std::string metadata;
    // Unlike in load, broken metadata leaves the fallback in force instead of counting as empty
    // settings.
    if (FileIO::loadMetadata (filePath, metadata) && StateDocument::isValidJson (metadata))
        if (auto parsed = StateObject::parseJSON (metadata); parsed.isObject())
            stored = parsed;

    stored.applyMergePatch (patch);
    return FileIO::save (filePath, StateObject::serialize (stored), std::string());
}
} // namespace SettingsFile
