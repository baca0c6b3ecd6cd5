/*
 * Sets the plug-in up and runs its audio callbacks. The constructor derives the data paths, loads
 * parameters, settings and state, and starts the folder watch and the timer; prepareToPlay sizes
 * the scratch buffers and has the message thread build the graph runtime. processBlock fills in
 * the host transport, cuts the host block into pieces the buffers can hold, renders each through
 * renderChunk and guards the result. The audio callbacks hold runtimeMutex shared, while resizing
 * and resetting take it exclusively, so neither happens in the middle of a block.
 */
#include "plugin/CorvanePluginProcessor.h"

#include <algorithm>
#include <cstdlib>

#include "convolution/MIR.h"
#include "editor/WebViewEditor.h"
#include "graph/Runtime.h"
#include "plugin/HTTPRequest.h"
#include "plugin/PluginInfo.h"
#include "plugin/PluginResources.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"
#include "state/SettingsFile.h"
#include "state/StateDocument.h"

namespace
{
// About 30 timer calls a second (1000 / 33).
constexpr int timerIntervalMs = 33;
constexpr int runtimeInputChannels = 4;
constexpr int runtimeOutputChannels = 2;

// Version requests in flight are stopped when the last processor goes, before the module can.
std::atomic<int> liveProcessors { 0 };

// A data folder named by the environment (tests, portable installs) keeps the settings store too.
juce::PropertiesFile::Options settingsStoreOptions (const std::string& basePath)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "VORN";
    options.filenameSuffix = "settings";
   #if JUCE_LINUX || JUCE_BSD
    // JUCE puts the folder straight into the home folder on Linux; keep it with the other configuration.
    options.folderName = ".config/VORN";
   #else
    options.folderName = "VORN";
   #endif
    // An empty variable counts as unset. getChildFile returns an absolute path unchanged, so a
    // full path here takes the place of JUCE's usual settings location.
    if (const char* dataFolder = std::getenv (PluginUtils::dataFolderOverrideVariable); dataFolder != nullptr && *dataFolder != 0)
        options.folderName = juce::File (juce::String::fromUTF8 (basePath.c_str())).getChildFile ("Settings").getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Changes are written after three seconds without a further one; closeFiles in the destructor
    // writes what is still waiting.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}
} // namespace

