#pragma once

// An open editor (without a native view) on a processor that records what it sends, with the
// data folder's libraries in place, and page calls whose outcome is one JSON value.
#include "EditorTestSupport.h"

#include "state/FileIO.h"

#include <string>
#include <vector>

namespace vorn::test
{
class PageMessages : public ::testing::Test
{
protected:
    PageMessages()
    {
        for (const char* library : { "Presets", "Impulse Responses", "LFOs", "Node Presets" })
            rig.processor->fileStore.insert_or_assign (library, StateObject());
        rig.processor->calls.clear();
    }

    // What the page gets: the result, or {"rejected": error text}.
    nlohmann::json outcome (const std::string& argsJson)
    {
        try
        {
            return callPage (editor, argsJson);
        }
        catch (const std::exception& e)
        {
            return { { "rejected", e.what() } };
        }
    }

    static nlohmann::json rejected (const char* text) { return { { "rejected", text } }; }

    std::vector<std::string> sentNames()
    {
        std::vector<std::string> names;
        for (const auto& call : rig.processor->calls)
            names.push_back (call.name);
        rig.processor->calls.clear();
        return names;
    }

    // The JSON of the last payload sent to that function; null when none was.
    nlohmann::json lastSent (const std::string& name) const
    {
        for (auto call = rig.processor->calls.rbegin(); call != rig.processor->calls.rend(); ++call)
            if (call->name == name)
                return nlohmann::json::parse (nlohmann::json::parse (call->payload).get<std::string>());
        return nullptr;
    }

    juce::File data (const std::string& stored) const { return rig.folders.dataFolder.getChildFile (stored); }
    std::string dataPath (const std::string& stored) const { return data (stored).getFullPathName().toStdString(); }

    nlohmann::json metadataOf (const std::string& stored) const
    {
        std::string text;
        if (! FileIO::loadMetadata (dataPath (stored), text))
            return nullptr;
        return nlohmann::json::parse (text, nullptr, false);
    }

    nlohmann::json stateMember (const std::string& key)
    {
        const auto state = nlohmann::json::parse (StateObject::serialize (rig.processor->copyStateDocument()));
        return state.contains (key) ? state[key] : nlohmann::json();
    }

    EditorRig<RecordingProcessor> rig;
    WebViewEditor& editor = rig.openEditor();
};
} // namespace vorn::test
