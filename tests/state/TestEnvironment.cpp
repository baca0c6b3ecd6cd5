// Points the data folder at a temporary folder before any test runs.
#include "StateTestSupport.h"

#include "state/PluginUtils.h"

#include <gtest/gtest.h>

namespace
{
class DataFolderEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { setenv (PluginUtils::dataFolderOverrideVariable, (folder.path() / "VORN").c_str(), 1); }
    void TearDown() override { unsetenv (PluginUtils::dataFolderOverrideVariable); }

    vorn::test::TempFolder folder;
};

DataFolderEnvironment* environment = nullptr;

[[maybe_unused]] const bool registered = []
{
    environment = new DataFolderEnvironment(); // gtest owns it
    ::testing::AddGlobalTestEnvironment (environment);
    return true;
}();
} // namespace

const std::string& vorn::test::testDataFolder()
{
    static const std::string folder = (environment->folder.path() / "VORN").string();
    return folder;
}
