// The script host: a fresh script context and graph runtime at every initialisation.
#include "plugin/CorvanePluginProcessor.h"

#include "convolution/MIR.h"
#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"
#include "plugin/OwnNodeTypes.h"
#include "plugin/PluginResources.h"
#include "state/LogLine.h"

namespace
{
constexpr std::size_t scriptStackLimitBytes = 524288;
// The analyser has room for impulse responses of up to twice this many samples.
constexpr int analysisSizeSamples = 1250000;

// The DSP script's text; a missing or unreadable file reads as the empty text.
std::string readDspScript()
{
    auto file = PluginResources::getResourcesFolder().getChildFile ("dsp-entry.js");
    if (! file.existsAsFile())
        return {};
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}
} // namespace

void CorvanePluginProcessor::initialize()
{
    if (lastBlockSize < 1)
    {
        // No graph can render such blocks: keep what runs now; the next prepareToPlay tries again.
        vorn::logLine ("Cannot build the audio graph for block size " + std::to_string (lastBlockSize));
        return;
    }

    checkVersion();

    mir = std::make_unique<MIR> (lastSampleRate, analysisSizeSamples);

    // The previous context goes with its script, its globals and its native bindings; the previous
    // runtime keeps rendering until it is replaced below.
    auto context = std::make_unique<vorn::script::ScriptContext>();
    context->setMaxStackSize (scriptStackLimitBytes);
    jsContext = std::move (context);

    {
        std::unique_lock<std::shared_mutex> lock (runtimeMutex);
        auto fresh = std::make_unique<elem::Runtime<float>> (lastSampleRate, lastBlockSize);
        elem::DefaultNodeTypes<float>::registerInto (*fresh);
        runtime = std::move (fresh); // the previous runtime and its graph go here, under the lock
        runtimeBlockSize = lastBlockSize;
        (void) OwnNodeTypes::registerAll (*runtime, parameterReadouts, parameterIndexById);
    }
    retiredRootsTold.clear();
    sequenceWhenRetiredTold = nullptr;

    NativeFunctions::registerAll (*jsContext, nativeHost);

    try
    {
        jsContext->evaluate (NativeFunctions::consoleShim);
        jsContext->evaluate (readDspScript(), "dsp-entry.js");
    }
    catch (const std::exception& e)
    {
        // The script failed: nothing is marked or sent; the next prepareToPlay tries again when
        // no initialisation has completed yet.
        vorn::logLine (std::string ("The DSP script failed (initialize-jscontext-Error): ") + e.what());
        return;
    }

    initialised.store (true);
    dispatchPluginInfo (true);
    dispatchStateChange (false);
}