//==============================================================================
CorvanePluginProcessor::CorvanePluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      basePath (PluginUtils::getBasePath()),
      settingsFileName (CMAKE_PLUGIN_NAME + "_settings.txt"),
      settingsFilePath (dataFile ({ "Settings", settingsFileName.c_str() }).getFullPathName().toStdString()),
      presetsPath (dataFile ({ "Presets" }).getFullPathName().toStdString()),
      userPresetsPath (dataFile ({ "Presets", "User" }).getFullPathName().toStdString()),
      factoryPresetsPath (dataFile ({ "Presets", "Corvane" }).getFullPathName().toStdString()),
      irPath (dataFile ({ "Impulse Responses" }).getFullPathName().toStdString()),
      userIRPath (dataFile ({ "Impulse Responses", "User" }).getFullPathName().toStdString()),
      importedIRPath (dataFile ({ "Impulse Responses", "User", "Imported" }).getFullPathName().toStdString()),
      factoryIRPath (dataFile ({ "Impulse Responses", "Corvane" }).getFullPathName().toStdString()),
      lfoPath (dataFile ({ "LFOs" }).getFullPathName().toStdString()),
      userLFOPath (dataFile ({ "LFOs", "User" }).getFullPathName().toStdString()),
      factoryLFOPath (dataFile ({ "LFOs", "Corvane" }).getFullPathName().toStdString()),
      nodePresetsPath (dataFile ({ "Node Presets" }).getFullPathName().toStdString()),
      filterNodePresetsPath (dataFile ({ "Node Presets", "Filter" }).getFullPathName().toStdString()),
      userFilterNodePresetsPath (dataFile ({ "Node Presets", "Filter", "User" }).getFullPathName().toStdString()),
      factoryFilterNodePresetsPath (dataFile ({ "Node Presets", "Filter", "Corvane" }).getFullPathName().toStdString()),
      grainsNodePresetsPath (dataFile ({ "Node Presets", "Grains" }).getFullPathName().toStdString()),
      userGrainsNodePresetsPath (dataFile ({ "Node Presets", "Grains", "User" }).getFullPathName().toStdString()),
      factoryGrainsNodePresetsPath (dataFile ({ "Node Presets", "Grains", "Corvane" }).getFullPathName().toStdString()),
      timeNodePresetsPath (dataFile ({ "Node Presets", "Time" }).getFullPathName().toStdString()),
      userTimeNodePresetsPath (dataFile ({ "Node Presets", "Time", "User" }).getFullPathName().toStdString()),
      factoryTimeNodePresetsPath (dataFile ({ "Node Presets", "Time", "Corvane" }).getFullPathName().toStdString()),
      voltNodePresetsPath (dataFile ({ "Node Presets", "Volt" }).getFullPathName().toStdString()),
      userVoltNodePresetsPath (dataFile ({ "Node Presets", "Volt", "User" }).getFullPathName().toStdString()),
      factoryVoltNodePresetsPath (dataFile ({ "Node Presets", "Volt", "Corvane" }).getFullPathName().toStdString()),
      driskNodePresetsPath (dataFile ({ "Node Presets", "Drisk" }).getFullPathName().toStdString()),
      userDriskNodePresetsPath (dataFile ({ "Node Presets", "Drisk", "User" }).getFullPathName().toStdString()),
      factoryDriskNodePresetsPath (dataFile ({ "Node Presets", "Drisk", "Corvane" }).getFullPathName().toStdString()),
      shaderPresetsPath (dataFile ({ "Shader Presets" }).getFullPathName().toStdString()),
      visualSettingsPath (dataFile ({ "visualSettings.txt" }).getFullPathName().toStdString()),
      latestVersion (CMAKE_CUR_VERSION)
{
    ++liveProcessors;
    applicationProperties = std::make_unique<juce::ApplicationProperties>();
    applicationProperties->setStorageParameters (settingsStoreOptions (basePath));
    // In a named data folder the all-users store is the same file, read once: not a fallback.
    if (const char* dataFolder = std::getenv (PluginUtils::dataFolderOverrideVariable); dataFolder != nullptr && *dataFolder != 0)
        if (auto* userSettings = applicationProperties->getUserSettings())
            userSettings->setFallbackPropertySet (nullptr);

    loadParametersFromManifest();
    loadSettings();
    // Allocated once here, so that processBlock can fill it in without allocating on the audio
    // thread.
    transportInfo = std::make_unique<HostTransportInfo>();
    createDataFolders();
    FileIO::removeInterruptedSaves (basePath);

    // The watch starts after the folders exist and interrupted saves are gone. The listener
    // captures this and is called on the watcher's thread, so the destructor has to remove the
    // watch before the members go.
    fileWatcher = std::make_unique<vorn::watch::FileWatcher>();
    fileListener = std::make_unique<FileListener> ([this] (const std::string& path) { handleFileChange (path); });
    watchID = fileWatcher->addWatch (basePath, fileListener.get(), true);
    fileWatcher->watch();

    loadStateFromManifest();

    // A default preset counts only when the setting is a non-empty string; otherwise the
    // manifest's defaults loaded above stay in place.
    if (settings.isObject() && settings.contains ("defaultPresetPath"))
        if (const auto preset = settings.at ("defaultPresetPath"); preset.isString() && ! preset.getString().empty())
            loadPreset (preset.getString());

    // These scans only fill fileStore; nothing is sent to the page yet.
    updatePresetLibrary (false);
    updateIRLibrary (false);
    updateLFOLibrary (false);
    updateNodePresetLibrary (false);

    // Parameter changes reach the state from construction on, also before any preparation.
    startTimer (timerIntervalMs);
}

CorvanePluginProcessor::~CorvanePluginProcessor()
{
    // A plug-in client may delete the processor off its message thread: stop the callbacks first.
    stopTimer();
    cancelPendingUpdate();
    messageThreadCalls.dropWaitingCalls();
    // Weak references to the processor read as null from here on, before any member is destroyed.
    masterReference.clear();

    // The parameters belong to the base class and outlive this part of the object, so a late
    // change would otherwise call a listener that is already gone.
    for (auto* parameter : getParameters())
        parameter->removeListener (this);

    // No watcher callback after this; the watcher's thread ends with the watcher.
    if (fileWatcher != nullptr)
        fileWatcher->removeWatch (watchID);

    {
        // Closing the files saves settings still waiting for their delayed write.
        std::lock_guard<std::mutex> lock (propertiesMutex);
        if (applicationProperties != nullptr)
            applicationProperties->closeFiles();
    }

    // The decrement and the test are one atomic step, so when several processors go at once
    // exactly one of them sees zero.
    if (--liveProcessors == 0)
        HTTPRequest::cancelAll();
}

