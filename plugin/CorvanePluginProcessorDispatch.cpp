// Calls into the page and the DSP script, and the state operations that announce themselves.
#include "plugin/CorvanePluginProcessor.h"

#include "editor/WebViewEditor.h"
#include "plugin/PluginInfo.h"
#include "state/LogLine.h"

namespace
{
// What a whole-state send waiting for the message thread is known by, with and without fade-in.
constexpr char wholeStateSends[2] = {};
} // namespace

void CorvanePluginProcessor::dispatch (const std::string& functionName, const ScriptPayload& payload, bool toScript)
{
    if (! initialised.load() || ! isReceiveFunctionName (functionName))
        return;

    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        messageThreadCalls.call ([this, functionName, payload, toScript] { dispatch (functionName, payload, toScript); });
        return;
    }

    const auto text = buildReceiveCall (functionName, payload);

    // The active editor is set and cleared on the message thread, where this runs.
    if (auto* editor = dynamic_cast<WebViewEditor*> (getActiveEditor()))
    {
        std::lock_guard<std::recursive_mutex> lock (webViewMutex);
        editor->evaluateJavascript (text);
    }

    if (toScript)
        evaluateInScript (functionName, text);
}

void CorvanePluginProcessor::dispatchToScript (const std::string& functionName, const ScriptPayload& payload)
{
    if (initialised.load() && isReceiveFunctionName (functionName) && juce::MessageManager::existsAndIsCurrentThread())
        evaluateInScript (functionName, buildReceiveCall (functionName, payload));
}

void CorvanePluginProcessor::evaluateInScript (const std::string& functionName, const std::string& text)
{
    if (jsContext == nullptr)
        return;

    try
    {
        jsContext->evaluate (text);
        jsContext->pumpMessageLoop();
        // The batches of this call are applied: what the old graph alone used can go.
        pruneResourcesNoGraphUses();
    }
    catch (const std::exception& e)
    {
        // The script may have missed a state: say so (a failing receive function itself only
        // rejects the wrapper's promise and is not seen here).
        vorn::logLine ("Script call " + functionName + " failed: " + e.what());
    }
}

void CorvanePluginProcessor::dispatchAsArrayElement (const std::string& functionName, const StateObject& item, bool alsoToScript)
{
    dispatch (functionName, ScriptPayload::fromState (StateObject (std::vector<StateObject> { item })), alsoToScript);
}

void CorvanePluginProcessor::dispatchLibrary (const char* member, const char* functionName)
{
    if (! fileStore.contains (member))
        return;
    const auto library = fileStore.at (member);
    if (library.isObject())
        dispatch (functionName, ScriptPayload::fromState (library), false);
}

void CorvanePluginProcessor::dispatchPresetLibrary() { dispatchLibrary ("Presets", "__receivePresetLibrary__"); }
void CorvanePluginProcessor::dispatchIRLibrary() { dispatchLibrary ("Impulse Responses", "__receiveIRLibrary__"); }
void CorvanePluginProcessor::dispatchLFOLibrary() { dispatchLibrary ("LFOs", "__receiveLFOLibrary__"); }
void CorvanePluginProcessor::dispatchNodePresetLibrary() { dispatchLibrary ("Node Presets", "__receiveNodePresetLibrary__"); }

void CorvanePluginProcessor::dispatchFileStore()
{
    if (getActiveEditor() == nullptr)
        return;
    dispatchPresetLibrary();
    dispatchIRLibrary();
    dispatchLFOLibrary();
    dispatchNodePresetLibrary();
}

void CorvanePluginProcessor::dispatchPluginInfo (bool alsoToScript)
{
    StateObject info;
    info.insert_or_assign ("pluginName", StateObject (CMAKE_PLUGIN_NAME));
    info.insert_or_assign ("manifest", manifest.copy());
    dispatch ("__receivePluginInfo__", ScriptPayload::fromState (info), alsoToScript);
}

ScriptPayload CorvanePluginProcessor::encodeStateDocument()
{
    std::lock_guard<std::mutex> lock (stateMutex);
    return ScriptPayload::fromState (stateDocument);
}

void CorvanePluginProcessor::dispatchStateChange (bool withFadeIn)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        messageThreadCalls.callOnce (&wholeStateSends[withFadeIn ? 1 : 0], [this, withFadeIn] { dispatchStateChange (withFadeIn); });
        return;
    }

    loadIRsFromState (false);
    dispatch (withFadeIn ? "__receiveStateChange__" : "__receiveStateChangeWithoutFadeIn__", encodeStateDocument(), true);
}

void CorvanePluginProcessor::dispatchStateToWebview()
{
    dispatch ("__receiveStateChange__", encodeStateDocument(), false);
}

void CorvanePluginProcessor::dispatchSettings()
{
    dispatch ("__receiveSettings__", ScriptPayload::fromState (settings), false);
}

void CorvanePluginProcessor::applyStateUpdate (const std::string& jsonText, bool)
{
    const auto update = StateObject::parseJSON (jsonText);
    if (! update.isObject())
        return;

    {
        std::lock_guard<std::mutex> lock (stateMutex);
        stateDocument.applyMergePatch (update);
        // Host-parameter changes the asynchronous update has not taken yet are older than the
        // values this state sets, which the parameters follow next: taken later they would
        // overwrite them.
        dropPendingParameterChanges (update);
    }

    dispatchStateChange (false);
}

void CorvanePluginProcessor::applyStateUpdateDeltaOnly (const std::string& deltaJson)
{
    auto delta = StateObject::parseJSON (deltaJson);
    if (delta.isObject())
        applyStateUpdateDeltaOnly (delta);
}

void CorvanePluginProcessor::applyStateUpdateDeltaOnly (StateObject& delta)
{
    ensureIRPathsAreNormalizedInObject (delta);
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        stateDocument.applyMergePatch (delta);
    }
    loadIRsFromState (false);
    dispatch ("__receiveStateDelta__", ScriptPayload::fromState (delta), true);
}

void CorvanePluginProcessor::updateAndDispatchStateChange (const std::string& key, const StateObject& value)
{
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        stateDocument.insert_or_assign (key, value.copy());
    }
    loadIRsFromState (false);

    StateObject delta;
    delta.insert_or_assign (key, value.copy());
    dispatch ("__receiveStateDelta__", ScriptPayload::fromState (delta), true);
}
