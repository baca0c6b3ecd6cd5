/*
 * Measures the loudness of its inputs while passing input 0 through. On the audio thread, process
 * reduces a block to one mean absolute value, smooths it and, once enough samples have gone by,
 * publishes the level in dB. On the message thread, setProperty sets the spacing of those reports
 * and processEvents picks up the level. Interval and level cross between the threads as atomics,
 * so process needs no lock.
 */
#include "nodes/CorvaMeterNode.h"

#include "graph/RuntimeReturnCode.h"
#include "nodes/BlockIO.h"
#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float attackSeconds = 0.001f;
constexpr float releaseSeconds = 0.2f;

// Samples between reports for a rate in reports per second. A rate of 0, a NaN, or one so small
// that the interval does not fit in 32 bits gives 0: a report after every block.
int32_t intervalFor (float sampleRate, float rate) noexcept
{
    const float samples = sampleRate / rate;
    // 2147483648 is 2^31, just past the int32_t range, where the cast below would be undefined. At
    // 48000 Hz a rate of 30 gives 1600 samples; a negative rate gives a negative interval, which
    // acts like 0.
    if (! std::isfinite (samples) || std::fabs (samples) >= 2147483648.0f)
        return 0;
    return static_cast<int32_t> (samples);
}
} // namespace

// The envelope moves once per block, so both coefficients are made for the block rate: 48000 Hz in
// blocks of 512 is 93.75 steps per second.
CorvaMeterNode::CorvaMeterNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize),
      sampleRate (fs),
      attack (onePoleCoefficient (attackSeconds, fs / static_cast<float> (blockSize))),
      release (onePoleCoefficient (releaseSeconds, fs / static_cast<float> (blockSize)))
{
}

std::shared_ptr<elem::GraphNode<float>> CorvaMeterNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<CorvaMeterNode> (id, static_cast<float> (fs), blockSize);
}

int CorvaMeterNode::setProperty (std::string const& key, elem::js::Value const& value)
{
    std::lock_guard<std::mutex> lock (messageMutex);

    if (key == "rate")
    {
        if (! value.isNumber())
            return elem::InvalidPropertyType;
        interval.exchange (intervalFor (sampleRate, static_cast<float> (value.getNumber())));
    }

    return elem::GraphNode<float>::setProperty (key, value);
}

void CorvaMeterNode::process (elem::BlockContext<float> const& context)
{
    const std::size_t n = context.numSamples;

    if (context.numInputChannels == 0)
    {
        passFirstInput (context);
        return;
    }

    // A block without samples, or with samples that are not finite, leaves the envelope alone.
    if (n > 0)
    {
        float sum = 0.0f;
        for (std::size_t c = 0; c < context.numInputChannels; ++c)
            for (std::size_t i = 0; i < n; ++i)
                sum += std::fabs (context.inputData[c][i]);

        const float mean = sum / static_cast<float> (context.numInputChannels * n);
        if (std::isfinite (mean))
        {
            const float c = mean > envelope ? attack : release;
            envelope = (envelope - mean) * c + mean;
        }
    }

    // Copied only after measuring, so that an output sharing memory with another input cannot
    // change the level.
    passFirstInput (context);

    sampleCounter += static_cast<float> (n);
    // Reports fall on block ends. With an interval of 1600 and blocks of 512 the counter reaches
    // 2048 before it publishes, and the surplus of 448 is dropped.
    if (sampleCounter >= static_cast<float> (interval.load()))
    {
        // The floor keeps log10 away from 0, so silence reads -120 dB instead of minus infinity.
        publishedLevel.exchange (20.0f * std::log10 (std::max (envelope, floorLevel)));
        sampleCounter = 0.0f;
    }
}

void CorvaMeterNode::processEvents (elem::NodeEventCallback& callback)
{
    std::lock_guard<std::mutex> lock (messageMutex);

    const float level = publishedLevel.load();
    if (level == lastReportedLevel || std::isnan (level))
        return;

    lastReportedLevel = level;
    elem::js::Object payload;
    payload.emplace ("source", getPropertyWithDefault ("name", elem::js::Value()));
    payload.emplace ("data", static_cast<double> (level));
    // The callback runs with messageMutex held, so it must not call setProperty or processEvents
    // on this node.
    callback ("snapshot", elem::js::Value (std::move (payload)));
}