// Appends the components one by one to basePath: "Presets", "User" gives the folder User inside
// Presets. The constructor's initialiser list calls it, so basePath must stay declared ahead of
// the path members; otherwise they would be built from a string not yet constructed.
juce::File CorvanePluginProcessor::dataFile (std::initializer_list<const char*> components) const
{
    juce::File file (juce::String::fromUTF8 (basePath.c_str()));
    for (auto* component : components)
        file = file.getChildFile (juce::String::fromUTF8 (component));
    return file;
}

void CorvanePluginProcessor::createDataFolders()
{
    // Parent folders such as "Node Presets" need no entry, because createDirectory makes missing
    // parents too.
    const std::string folders[] = {
        userIRPath, factoryIRPath, userLFOPath, factoryLFOPath, userPresetsPath, factoryPresetsPath,
        userGrainsNodePresetsPath, factoryGrainsNodePresetsPath, userFilterNodePresetsPath, factoryFilterNodePresetsPath,
        userTimeNodePresetsPath, factoryTimeNodePresetsPath, userVoltNodePresetsPath, factoryVoltNodePresetsPath,
        userDriskNodePresetsPath, factoryDriskNodePresetsPath, importedIRPath,
    };

    for (const auto& path : folders)
    {
        juce::File folder (juce::String::fromUTF8 (path.c_str()));
        if (folder.isDirectory())
            continue;
        // The first folder that can't be made ends the loop, and the remaining ones are not tried.
        if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
            break;
    }
}

//==============================================================================
const juce::String CorvanePluginProcessor::getName() const
{
    return pluginDisplayName;
}

// Hosts may call this repeatedly. The timer is restarted each time, but buffers and runtime are
// rebuilt only when the rate or block size changed or no initialisation has completed.
void CorvanePluginProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    startTimer (timerIntervalMs);

    if (sampleRate == lastSampleRate && maximumExpectedSamplesPerBlock == lastBlockSize && initialised.load())
        return;

    // Stored before initialize runs, because it builds the runtime from these two values.
    lastSampleRate = sampleRate;
    lastBlockSize = maximumExpectedSamplesPerBlock;

    {
        // Sized under the lock: a host may still be running blocks of the previous preparation.
        std::unique_lock<std::shared_mutex> lock (runtimeMutex);
        // A negative size becomes 0; processBlock then finds no usable piece length and outputs
        // silence.
        const int size = std::max (0, maximumExpectedSamplesPerBlock);
        if (inputScratchBuffer.getNumChannels() != runtimeInputChannels || inputScratchBuffer.getNumSamples() != size)
            inputScratchBuffer.setSize (runtimeInputChannels, size);
        if (outputScratchBuffer.getNumChannels() != runtimeOutputChannels || outputScratchBuffer.getNumSamples() != size)
            outputScratchBuffer.setSize (runtimeOutputChannels, size);
    }

    // Blocks until initialize has run on the message thread. The lock scope above must be closed
    // by then: the runtime is replaced under the same mutex, which is not recursive, so holding it
    // here would deadlock. Without a message manager nothing is built, and processBlock stays
    // silent until an initialisation completes.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        messageManager->callFunctionOnMessageThread (&CorvanePluginProcessor::initializeCallbackFunction, this);
}

// Has the plain function signature JUCE asks for, with the processor passed as the untyped
// argument; the returned pointer carries nothing.
void* CorvanePluginProcessor::initializeCallbackFunction (void* processor)
{
    static_cast<CorvanePluginProcessor*> (processor)->initialize();
    return nullptr;
}

// Deliberately keeps the runtime and buffers, so a later prepareToPlay with the same rate and
// block size can return early.
void CorvanePluginProcessor::releaseResources()
{
}

