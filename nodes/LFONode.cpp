#include "nodes/LFONode.h"

#include "graph/RuntimeReturnCode.h"
#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float smoothingUnitSeconds = 0.005f;
constexpr float minSmoothingSeconds = 0.000001f;
constexpr float twoToMinus32 = 2.3283064e-10f;
// Positions beyond this are wrapped into the table before they are turned into an index.
constexpr float maxDirectPosition = 1073741824.0f;
} // namespace

LFONode::LFONode (elem::NodeId id, float sampleRateIn, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (sampleRateIn), blockSize), sampleRate (sampleRateIn)
{
}

LFONode::~LFONode() = default;

std::shared_ptr<elem::GraphNode<float>> LFONode::create (elem::NodeId id, double sampleRate, int blockSize)
{
    return std::make_shared<LFONode> (id, static_cast<float> (sampleRate), blockSize);
}

int LFONode::setProperty (std::string const& key, elem::js::Value const& value, elem::SharedResourceMap&)
{
    if (key != "points")
        return 0;
    if (! value.isArray())
        return elem::InvalidPropertyType;

    auto const& points = value.getArray();
    if (points.size() < static_cast<std::size_t> (tableSize))
        return elem::InvalidPropertyValue;

    elem::GraphNode<float>::setProperty (key, value);

    auto table = tablePool.allocate();
    for (int k = 0; k < tableSize; ++k)
        (*table)[static_cast<std::size_t> (k)] =
            static_cast<float> (points[static_cast<std::size_t> (k)].getObject().at ("y").getNumber());

    // A full queue drops the table; the one already waiting is played instead.
    tableQueue.push (std::move (table));
    return 0;
}

void LFONode::drawRandomValue() noexcept
{
    uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;
    randomValue = static_cast<float> (x) * twoToMinus32;
}

void LFONode::process (elem::BlockContext<float> const& context)
{
    // The previous table is only released: the pool still holds it.
    while (tableQueue.pop (currentTable))
    {
    }

    if (context.numOutputChannels == 0)
        return;
    float* out = context.outputData[0];
    const auto numSamples = context.numSamples;

    if (context.numInputChannels < numInputs || currentTable == nullptr)
    {
        std::fill (out, out + numSamples, 0.0f);
        return;
    }

    const float* phase = context.inputData[0];
    const float* offset = context.inputData[1];
    const float* blend = context.inputData[2];
    const float* smoothing = context.inputData[3];
    const float* depth = context.inputData[4];
    const Table& table = *currentTable;

    const float c = numSamples > 0
                        ? onePoleCoefficient (smoothing[0] * smoothingUnitSeconds + minSmoothingSeconds, sampleRate)
                        : 0.0f;

    if (randomValue < 0.0f)
        drawRandomValue();

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        float position = (offset[i] / -100.0f + phase[i]) * static_cast<float> (tableSize);
        if (! (std::fabs (position) < maxDirectPosition))
            position = std::isfinite (position) ? std::fmod (position, static_cast<float> (tableSize)) : 0.0f;

        const float f = std::floor (position);
        const auto fi = static_cast<int32_t> (f);
        const int32_t lower = fi & (tableSize - 1);
        const int32_t upper = (fi + 1) & (tableSize - 1);

        if (upper < lastUpperIndex)
            drawRandomValue();

        const float a = table[static_cast<std::size_t> (lower)];
        const float b = table[static_cast<std::size_t> (upper)];
        float v = a + (b - a) * (position - f);
        v = v + (randomValue - v) * (blend[i] / 100.0f);

        if (smoothedValue < 0.0f)
            smoothedValue = v;
        else
            smoothedValue = (smoothedValue - v) * c + v;

        out[i] = (depth[i] * 0.01f) * smoothedValue;
        lastUpperIndex = upper;
    }

    // A non-finite control must not stick: restart the smoothing from the next value.
    if (! std::isfinite (smoothedValue))
        smoothedValue = -1.0f;
}

void LFONode::reset()
{
    randomState = randomSeed;
    randomValue = -1.0f;
    smoothedValue = -1.0f;
    lastUpperIndex = 0;
}
