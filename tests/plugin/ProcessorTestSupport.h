#pragma once

// Helpers for driving CorvanePluginProcessor directly: JUCE start-up, temporary data and
// resources folders with a manifest of the test's choosing, and a processor that records what it
// sends to the page and the script.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "graph/Json.h"
#include "graph/Runtime.h"
#include "graph/Value.h"
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginResources.h"
#include "state/PluginUtils.h"

namespace vorn::test
{
// JUCE's message manager on this (the test's main) thread, for the whole test run.
inline void initialiseJuceOnce()
{
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI(); // kept until exit
    (void) initialiser;
}

// One parameter entry of a test manifest.
inline std::string parameterJson (const std::string& id, double min, double max, double step, double skew, double def,
                                  const std::string& extra = {})
{
    return "{\"paramId\":\"" + id + "\",\"name\":\"" + id + "\",\"min\":" + juce::String (min).toStdString()
         + ",\"max\":" + juce::String (max).toStdString() + ",\"step\":" + juce::String (step).toStdString()
         + ",\"skew\":" + juce::String (skew).toStdString() + ",\"defaultValue\":" + juce::String (def).toStdString()
         + extra + "}";
}

// A manifest with the given "parameters" elements and the members a state reset reads.
inline std::string manifestJson (const std::vector<std::string>& parameters, const std::string& infos = "[]",
                                 const std::string& more = {})
{
    std::string list;
    for (const auto& p : parameters)
        list += (list.empty() ? "" : ",") + p;
    return "{\"parameterVersion\":3,\"parameters\":[" + list + "],\"parameterInfos\":" + infos
         + ",\"stateVariables\":[{\"paramId\":\"tab\",\"defaultValue\":\"main\"}],"
           "\"nodes\":[{\"type\":\"corvaVolt\"}],\"modulations\":[],\"macros\":[],"
           "\"lfos\":{\"lfo1\":{\"rate\":1}},\"additionalState\":{\"mixLock\":false}"
         + more + "}";
}

// Temporary data and resources folders, set as the processor's for the fixture's lifetime.
class TemporaryPluginFolders
{
public:
    TemporaryPluginFolders()
        : root (juce::File::createTempFile ("vorn-plugin-test"))
    {
        root.createDirectory();
        dataFolder = root.getChildFile ("data");
        resourcesFolder = root.getChildFile ("resources");
        resourcesFolder.createDirectory();
        setenv (PluginUtils::dataFolderOverrideVariable, dataFolder.getFullPathName().toRawUTF8(), 1);
        PluginResources::setResourcesFolderOverride (resourcesFolder);
    }

    ~TemporaryPluginFolders()
    {
        PluginResources::setResourcesFolderOverride ({});
        unsetenv (PluginUtils::dataFolderOverrideVariable);
        root.deleteRecursively();
    }

    void writeManifest (const std::string& text) const
    {
        auto file = manifestFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithText (juce::String::fromUTF8 (text.c_str()));
    }

    juce::File manifestFile() const { return resourcesFolder.getChildFile ("manifests/Drisk/manifest.json"); }

    juce::File root, dataFolder, resourcesFolder;
};

// A temporary user data folder for plug-ins loaded from the bundle (in this process or in a child
// process started meanwhile), so that no test touches the real one.
class ScopedDataFolder
{
public:
    ScopedDataFolder() : folder (juce::File::createTempFile ("vorn-bundle-data"))
    {
        setenv (PluginUtils::dataFolderOverrideVariable, folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedDataFolder()
    {
        unsetenv (PluginUtils::dataFolderOverrideVariable);
        folder.deleteRecursively();
    }

    juce::File folder;
};

// Records every dispatch instead of sending it.
class RecordingProcessor : public CorvanePluginProcessor
{
public:
    struct Call
    {
        std::string name, payload;
        bool toScript;
    };

    void dispatch (const std::string& name, const ScriptPayload& payload, bool toScript) override
    {
        calls.push_back ({ name, payload.literal(), toScript });
    }

    void dispatchToScript (const std::string& name, const ScriptPayload& payload) override
    {
        scriptOnlyCalls.push_back ({ name, payload.literal(), true });
    }

    std::vector<Call> calls;
    std::vector<Call> scriptOnlyCalls;
};

// Applies one instruction batch given as JSON text to the processor's runtime.
inline int applyBatch (CorvanePluginProcessor& processor, const std::string& json)
{
    auto batch = elem::js::parseJSON (json);
    std::shared_lock<std::shared_mutex> lock (processor.runtimeMutex);
    return processor.runtime->applyInstructions (batch.getArray());
}

// A host play head that reports what the test sets.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};
} // namespace vorn::test
