// The content installer's exit code: zero only when every folder was read and imported with the
// bundle's manifest loaded.
#include "ProcessorTestSupport.h"

#include "state/FileIO.h"

#ifndef VORN_TEST_INSTALL_CONTENT
 #error "VORN_TEST_INSTALL_CONTENT must name the built content installer"
#endif

using namespace vorn::test;

namespace
{
class InstallContent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
        content = folders.root.getChildFile ("content");
        const auto bank = content.getChildFile ("Presets/Bank");
        ASSERT_TRUE (bank.createDirectory());
        ASSERT_TRUE (FileIO::save (bank.getChildFile ("Warm.preset").getFullPathName().toStdString(), R"({"name":"warm"})", "{}"));
    }

    // Runs the installer on the content folder with the resources folder given; its exit code.
    int install (const juce::File& resources)
    {
        setenv ("VORN_RESOURCES_DIR", resources.getFullPathName().toRawUTF8(), 1);
        juce::ChildProcess process;
        const bool started = process.start (juce::StringArray { VORN_TEST_INSTALL_CONTENT, content.getFullPathName() },
                                            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        unsetenv ("VORN_RESOURCES_DIR");
        if (! started)
            return -1;
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        return (int) process.getExitCode();
    }

    TemporaryPluginFolders folders;
    juce::File content;
    juce::String output;
};
} // namespace

TEST_F (InstallContent, FailsWhenAFolderCannotBeReadOrTheManifestIsMissing)
{
    EXPECT_EQ (install (folders.resourcesFolder), 0) << output;
    EXPECT_TRUE (folders.dataFolder.getChildFile ("Presets/Corvane/Bank/Warm.preset").existsAsFile());

    EXPECT_NE (install (folders.root.getChildFile ("no resources")), 0) << output;
    EXPECT_TRUE (output.contains ("manifest")) << output;

    // a kind folder that is no folder cannot be listed
    ASSERT_TRUE (content.getChildFile ("LFOs").replaceWithText ("x"));
    EXPECT_NE (install (folders.resourcesFolder), 0) << output;
    EXPECT_TRUE (output.contains ("cannot read")) << output;
}
