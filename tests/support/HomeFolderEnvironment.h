#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vorn::test
{
// Gives the whole test run a home folder of its own (HOME and the XDG data and config folders),
// so neither the settings store nor the data folder of the real user is touched; removed at the end.
class HomeFolderEnvironment : public ::testing::Environment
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
    }

    ~HomeFolderEnvironment() override
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    std::filesystem::path home;
};
} // namespace vorn::test
