#pragma once

#include <limits>

// The edge and level rules that the control and sequencer nodes apply to their input samples.
namespace elem::detail
{
template <typename FloatType>
constexpr FloatType sampleEpsilon = std::numeric_limits<FloatType>::epsilon();

// The input rose since its previous sample (a float subtraction, so NaN never counts).
template <typename FloatType>
constexpr bool isIncrease (FloatType previous, FloatType current)
{
    return current - previous > FloatType (0);
}

// The previous sample was at zero (within epsilon) and the current one is above epsilon.
template <typename FloatType>
constexpr bool isLatchEdge (FloatType previous, FloatType current)
{
    return (previous < FloatType (0) ? -previous : previous) <= sampleEpsilon<FloatType>
        && current > sampleEpsilon<FloatType>;
}

// At or above 1 - epsilon; NaN is not high.
template <typename FloatType>
constexpr bool isHigh (FloatType x)
{
    return FloatType (1) - x <= sampleEpsilon<FloatType>;
}
} // namespace elem::detail
