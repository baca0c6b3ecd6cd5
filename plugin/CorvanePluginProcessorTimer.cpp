// The 33 ms message-thread timer: library changes, tempo, node events.
#include "plugin/CorvanePluginProcessor.h"

#include "editor/WebViewEditor.h"
#include "graph/Runtime.h"
#include "state/LogLine.h"

void CorvanePluginProcessor::timerCallback()
{
    // Parameter changes made off the message thread (host automation) since the last tick.
    if (parameterUpdateWanted.exchange (false))
        triggerAsyncUpdate();

    if (! initialised.load())
        return;

    // A runaway graph: its blocks left as silence or clipped; a graph that made a non-finite
    // sample is reset here, off the audio thread. One line per run of such blocks.
    const auto guarded = outputGuard.take();
    if (guarded.silencedBlocks > 0)
    {
        reset();
        if (guarded.silencingBegan)
            vorn::logLine ("The audio graph produced samples that are not finite numbers: those blocks went out as silence "
                           "and the graph was reset");
    }
    if (guarded.clippingBegan)
        vorn::logLine ("The audio graph produced samples above +36 dBFS: they were clipped there");

    // Changes the folder watcher raised; several between two ticks cost one rescan, and none when
    // they are only our own preset writes, whose index update is done.
    if (libraryChangeFlags.presetsChanged.exchange (false) && ! ownPresetWrites.onlyOwnChanges())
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
    std::vector<int32_t> retiredRoots;
    const void* sequenceNow = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock (runtimeMutex);
        if (runtime != nullptr)
        {
            retiredRoots = runtime->getRetiredRoots();
            sequenceNow = runtime->getCurrentSequence();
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

    // the page only draws the events (meters, spectrum): none while it is off the screen
    const auto* editor = dynamic_cast<WebViewEditor*> (getActiveEditor());
    if (! batch.empty() && (editor == nullptr || editor->isPageOnScreen()))
        dispatch ("__receiveEventBatch__", ScriptPayload::fromGraphValue (elem::js::Value (batch)), false);

    // The script hears when switched-off roots have faded out, so that it can commit without them
    // and collect their nodes; once more when the audio thread has taken a newer sequence while
    // they still wait (a collection only succeeds after that).
    if (! retiredRoots.empty() && (retiredRoots != retiredRootsTold || sequenceNow != sequenceWhenRetiredTold))
    {
        elem::js::Array ids;
        for (const auto id : retiredRoots)
            ids.push_back (elem::js::Value ((double) id));
        dispatchToScript ("__receiveRetiredRoots__", ScriptPayload::fromGraphValue (elem::js::Value (ids)));
    }
    retiredRootsTold = std::move (retiredRoots);
    sequenceWhenRetiredTold = sequenceNow;
}

void CorvanePluginProcessor::dispatchBPM()
{
    dispatch ("__receiveBPM__", ScriptPayload::fromState (StateObject (currentBPM.load())), false);
}
