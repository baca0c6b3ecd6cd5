/*
 * Connects the crossfaded filter to the graph. setProperty checks and converts a value, compares
 * it with the settings last requested and passes a real change on to the crossfader; process and
 * reset only forward to it. Mode, stages and channel are used by setProperty alone, so the audio
 * thread gets settings solely through the crossfader's atomics.
 */
#include "nodes/FilterNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A number truncated toward zero into the int32 range (NaN gives 0).
int32_t truncated (double v) noexcept
{
    if (! (v == v))
        return 0;
    // Clamped before the cast, since converting a double outside the int32 range is undefined.
    // Both limits are exact in double.
    const double t = std::trunc (std::clamp (v, static_cast<double> (std::numeric_limits<int32_t>::min()),
                                             static_cast<double> (std::numeric_limits<int32_t>::max())));
    return static_cast<int32_t> (t);
}
} // namespace

FilterNode::FilterNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      crossfader (std::make_unique<FilterCrossfader> (fs, blockSize))
{
}

FilterNode::~FilterNode() = default;

std::shared_ptr<elem::GraphNode<float>> FilterNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<FilterNode> (id, static_cast<float> (fs), blockSize);
}

int FilterNode::setProperty (std::string const& key, elem::js::Value const& value)
{
    auto newMode = mode;
    auto newStages = stages;
    auto newChannel = channel;

    if (key == "mode")
    {
        if (! value.isString())
            return 5;
        // An unknown name keeps the current mode and starts no fade, yet the call still goes on to
        // the base class.
        if (auto it = FilterUtils::modeMap.find (value.getString()); it != FilterUtils::modeMap.end())
            newMode = it->second;
    }
    else if (key == "steepness")
    {
        // A steepness of 3.7 gives 4 sections, 12 gives 8 and -2 gives 1.
        if (! value.isNumber())
            return 5;
        // 0 .. 7 select one to eight sections; beyond that the count is held to the range.
        newStages = std::clamp (truncated (value.getNumber()), 0, FilterUtils::maxStages - 1) + 1;
    }
    else if (key == "channel")
    {
        if (! value.isNumber())
            return 5;
        newChannel = truncated (value.getNumber());
    }

    // Setting the same value again must not start another fade. The request carries all three
    // settings, since the incoming filter may still hold older ones.
    if (newMode != mode || newStages != stages || newChannel != channel)
    {
        mode = newMode;
        stages = newStages;
        channel = newChannel;
        crossfader->request (mode, stages, channel);
    }
    return elem::GraphNode<float>::setProperty (key, value);
}

void FilterNode::process (elem::BlockContext<float> const& context)
{
    if (context.numOutputChannels == 0)
        return;
    // A wrong number of inputs is handled by the crossfader, which then writes silence.
    crossfader->process (context.inputData, context.outputData[0], static_cast<int> (context.numSamples),
                         static_cast<int> (context.numInputChannels));
}

void FilterNode::reset()
{
    crossfader->reset();
}
