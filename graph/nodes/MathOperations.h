#pragma once

#include <cmath>
#include <limits>

// The operations of the binary and reducing math nodes that the standard library does not
// already provide (std::less, std::plus, ...). All work in the sample type's own precision.
namespace elem
{
namespace detail
{
    // Single-precision wrappers, so that the unary node can take a plain function pointer
    // (the standard library's own functions are not addressable).
    inline float fSin (float x) { return std::sin (x); }
    inline float fCos (float x) { return std::cos (x); }
    inline float fTan (float x) { return std::tan (x); }
    inline float fTanh (float x) { return std::tanh (x); }
    inline float fAsinh (float x) { return std::asinh (x); }
    inline float fLn (float x) { return std::log (x); }
    inline float fLog10 (float x) { return std::log10 (x); }
    inline float fLog2 (float x) { return std::log2 (x); }
    inline float fCeil (float x) { return std::ceil (x); }
    inline float fFloor (float x) { return std::floor (x); }
    inline float fRound (float x) { return std::round (x); } // halves away from zero
    inline float fSqrt (float x) { return std::sqrt (x); }
    inline float fExp (float x) { return std::exp (x); }
    inline float fAbs (float x) { return std::fabs (x); }

    template <typename FloatType>
    constexpr FloatType epsilon = std::numeric_limits<FloatType>::epsilon();

    template <typename FloatType>
    constexpr bool isTrue (FloatType x) { return std::abs (FloatType (1) - x) <= epsilon<FloatType>; }
} // namespace detail

// a^b, except 0 for a negative base with a fractional (or NaN) exponent.
template <typename FloatType>
struct SafePow
{
    FloatType operator() (FloatType a, FloatType b) const
    {
        if (a < FloatType (0) && std::floor (b) != b)
            return FloatType (0);

        return std::pow (a, b);
    }
};

// 1 when a and b differ by at most the machine epsilon (an absolute tolerance).
template <typename FloatType>
struct Eq
{
    FloatType operator() (FloatType a, FloatType b) const
    {
        return std::abs (a - b) <= detail::epsilon<FloatType> ? FloatType (1) : FloatType (0);
    }
};

// Logic on gates: only values within epsilon of 1 count as true.
template <typename FloatType>
struct BinaryAnd
{
    FloatType operator() (FloatType a, FloatType b) const
    {
        return detail::isTrue (a) && detail::isTrue (b) ? FloatType (1) : FloatType (0);
    }
};

template <typename FloatType>
struct BinaryOr
{
    FloatType operator() (FloatType a, FloatType b) const
    {
        return detail::isTrue (a) || detail::isTrue (b) ? FloatType (1) : FloatType (0);
    }
};

// acc / x, but 0 for a zero divisor of either sign.
template <typename FloatType>
struct SafeDivides
{
    FloatType operator() (FloatType acc, FloatType x) const
    {
        return x == FloatType (0) ? FloatType (0) : acc / x;
    }
};

// The floating-point remainder (fmod): takes the sign of acc; x = 0 gives NaN.
template <typename FloatType>
struct Modulus
{
    FloatType operator() (FloatType acc, FloatType x) const { return std::fmod (acc, x); }
};

// x only when it is strictly smaller (larger): a NaN x keeps acc, a NaN acc stays.
template <typename FloatType>
struct Min
{
    FloatType operator() (FloatType acc, FloatType x) const { return x < acc ? x : acc; }
};

template <typename FloatType>
struct Max
{
    FloatType operator() (FloatType acc, FloatType x) const { return x > acc ? x : acc; }
};
} // namespace elem
