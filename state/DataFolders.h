#pragma once

#include <array>
#include <string>
#include <vector>

// The folder tree of the user data folder, as absolute paths ("/" separators on Linux and macOS).
struct DataFolders
{
    /** The tree below basePath (see PluginUtils::getBasePath). */
    explicit DataFolders (std::string basePath);

    std::string basePath;
    std::string settingsPath;
    std::string presetsPath, userPresetsPath, factoryPresetsPath;
    std::string irPath, userIrPath, importedIrPath, factoryIrPath;
    std::string lfoPath, userLfoPath, factoryLfoPath;
    std::string nodePresetsPath;
    std::string shaderPresetsPath;
    std::string visualSettingsPath;

    /** Node-preset categories that get a "User" and a "Corvane" folder at start. */
    static constexpr std::array<const char*, 5> nodePresetCategories { "Filter", "Grains", "Time", "Volt", "Drisk" };

    /** "Node Presets"/category/"User" (or "Corvane"). */
    std::string nodePresetFolder (const std::string& category, bool user) const;

    /** The seventeen folders made at start, in the order they are made. */
    std::vector<std::string> foldersMadeAtStart() const;

    /** Makes each missing folder of foldersMadeAtStart(), parents included; stops at the first
        that cannot be made. True when every one exists afterwards. */
    bool createFoldersMadeAtStart() const;

    static constexpr const char* userFolderName = "User";
    static constexpr const char* factoryFolderName = "Corvane";
};
