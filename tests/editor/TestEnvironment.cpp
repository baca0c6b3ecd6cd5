// Gives the whole test run a home folder of its own and points the version check at a port that
// refuses. Unless built for the live tests, the editors run without a display, so their web views
// have no native view.
#include "plugin/PluginInfo.h"
#include "support/HomeFolderEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class EditorTestEnvironment final : public vorn::test::HomeFolderEnvironment
{
public:
    EditorTestEnvironment()
    {
        CMAKE_API_URL = "http://127.0.0.1:1/api/v1";
#ifndef VORN_TEST_WITH_DISPLAY
        unsetenv ("DISPLAY");
        unsetenv ("WAYLAND_DISPLAY");
#endif
    }
};

[[maybe_unused]] const bool registered = []
{
    ::testing::AddGlobalTestEnvironment (new EditorTestEnvironment()); // gtest owns it
    return true;
}();
} // namespace
