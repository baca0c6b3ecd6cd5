#pragma once

#include <string>

// Build constants of the plug-in.
extern const std::string CMAKE_PLUGIN_NAME; // short name: the manifest folder, data files, "pluginName"
extern const std::string CMAKE_CUR_VERSION; // product version
extern std::string CMAKE_API_URL;           // base address of the maker's web service (ends in "/api/v1"); tests point it elsewhere

// The name the host shows.
extern const char* const pluginDisplayName;
