/*
 * Runs a convolution node's audio and its change from one impulse response to the next. On the
 * message thread setProperty checks a request and passes it to the loader; installPendingEngine
 * puts a finished engine in the pending slot, and processChunk fades it in and swaps it with the
 * current one. The retired engine then sits in that same slot until processEvents frees it, so the
 * audio path swaps pointers and deletes nothing. The pending flag tells these two uses of the slot
 * apart, and engineLock guards its contents.
 */
#include "convolution/ConvolutionNode.h"

#include "graph/HostTransportInfo.h"
#include "graph/RuntimeReturnCode.h"
#include "nodes/dsp/SyncUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace
{
std::string hertz (float rate)
{
    std::ostringstream text;
    text << std::setprecision (12) << rate;
    return text.str();
}

constexpr float fadeStepPerSecond = 1.0f / ConvolutionNode::crossfadeSeconds;
constexpr float denormalFloor = 1e-15f;

// An absent key passes, so every attribute is optional, but one that is present must hold the
// given kind. The getters used later rely on this check having been made.
bool hasKind (elem::js::Object const& object, const char* key, std::size_t kind)
{
    auto const it = object.find (key);
    return it == object.end() || it->second.index() == kind;
}

float numberOr (elem::js::Object const& object, const char* key, float fallback)
{
    auto const it = object.find (key);
    return it == object.end() ? fallback : static_cast<float> (it->second.getNumber());
}

bool endsWithChannelSuffix (std::string const& path)
{
    // Without this check size() - 2 would wrap around for a shorter string and substr would throw.
    if (path.size() < 2)
        return false;
    const auto suffix = path.substr (path.size() - 2);
    return suffix == ":0" || suffix == ":1";
}
} // namespace

std::shared_ptr<elem::GraphNode<float>> ConvolutionNode::create (int32_t nodeId, double sampleRate, int32_t blockSize)
{
    return std::make_shared<ConvolutionNode> (nodeId, static_cast<float> (sampleRate), blockSize);
}

ConvolutionNode::ConvolutionNode (int nodeId, float rate, int blockSize)
    : elem::GraphNode<float> (nodeId, static_cast<double> (rate), blockSize),
      sampleRate (rate),
      loader (std::make_unique<BufferLoadWorker> (*this, rate, blockSize)),
      maxBlockSize (std::max (1, blockSize))
{
    // One-pole smoothing: each sample keeps this share of the remaining distance to the target. At
    // 48000 Hz the glide value is exp(-1/9600), so after 9600 samples (0.2 s) about 37% of a jump
    // is left.
    glideCoefficient = std::exp (-1.0f / (glideSeconds * sampleRate));
    mixCoefficient = std::exp (-1.0f / (mixSmoothingSeconds * sampleRate));

    const int lineCapacity = std::max (1, static_cast<int> (preDelayLineSeconds * sampleRate));
    preDelayStorage[0] = std::make_unique<DelayLine> (lineCapacity);
    preDelayStorage[1] = std::make_unique<DelayLine> (lineCapacity);
    preDelayMain.store (preDelayStorage[0].get());
    preDelaySpare.store (preDelayStorage[1].get());

    scratch = std::make_unique<float[]> (static_cast<size_t> (maxBlockSize));
    std::fill_n (scratch.get(), maxBlockSize, 0.0f);

    // Comes last because the fill methods dereference the two delay-line pointers stored above.
    registerSwappable();
}

ConvolutionNode::~ConvolutionNode()
{
    // The swap job goes first, while the delay lines it works on still exist. The loader is then
    // ended by hand because pendingEngine is declared after it and would otherwise be destroyed
    // before it.
    removeSwapJob (this);
    // Waits for a running load, which may still install its engine here.
    loader.reset();
}

void ConvolutionNode::fillMainSpace()
{
    preDelayMain.load()->clear();
}

void ConvolutionNode::fillSwapSpace()
{
    preDelaySpare.load()->clear();
}

void ConvolutionNode::swap()
{
    // Only the roles change; preDelayStorage goes on owning both lines.
    DelayLine* main = preDelayMain.load();
    preDelayMain.store (preDelaySpare.load());
    preDelaySpare.store (main);
}