void CorvanePluginProcessor::reset()
{
    // Waits for a running block to end and holds off the next one while the nodes are cleared.
    std::unique_lock<std::shared_mutex> lock (runtimeMutex);
    if (runtime != nullptr)
        runtime->resetAllNodes();
}

juce::AudioProcessorEditor* CorvanePluginProcessor::createEditor()
{
    return new WebViewEditor (*this); // the host owns it
}

bool CorvanePluginProcessor::hasEditor() const
{
    return true;
}

bool CorvanePluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    // Stereo in with mono out is refused, as is a disabled input, so a mono output goes with a
    // mono input.
    return (mainOut == stereo && mainIn == stereo)
        || (mainOut == mono && mainIn == mono)
        || (mainOut == stereo && mainIn == mono);
}

//==============================================================================
void CorvanePluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Held for the whole block, so the runtime and the scratch buffers can't be replaced while
    // they are in use.
    std::shared_lock<std::shared_mutex> lock (runtimeMutex);
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    // Silence until an initialisation has completed, rather than passing the input through.
    if (! initialised.load() || runtime == nullptr)
    {
        buffer.clear();
        return;
    }

    const bool monoInput = getMainBusNumInputChannels() == 1;
    const bool monoOutput = getTotalNumOutputChannels() == 1;

    auto& transport = *transportInfo;
    // Every field gets a default first, so a value the host leaves out this time does not linger
    // from the previous block.
    transport.midi = &midi;
    transport.bpm = 120.0;
    transport.timeSigNumerator = 4;
    transport.timeSigDenominator = 4;
    transport.isPlaying = false;
    transport.ppqPosition = 0.0;
    transport.timeInSamples = 0;

    if (auto* playHead = getPlayHead())
    {
        if (auto position = playHead->getPosition())
        {
            if (auto bpm = position->getBpm())
            {
                transport.bpm = *bpm;
                // Stored only when the host reports a tempo; the fallback of 120 does not reach
                // currentBPM.
                currentBPM.store (*bpm);
            }
            if (auto signature = position->getTimeSignature())
            {
                transport.timeSigNumerator = signature->numerator;
                transport.timeSigDenominator = signature->denominator;
            }
            transport.isPlaying = position->getIsPlaying();
            if (auto ppq = position->getPpqPosition())
                transport.ppqPosition = *ppq;
            if (auto samples = position->getTimeInSamples())
                transport.timeInSamples = *samples;
        }
    }

    // The scratch buffers and the runtime's buffers hold one prepared block; longer host blocks go
    // through in pieces, each with the transport moved on to where that piece starts.
    const int chunkLimit = std::min ({ runtimeBlockSize, inputScratchBuffer.getNumSamples(), outputScratchBuffer.getNumSamples() });

    // An empty block still calls the runtime once, with the transport filled in; the loop below
    // would not run at all for it.
    if (numSamples == 0)
    {
        renderChunk (buffer, 0, 0, monoInput, monoOutput);
        return;
    }
    // A step of zero would keep the loop below from ever advancing.
    if (chunkLimit <= 0)
    {
        buffer.clear();
        return;
    }

    // Kept apart because the loop overwrites the transport. Each piece is computed from these
    // starting values, so rounding errors don't add up from piece to piece.
    const double startPpq = transport.ppqPosition;
    const int64_t startTime = transport.timeInSamples;
    const double sampleRate = runtime->getSampleRate();

    for (int start = 0; start < numSamples; start += chunkLimit)
    {
        if (start > 0)
        {
            transport.timeInSamples = startTime + start;
            // Samples to quarter notes: at 48000 Hz and 120 bpm, a piece starting at sample 24000
            // lies 0.5 s or 1.0 quarter notes on. While the host is stopped the musical position
            // stays put, though the sample time still moves.
            if (transport.isPlaying && sampleRate > 0.0)
                transport.ppqPosition = startPpq + (double) start / sampleRate * transport.bpm / 60.0;
        }
        renderChunk (buffer, start, std::min (chunkLimit, numSamples - start), monoInput, monoOutput);
    }

    // The guard runs once over the whole host block, after the last piece. With a mono output only
    // channel 0 counts.
    const int guardedChannels = std::min (buffer.getNumChannels(), monoOutput ? 1 : runtimeOutputChannels);
    outputGuard.apply (buffer.getArrayOfWritePointers(), guardedChannels, numSamples);
}

