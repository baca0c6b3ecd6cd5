// The 33 ms message-thread timer: library changes, tempo, node events.
#include "plugin/CorvanePluginProcessor.h"

#include "graph/Runtime.h"

void CorvanePluginProcessor::timerCallback()
{
    // Parameter changes made off the message thread (host automation) since the last tick.
    if (parameterUpdateWanted.exchange (false))
        triggerAsyncUpdate();

    if (! initialised.load())
        return;

    // Changes the folder watcher raised; several between two ticks cost one rescan.
    if (libraryChangeFlags.presetsChanged.exchange (false))
        updatePresetLibrary (true);
    if (libraryChangeFlags.nodePresetsChanged.exchange (false))
        updateNodePresetLibrary (true);
    if (libraryChangeFlags.lfosChanged.exchange (false))
        updateLFOLibrary (true);
    if (libraryChangeFlags.irsChanged.exchange (false))
        updateIRLibrary (true);
    if (libraryChangeFlags.settingsChanged.exchange (false))
    {
        loadSettings();
        dispatchSettings();
    }

    const double bpm = currentBPM.load();
    if (bpm != lastSentBPM) // a NaN on either side counts as a change
    {
        lastSentBPM = bpm;
        dispatchBPM();
    }

    elem::js::Array batch;
    auto collectNodeEvent = [&batch] (std::string const& type, elem::js::Value const& payload) {
        batch.push_back (elem::js::Value (elem::js::Array { elem::js::Value (type), payload }));
    };
    elem::NodeEventCallback callback (collectNodeEvent);
    {
        std::shared_lock<std::shared_mutex> lock (runtimeMutex);
        if (runtime != nullptr)
        {
            if (const auto* sequence = runtime->getCurrentSequence())
            {
                for (const auto& rootSequence : sequence->roots)
                {
                    const auto& props = rootSequence.root->getProperties();
                    const auto active = props.find ("active");
                    if (active == props.end() || ! active->second.isBool() || ! active->second.getBool())
                        continue;
                    for (const auto& node : rootSequence.nodes)
                        node->processEvents (callback);
                }
            }
        }
    }

    // The script hears the batch too: its ticks let it collect graphs whose fade-out has ended
    // without waiting for the next state change.
    if (! batch.empty())
        dispatch ("__receiveEventBatch__", ScriptPayload::fromGraphValue (elem::js::Value (batch)), true);
}

void CorvanePluginProcessor::dispatchBPM()
{
    dispatch ("__receiveBPM__", ScriptPayload::fromState (StateObject (currentBPM.load())), false);
}