int ConvolutionNode::setProperty (std::string const& key, elem::js::Value const& value, elem::SharedResourceMap& resources)
{
    using Kind = elem::js::Value::Kind;

    if (key != "attributes")
        return elem::Ok;
    if (! value.isObject())
        return elem::InvalidPropertyType;

    const elem::js::Object attributes = value.getObject();
    const bool typesOk = hasKind (attributes, "path", Kind::kString) && hasKind (attributes, "reverse", Kind::kBool)
                         && hasKind (attributes, "stretch", Kind::kNumber) && hasKind (attributes, "startPos", Kind::kNumber)
                         && hasKind (attributes, "endPos", Kind::kNumber) && hasKind (attributes, "fadeIn", Kind::kNumber)
                         && hasKind (attributes, "fadeOut", Kind::kNumber) && hasKind (attributes, "type", Kind::kString);
    // Every kind is checked before any member is written, so a rejected object leaves the node as
    // it was.
    if (! typesOk)
        return elem::InvalidPropertyType;

    // Kept from the previous call when the key is absent, and updated even if the path below
    // starts no load.
    if (auto const it = attributes.find ("type"); it != attributes.end())
        type = it->second.getString();

    std::string path;
    if (auto const it = attributes.find ("path"); it != attributes.end())
        path = it->second.getString();
    if (! endsWithChannelSuffix (path))
        return elem::Ok;

    // Both channels of a response share one rate entry: "hall:0" and "hall:1" each lead to
    // "hall:sr".
    const std::string rateName = path.substr (0, path.size() - 2) + ":sr";
    auto resource = resources.get (path);
    auto rate = resources.get (rateName);
    if (resource == nullptr || rate == nullptr || rate->numSamples() == 0 || rate->getChannelData (0).empty())
    {
        // Only noted here; processEvents sends the event. Clearing the reported flag lets a
        // repeated request for a missing path be reported again.
        fileNotFound = true;
        fileNotFoundReported = false;
        missingPath = path;
        return elem::Ok;
    }
    fileNotFound = false;
    fileNotFoundReported = false;
    // The rate is stored as the first sample of its own resource. The range test below is negated
    // as a whole so that a NaN rate, which fails every comparison, is refused too.
    const float irSampleRate = rate->getChannelData (0)[0];

    // Refused before anything is prepared: the engine that plays goes on playing.
    if (! (irSampleRate > 0.0f && irSampleRate <= maxResponseRateHz) || resource->numSamples() == 0)
    {
        const auto why = resource->numSamples() == 0 ? std::string ("it holds no samples")
                                                     : "its sample rate of " + hertz (irSampleRate) + " Hz is outside 0 to "
                                                           + hertz (maxResponseRateHz) + " Hz";
        std::fprintf (stderr, "error loading impulse response %s: %s\n", path.c_str(), why.c_str());
        return elem::Ok;
    }

    // True only for the first request that gets this far; missing or refused responses do not use
    // it up.
    const bool immediate = ! loadedOnce.exchange (true);
    // Must be copied before the request below moves resource away.
    heldResource = resource;
    heldRate = rate;

    auto const reverseIt = attributes.find ("reverse");
    const BufferData request (std::move (resource),
                              numberOr (attributes, "startPos", 0.0f),
                              numberOr (attributes, "endPos", 100.0f),
                              numberOr (attributes, "fadeIn", 0.0f),
                              numberOr (attributes, "fadeOut", 0.0f),
                              numberOr (attributes, "stretch", 100.0f),
                              irSampleRate,
                              reverseIt != attributes.end() && reverseIt->second.getBool(),
                              path,
                              type,
                              immediate);
    loader->loadNewBuffer (request);
    return elem::Ok;
}

void ConvolutionNode::installPendingEngine (std::unique_ptr<PartConv> engine, float fadeStart)
{
    // The slot, the fade start and the flag change together under the lock, so the audio thread
    // cannot pair a new engine with an old fade position. If a fade was under way, its engine is
    // replaced and the new one begins at fadeStart.
    engineLock.lock();
    std::swap (pendingEngine, engine);
    fadePosition.store (fadeStart);
    pending.store (true, std::memory_order_release);
    engineLock.unlock();
    // `engine` now holds the retired engine that was still waiting to be freed, if any: freeing it
    // takes the worker registry's mutex and may join threads, so never under the engine lock.
}

