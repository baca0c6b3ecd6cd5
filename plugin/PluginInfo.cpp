#include "plugin/PluginInfo.h"

#ifndef VORN_PLUGIN_SHORT_NAME
 #define VORN_PLUGIN_SHORT_NAME "Drisk"
#endif
#ifndef VORN_PLUGIN_VERSION
 #define VORN_PLUGIN_VERSION "2.0.24"
#endif
// Set at configure time (VORN_API_URL); the default names no real host.
#ifndef VORN_API_URL
 #define VORN_API_URL "https://updates.invalid/api/v1"
#endif

const std::string CMAKE_PLUGIN_NAME = VORN_PLUGIN_SHORT_NAME;
const std::string CMAKE_CUR_VERSION = VORN_PLUGIN_VERSION;
std::string CMAKE_API_URL = VORN_API_URL;

const char* const pluginDisplayName = "VORN Drisk";
