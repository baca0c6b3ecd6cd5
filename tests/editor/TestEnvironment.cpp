// Gives the whole test run a home folder of its own, so neither the settings store nor the data
// folder of the real user is touched, and points the version check at a port that refuses. Unless
// built for the live tests, the editors run without a display, so their web views have no native view.
#include "plugin/PluginInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
class HomeFolderEnvironment final : public ::testing::Environment
{
public:
    HomeFolderEnvironment()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-plugin-home-XXXXXX").string();
        if (char* made = mkdtemp (pattern.data()))
            home = made;
        setenv ("HOME", home.c_str(), 1);
        setenv ("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        CMAKE_API_URL = "http://127.0.0.1:1/api/v1";
#ifndef VORN_TEST_WITH_DISPLAY
        unsetenv ("DISPLAY");
        unsetenv ("WAYLAND_DISPLAY");
#endif
    }

    ~HomeFolderEnvironment() override
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    std::filesystem::path home;
};

[[maybe_unused]] const bool registered = []
{
    ::testing::AddGlobalTestEnvironment (new HomeFolderEnvironment()); // gtest owns it
    return true;
}();
} // namespace