float ConvolutionNode::preDelayTarget (float control, bool synced, float beat) const noexcept
{
    if (! synced)
    {
        // Squaring gives finer control over short delays: 0.5 becomes 250 ms, or 12000 samples at
        // 48000 Hz. Rounding to whole milliseconds turns 0.02 (0.4 ms) into no delay at all.
        const float ms = std::round (control * control * maxPreDelayMs);
        if (! (ms > 0.0f))
            return 0.0f;
        return std::min (ms, maxPreDelayMs) * sampleRate / 1000.0f;
    }
    if (control == 0.0f)
        return 0.0f;
    // Below the first division (and for negative controls) the index is -1, a sixteenth of a beat.
    return syncUtils::divisionLength (syncUtils::convolutionPreDelayIndex (control), beat);
}

void ConvolutionNode::process (elem::BlockContext<float> const& context)
{
    if (context.numOutputChannels < 1 || context.outputData == nullptr || context.outputData[0] == nullptr)
        return;

    // With a wrong number of inputs the output is silenced, since processChunk reads all five
    // without checking.
    if (context.numInputChannels != numInputs || context.inputData == nullptr)
    {
        std::fill_n (context.outputData[0], context.numSamples, 0.0f);
        return;
    }

    // Blocks longer than the construction size are split so the scratch buffer and the engine's
    // block limit always hold.
    for (size_t offset = 0; offset < context.numSamples; offset += static_cast<size_t> (maxBlockSize))
        processChunk (context, offset, std::min (static_cast<size_t> (maxBlockSize), context.numSamples - offset));
}

void ConvolutionNode::processChunk (elem::BlockContext<float> const& context, size_t offset, size_t numSamples) noexcept
{
    const float* x = context.inputData[0] + offset;
    const float* u = context.inputData[1] + offset;
    // Both flags are read from the first sample of the whole block, not of the chunk, so they
    // cannot change between the chunks of one block. The pre-delay and mix inputs are read sample
    // by sample.
    const bool synced = context.inputData[2][0] != 0.0f;
    const bool glide = context.inputData[3][0] != 0.0f;
    const float* m = context.inputData[4] + offset;
    float* y = context.outputData[0] + offset;
    float* pre = scratch.get();
    const int n = static_cast<int> (numSamples);

    const float beat = synced ? syncUtils::beatLength (static_cast<const HostTransportInfo*> (context.userData), sampleRate) : 0.0f;

    // Pre-delay.
    DelayLine& line = *preDelayMain.load (std::memory_order_relaxed);
    float lastControl = u[0];
    float target = preDelayTarget (lastControl, synced, beat);
    // -1 marks a glide that has not started: it begins at the target instead of sliding up from
    // zero.
    if (glide && glideState == -1.0f)
        glideState = target;
    for (int i = 0; i < n; ++i)
    {
        // The target is worked out again only when the control moves, which spares a steady
        // control the rounding or division lookup on each sample.
        if (u[i] != lastControl)
        {
            lastControl = u[i];
            target = preDelayTarget (lastControl, synced, beat);
        }
        float delay = target;
        if (glide)
        {
            glideState = (glideState - target) * glideCoefficient + target;
            delay = glideState;
        }
        pre[i] = line.tick (x[i], delay);
    }

    // Convolution, or the pre-delayed input while no engine is loaded.
    if (currentEngine != nullptr)
        currentEngine->process (pre, y, n, false);
    else
        std::copy_n (pre, n, y);

    // Crossfade to a pending engine; skipped for this block when the lock is busy.
    if (pending.load (std::memory_order_acquire) && engineLock.tryLock())
    {
        // Checked again because the flag was first read without the lock.
        if (pending.load (std::memory_order_acquire) && pendingEngine != nullptr)
        {
            float f = fadePosition.load();
            // At 48000 Hz a fade from 0 takes 12000 samples (250 ms), spread over as many chunks
            // as needed through fadePosition. A fade start of 1 mutes the old output and hands
            // over within this chunk.
            const float step = 4.0f / sampleRate;
            for (int i = 0; i < n; ++i)
            {
                f = std::min (1.0f, f + step);
                // The old engine fades at its output but the new one at its input, so the new
                // engine's tail builds up naturally from what it has been fed. Scaling pre in
                // place is possible only because the current engine has already read it.
                y[i] *= 1.0f - f;
                pre[i] *= f;
            }
            fadePosition.store (f);
            pendingEngine->process (pre, y, n, true);
            if (f >= 1.0f)
            {
                // The old engine moves into the pending slot and the flag drops, which marks it as
                // retired for processEvents to free off the audio thread.
                std::swap (currentEngine, pendingEngine);
                pending.store (false, std::memory_order_release);
            }
        }
        engineLock.unlock();
    }

    // Dry/wet against the input before the pre-delay.
    if (mixState == -1.0f)
        mixState = m[0];
    for (int i = 0; i < n; ++i)
    {
        // At 0 the output is the undelayed input, at 1 the engine's output alone; the smoothing
        // keeps a jump in the control from clicking.
        mixState = (mixState - m[i]) * mixCoefficient + m[i];
        y[i] = x[i] + (y[i] - x[i]) * mixState;
    }
    // A mix fading towards 0 would otherwise shrink into denormal numbers, which can be very slow
    // to compute with.
    if (std::abs (mixState) < denormalFloor)
        mixState = 0.0f;
}

