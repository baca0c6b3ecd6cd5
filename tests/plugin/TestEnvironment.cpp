// Gives the whole test run a home folder of its own and points the version check at a port that
// refuses.
#include "plugin/PluginInfo.h"
#include "support/HomeFolderEnvironment.h"

#include <gtest/gtest.h>

namespace
{
class PluginTestEnvironment final : public vorn::test::HomeFolderEnvironment
{
public:
    PluginTestEnvironment() { CMAKE_API_URL = "http://127.0.0.1:1/api/v1"; }
};

[[maybe_unused]] const bool registered = []
{
    ::testing::AddGlobalTestEnvironment (new PluginTestEnvironment()); // gtest owns it
    return true;
}();
} // namespace