// Renders one piece in three steps: input into scratch, runtime, then a fold to mono where needed.
// numSamples must not exceed the scratch length, which the caller's chunkLimit ensures; it may be
// 0, and then only the runtime call remains.
void CorvanePluginProcessor::renderChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                                          bool monoInput, bool monoOutput)
{
    using FVO = juce::FloatVectorOperations;

    if (numSamples > 0)
    {
        const int hostChannels = buffer.getNumChannels();
        const bool hasInput = getMainBusNumInputChannels() > 0 && hostChannels > 0;

        if (! hasInput || buffer.hasBeenCleared())
        {
            FVO::clear (inputScratchBuffer.getWritePointer (0), numSamples);
            FVO::clear (inputScratchBuffer.getWritePointer (1), numSamples);
        }
        else
        {
            // With a mono input, channel 0 feeds both sides: the buffer may have a second channel
            // for the output, but that one holds no input.
            const int rightSource = (monoInput || hostChannels < 2) ? 0 : 1;
            // The input has to be copied out first, because a stereo output is rendered into the
            // same host buffer. The scratch is filled from its beginning for each piece; only the
            // host side is offset by startSample.
            FVO::copy (inputScratchBuffer.getWritePointer (0), buffer.getReadPointer (0, startSample), numSamples);
            FVO::copy (inputScratchBuffer.getWritePointer (1), buffer.getReadPointer (rightSource, startSample), numSamples);
        }

        // The runtime is handed four inputs, but only the first two carry host audio, so the
        // others are kept silent.
        FVO::clear (inputScratchBuffer.getWritePointer (2), numSamples);
        FVO::clear (inputScratchBuffer.getWritePointer (3), numSamples);
    }

    const float* inputs[runtimeInputChannels] = {
        inputScratchBuffer.getReadPointer (0), inputScratchBuffer.getReadPointer (1),
        inputScratchBuffer.getReadPointer (2), inputScratchBuffer.getReadPointer (3),
    };

    float* outputs[runtimeOutputChannels] = {};
    // The runtime renders two channels even when the host takes one, so a mono output goes through
    // the scratch buffer.
    if (monoOutput || buffer.getNumChannels() < 2)
    {
        // The runtime writes nothing before its first render sequence: start from silence.
        if (numSamples > 0)
        {
            FVO::clear (outputScratchBuffer.getWritePointer (0), numSamples);
            FVO::clear (outputScratchBuffer.getWritePointer (1), numSamples);
        }
        outputs[0] = outputScratchBuffer.getWritePointer (0);
        outputs[1] = outputScratchBuffer.getWritePointer (1);
    }
    else
    {
        outputs[0] = buffer.getWritePointer (0, startSample);
        outputs[1] = buffer.getWritePointer (1, startSample);
    }

    runtime->process (inputs, runtimeInputChannels, outputs, runtimeOutputChannels, (size_t) numSamples, transportInfo.get());

    // Same condition as for choosing the scratch outputs above; the two must stay in step, or the
    // rendered audio would not reach the host.
    if ((monoOutput || buffer.getNumChannels() < 2) && numSamples > 0 && buffer.getNumChannels() > 0)
    {
        auto* out = buffer.getWritePointer (0, startSample);
        // Averages both sides: 0.8 left and 0.4 right give 0.6. Equal channels keep their level,
        // and two channels within full scale can't exceed it.
        FVO::copyWithMultiply (out, outputScratchBuffer.getReadPointer (0), 0.5f, numSamples);
        FVO::addWithMultiply (out, outputScratchBuffer.getReadPointer (1), 0.5f, numSamples);
    }
}

// Bypass leaves the input in the buffer as the output. Only mono in with stereo out needs work,
// since the second channel holds no input: the first is copied over it. A buffer flagged as
// cleared is skipped, both channels being silent already.
void CorvanePluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    std::shared_lock<std::shared_mutex> lock (runtimeMutex);
    juce::ScopedNoDenormals noDenormals;

    if (! initialised.load())
    {
        buffer.clear();
        return;
    }

    const int numSamples = buffer.getNumSamples();
    if (getMainBusNumInputChannels() == 1 && getTotalNumOutputChannels() == 2 && buffer.getNumChannels() >= 2
        && numSamples > 0 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}