void ConvolutionNode::processEvents (elem::NodeEventCallback& callback)
{
    BufferData record;
    // Each record overwrites the one before, so when several loads have finished only the last is
    // kept for the event.
    while (loader->popCompleted (record))
    {
        attributesRecord["reverse"] = record.reverse;
        attributesRecord["stretch"] = static_cast<double> (record.stretch);
        attributesRecord["startPos"] = static_cast<double> (record.startPos);
        attributesRecord["endPos"] = static_cast<double> (record.endPos);
        attributesRecord["fadeIn"] = static_cast<double> (record.fadeIn);
        attributesRecord["fadeOut"] = static_cast<double> (record.fadeOut);
        attributesRecord["path"] = record.path;
        attributesRecord["type"] = record.type;
    }

    if (! attributesRecord.empty() && ! fileNotFound)
        callback ("bufferLoaded", elem::js::Value (attributesRecord));

    // A missing path stays unreported until a type is known, then is reported once.
    if (fileNotFound && ! fileNotFoundReported && ! type.empty())
    {
        elem::js::Object payload;
        payload["type"] = type;
        // Drops the channel suffix, so "hall:0" is reported as "hall". Only paths that passed the
        // suffix check are stored here, so there are always two characters to remove.
        payload["path"] = missingPath.substr (0, missingPath.size() - 2);
        callback ("fileNotFound", elem::js::Value (std::move (payload)));
        fileNotFoundReported = true;
    }

    // Free the engine retired by the last hand-over, outside the engine lock.
    std::unique_ptr<PartConv> retired;
    // With the flag down, an engine still in the slot can only be a retired one. It is moved to a
    // local that outlives the lock and is destroyed when the method returns.
    if (! pending.load (std::memory_order_acquire))
    {
        engineLock.lock();
        // Checked again under the lock: a loader may have just put a new engine there.
        if (! pending.load (std::memory_order_acquire))
            retired = std::move (pendingEngine);
        engineLock.unlock();
    }
}

void ConvolutionNode::reset()
{
    // Also without an engine: the pre-delay alone is heard then, and a first engine may be fading in.
    if (currentEngine != nullptr)
        currentEngine->clearAllBuffers();
    instantClear();
    // Back to the "not started" marks, so the next chunk takes its glide and mix values straight
    // from the inputs.
    glideState = -1.0f;
    mixState = -1.0f;

    if (pending.load (std::memory_order_acquire))
    {
        engineLock.lock();
        // Remembers the swap so that the clearing can wait until the lock is released. A fade
        // position of 0 means the new engine has not been fed yet, as the first faded sample
        // already raises it.
        bool handedOver = false;
        if (pending.load (std::memory_order_acquire) && pendingEngine != nullptr)
        {
            std::swap (currentEngine, pendingEngine);
            pending.store (false, std::memory_order_release);
            handedOver = true;
        }
        engineLock.unlock();
        // The new engine may have heard part of a fade: silence it too.
        if (handedOver && fadePosition.load() > 0.0f)
            currentEngine->clearAllBuffers();
    }
}
