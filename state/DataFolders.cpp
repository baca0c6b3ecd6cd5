/*
 * Derives the paths of the data folder from one base path and creates the folders needed at start.
 * The constructor only joins names and creates nothing; createFoldersMadeAtStart() is the one step
 * that writes to disk, working through the list that foldersMadeAtStart() builds.
 */
#include "state/DataFolders.h"

#include <juce_core/juce_core.h>

namespace
{
std::string child (const std::string& folder, const std::string& name)
{
    return juce::File (juce::String (folder)).getChildFile (juce::String (name)).getFullPathName().toStdString();
}
} // namespace

DataFolders::DataFolders (std::string base) : basePath (std::move (base))
{
    // Parents are set before the paths built on them, such as presetsPath before userPresetsPath;
    // the reverse would join to an empty string.
    settingsPath = child (basePath, "Settings");
    presetsPath = child (basePath, "Presets");
    userPresetsPath = child (presetsPath, userFolderName);
    factoryPresetsPath = child (presetsPath, factoryFolderName);
    irPath = child (basePath, "Impulse Responses");
    userIrPath = child (irPath, userFolderName);
    importedIrPath = child (userIrPath, "Imported");
    factoryIrPath = child (irPath, factoryFolderName);
    lfoPath = child (basePath, "LFOs");
    userLfoPath = child (lfoPath, userFolderName);
    factoryLfoPath = child (lfoPath, factoryFolderName);
    nodePresetsPath = child (basePath, "Node Presets");
    shaderPresetsPath = child (basePath, "Shader Presets");
    visualSettingsPath = child (basePath, "visualSettings.txt");
}

std::string DataFolders::nodePresetFolder (const std::string& category, bool user) const
{
    return child (child (nodePresetsPath, category), user ? userFolderName : factoryFolderName);
}

std::vector<std::string> DataFolders::foldersMadeAtStart() const
{
    // Seven fixed folders plus two for each of the five categories make 7 + 5 * 2 = 17.
    std::vector<std::string> folders { userPresetsPath, factoryPresetsPath, userIrPath, importedIrPath, factoryIrPath, userLfoPath, factoryLfoPath };
    for (const auto* category : nodePresetCategories)
    {
        folders.push_back (nodePresetFolder (category, true));
        folders.push_back (nodePresetFolder (category, false));
    }
    return folders;
}

bool DataFolders::createFoldersMadeAtStart() const
{
    for (const auto& path : foldersMadeAtStart())
    {
        const juce::File folder (juce::String { path });
        // A folder that already exists is left as it is; an ordinary file of that name makes the
        // creation fail.
        if (! folder.isDirectory() && folder.createDirectory().failed())
            return false;
    }
    return true;
}
