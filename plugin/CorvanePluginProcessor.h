#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/HostTransportInfo.h"
#include "nodes/ParameterReadout.h"
#include "plugin/MessageThreadCalls.h"
#include "plugin/NativeFunctions.h"
#include "plugin/OutputGuard.h"
#include "plugin/ScriptContext.h"
#include "plugin/ScriptPayload.h"
#include "state/StateObject.h"
#include "state/watcher/FileListener.h"
#include "state/watcher/FileWatcher.h"
#include "state/watcher/LibraryChangeFlags.h"
#include "state/watcher/OwnWrites.h"

class MIR;

namespace elem
{
template <typename FloatType>
class Runtime;
namespace js
{
class Value;
}
}

// The plug-in as the host sees it: buses, host parameters built from the bundle's manifest, the
// audio callback, host state save and restore, and the graph runtime it renders with.
class CorvanePluginProcessor : public juce::AudioProcessor,
                               public juce::AudioProcessorParameter::Listener,
                               public juce::Timer,
                               public juce::AsyncUpdater
{
public:
    CorvanePluginProcessor();
    ~CorvanePluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    // Audio thread.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // Audio thread.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    // Clears the processing state of every node; the graph stays.
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // The state document as compact JSON, with "parameterVersion" and "appVersion".
    void getStateInformation (juce::MemoryBlock& destData) override;
    // Resets to the manifest defaults and merges the blob over them.
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void timerCallback() override;

    // Any thread, the audio thread included: stores the new plain value in the readout. Off the
    // message thread it takes no lock and allocates nothing.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    // Message thread: merges changed parameter values into the state and announces them.
    void handleAsyncUpdate() override;
    // Any thread but the audio thread: what handleAsyncUpdate does, at once (the announcement goes
    // out on the message thread).
    void announceParameterChanges();

    //==============================================================================
    // Builds a fresh script context and graph runtime for lastSampleRate / lastBlockSize, runs
    // "dsp-entry.js" and sends the plug-in info and the state. Message thread only.
    void initialize();
    static void* initializeCallbackFunction (void* processor);

    // Host parameters from "manifest.json". Called once by the constructor.
    void loadParametersFromManifest();

    using StringFromValue = std::function<juce::String (float, int)>;
    using ValueFromString = std::function<float (const juce::String&)>;

    // Value-to-text and text-to-value functions of one host parameter.
    StringFromValue genStringFromValue (std::vector<StateObject> listTexts, std::string suffix,
                                        juce::NormalisableRange<float> range, std::string toggleId,
                                        juce::NormalisableRange<float> offRange, juce::NormalisableRange<float> onRange,
                                        std::vector<StateObject> offListTexts, std::vector<StateObject> onListTexts,
                                        std::string onSuffix);
    ValueFromString genValueFromString (std::vector<StateObject> listTexts, std::string suffix,
                                        juce::NormalisableRange<float> range, std::string toggleId,
                                        juce::NormalisableRange<float> offRange, juce::NormalisableRange<float> onRange,
                                        std::vector<StateObject> offListTexts, std::vector<StateObject> onListTexts,
                                        std::string onSuffix);

    // State document -> host parameters. Message thread.
    void updatePluginParametersFromState();
    // Sets a host parameter from its plain value and tells the host.
    void setParameter (const std::string& paramId, float value);
    void beginChangeGesture (const std::string& paramId);
    void endChangeGesture (const std::string& paramId);

    // Resets the state document to the manifest's defaults. Takes stateMutex.
    void loadStateFromManifest();
    // The same reset, then the merge of patch (its values move in), under one hold of stateMutex;
    // what the patch replaces whole is not set by the reset first (the state is the same).
    void loadStateFromManifestAndMerge (StateObject&& patch);
    // Merge-patches a JSON object text into the state and sends the whole state.
    void applyStateUpdate (const std::string& jsonText, bool unused = false);
    // Merge-patches a delta into the state and sends the delta to the page and the script.
    void applyStateUpdateDeltaOnly (const std::string& deltaJson);
    void applyStateUpdateDeltaOnly (StateObject& delta);
    // Replaces one top-level member of the state and sends it as a delta.
    void updateAndDispatchStateChange (const std::string& key, const StateObject& value);

    // Sends the whole state to the page and the script. From another thread, the state goes out
    // on the message thread as it is then; requests made meanwhile are served by that one send.
    void dispatchStateChange (bool withFadeIn);
    // Sends the whole state to the page only.
    void dispatchStateToWebview();
    void dispatchPluginInfo (bool alsoToScript);
    void dispatchSettings();
    void dispatchPresetLibrary();
    void dispatchIRLibrary();
    void dispatchLFOLibrary();
    void dispatchNodePresetLibrary();
    // All four libraries, when an editor is open.
    void dispatchFileStore();
    // Sends a one-element array holding item.
    void dispatchAsArrayElement (const std::string& functionName, const StateObject& item, bool alsoToScript);
    // The host tempo, to the page.
    void dispatchBPM();

    // At most every 14 days: asks the web service for the latest version.
    void checkVersion();
    // Tells the page of a version other than the running one.
    void dispatchVersion();

    // The settings file of the data folder.
    void loadSettings();
    void saveSettings();

    // Calls the named receive function in the page and, with toScript, in the DSP script.
    // Does nothing before the first initialisation has completed. The page and the script are
    // only ever called on the message thread: a call from another thread is handed over to it.
    virtual void dispatch (const std::string& functionName, const ScriptPayload& payload, bool toScript);
    // Calls the named receive function in the DSP script only. Message thread.
    virtual void dispatchToScript (const std::string& functionName, const ScriptPayload& payload);

    // A copy of the state document's current value, taken under stateMutex.
    StateObject copyStateDocument();

    //==============================================================================
    // Content libraries, message thread: each rescans its folder into fileStore and, with
    // dispatch, sends it to the page.
    void updatePresetLibrary (bool dispatch);
    void updateIRLibrary (bool dispatch);
    void updateLFOLibrary (bool dispatch);
    void updateNodePresetLibrary (bool dispatch);
    // The preset library brought up to date for one file just written or deleted, and sent;
    // a rescan where the library holds links or the file's folder is not in it.
    void updatePresetLibraryFor (const std::string& absolutePath);
    // Deletes one file of a "User" library folder, given by its stored path.
    bool removeFile (const std::string& path);

    // Impulse responses, message thread. Reads the IRs the state's convolution nodes name and
    // publishes each in the runtime's shared resources; without force, one already published is
    // not read again. Takes stateMutex only to read the names.
    void loadIRsFromState (bool force);
    // Message thread, after the script has applied its batches: frees the shared resources that
    // no node holds, except the IRs the state still names (a switched-off stage keeps its IR).
    void pruneResourcesNoGraphUses();
    static void ensureIRPathsAreNormalizedInObject (StateObject& object);
    // Adds the missing analysis members and then writes the IR file again; true unless that write failed.
    bool ensureIRMetadata (const std::string& path, StateObject& metadata, juce::AudioBuffer<float>& buffer, float sampleRate);
    bool existsInVFS (const std::string& path);
    // Publishes the IR under path unless it is published; with replace, new samples written to
    // that path take the place of the published ones.
    void updateVFSFromAudioBuffer (juce::AudioBuffer<float>& buffer, const std::string& path, double sampleRate, bool replace = false);
    void updateSharedResourceMap (const std::string& name, const float* data, size_t count);

    // Presets and node presets, message thread. savePreset writes the current state under the
    // request's "path" (inside the data folder) and only then names it as the active preset.
    bool savePreset (const std::string& metadataJson);
    // Resets to the manifest's defaults and puts the preset over them; the lock of the mix stays.
    bool loadPreset (const std::string& path);
    // Puts one module's values, under their key prefix, over the state.
    bool loadNodePreset (const std::string& path, const std::string& prefix, const std::string& furtherMembersJson);
    // New random values for the host parameters (not levels, routing or macros).
    void randomize();

    // Folder imports from the page, message thread; true when the import ran to its end.
    bool addIRFolder (const std::string& folder, const std::string& author, bool factory, bool embedAudio, bool useVisualSettings);
    bool addFactoryPresetFolder (const std::string& folder);
    bool addFactoryLFOFolder (const std::string& folder);
    // Into the factory folder of the given node-preset category (one folder name).
    bool addFactoryNodePresetFolder (const std::string& folder, const std::string& category);

    // The watcher's thread: raises the library-change flags a changed path concerns.
    void handleFileChange (const std::string& path);

    //==============================================================================
    std::string basePath;
    std::string settingsFileName;
    std::string settingsFilePath;

    std::string presetsPath, userPresetsPath, factoryPresetsPath;
    std::string irPath, userIRPath, importedIRPath, factoryIRPath;
    std::string lfoPath, userLFOPath, factoryLFOPath;
    std::string nodePresetsPath;
    std::string filterNodePresetsPath, userFilterNodePresetsPath, factoryFilterNodePresetsPath;
    std::string grainsNodePresetsPath, userGrainsNodePresetsPath, factoryGrainsNodePresetsPath;
    std::string timeNodePresetsPath, userTimeNodePresetsPath, factoryTimeNodePresetsPath;
    std::string voltNodePresetsPath, userVoltNodePresetsPath, factoryVoltNodePresetsPath;
    std::string driskNodePresetsPath, userDriskNodePresetsPath, factoryDriskNodePresetsPath;
    std::string shaderPresetsPath;
    std::string visualSettingsPath;

    StateObject stateDocument;
    StateObject settings;
    std::string latestVersion;
    StateObject manifest;

    juce::WeakReference<CorvanePluginProcessor>::Master masterReference;
    friend class juce::WeakReference<CorvanePluginProcessor>;

    std::unique_ptr<juce::ApplicationProperties> applicationProperties;
    StateObject fileStore;
    // The last preset scan met a symbolic link: a write may show at more than one place.
    bool presetLibraryHasLinks = true;

    std::atomic<bool> initialised { false };
    double lastSampleRate = 0.0;
    int32_t lastBlockSize = 0;
    double lastSentBPM = -1.0;
    std::atomic<double> currentBPM { 0.0 };
    std::unique_ptr<HostTransportInfo> transportInfo;
    std::unique_ptr<vorn::script::ScriptContext> jsContext;

    juce::AudioBuffer<float> inputScratchBuffer;
    juce::AudioBuffer<float> outputScratchBuffer;

    std::unique_ptr<elem::Runtime<float>> runtime;
    // The impulse-response analyser, rebuilt by every initialisation.
    std::unique_ptr<MIR> mir;
    // Block size the current runtime was built for; written with runtime, under runtimeMutex.
    int runtimeBlockSize = 0;
    // Silences or clips what the graph renders when it runs away; the timer logs it and resets.
    OutputGuard outputGuard;
    // The retired roots the timer last told the script of, and the sequence rendered then.
    std::vector<int32_t> retiredRootsTold;
    const void* sequenceWhenRetiredTold = nullptr;

    LibraryChangeFlags libraryChangeFlags;
    // Preset files written or removed here whose index update is done, and the watcher's reports
    // of preset changes for the timer to check against them (no rescan for our own writes).
    OwnWrites ownPresetWrites;
    // The data-folder watch, from construction to destruction (the watcher goes before its listener).
    std::unique_ptr<FileListener> fileListener;
    std::unique_ptr<vorn::watch::FileWatcher> fileWatcher;
    vorn::watch::WatchID watchID = vorn::watch::FileWatcher::errorWatcherUnavailable;

    std::vector<std::atomic<ParameterReadout>> parameterReadouts;
    // Raised by parameter changes off the message thread; the timer turns it into the update.
    std::atomic<bool> parameterUpdateWanted { false };
    std::unordered_map<std::string, int> parameterIndexById;
    std::vector<juce::NormalisableRange<float>> parameterRanges;

    mutable std::shared_mutex runtimeMutex;
    std::mutex stateMutex;
    std::mutex propertiesMutex;
    std::recursive_mutex webViewMutex;

    // Milliseconds since 1970; the version check's clock (tests replace it).
    std::function<juce::int64()> currentTimeMillis = [] { return juce::Time::currentTimeMillis(); };

    // Hands calls into the page and the script from other threads to the message thread.
    MessageThreadCalls messageThreadCalls;

private:
    // What the script's native functions reach of the processor.
    NativeFunctions::Host nativeHost { [this] { return getSampleRate(); }, runtimeMutex, [this] { return runtime.get(); } };

    // Evaluates one receive call in the DSP script; a failure is logged.
    void evaluateInScript (const std::string& functionName, const std::string& text);

    // The state document as a receive-call payload, encoded under stateMutex.
    ScriptPayload encodeStateDocument();
    // Sends one library member of fileStore to the page, when it is an object.
    void dispatchLibrary (const char* member, const char* functionName);
    void handleVersionAnswer (const std::string& body, bool ok);

    // Clears the changed flag of every parameter that the object sets.
    void dropPendingParameterChanges (const StateObject& values);

    // The reset of loadStateFromManifest with stateMutex held; next as for resetToManifestDefaults.
    void resetStateLocked (const std::string& activePreset, const StateObject& next);

    // What a reset to the manifest's defaults makes of an empty state: the kinds a loaded preset's
    // members must have. Made once per manifest document.
    const StateObject& manifestDefaults();
    struct ManifestDefaults
    {
        StateObject manifest;
        StateObject defaults;
    };
    std::optional<ManifestDefaults> cachedManifestDefaults;

    bool isToggleOn (const std::string& toggleId) const;
    juce::AudioParameterFloat* findParameter (const std::string& paramId) const;

    // Audio thread: renders one piece of at most the prepared block size.
    void renderChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, bool monoInput, bool monoOutput);
    void createDataFolders();
    juce::File dataFile (std::initializer_list<const char*> components) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePluginProcessor)
};
