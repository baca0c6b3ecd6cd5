/*
 * Computes a triode stage one sample at a time: the settings become coefficients, then three
 * inverting knee curves run in series while four states track charge and bias. The states advance
 * in signal order, because later curves read charges updated earlier in the same sample. The
 * result is blended with the dry input.
 */
#include "nodes/dsp/Triode.h"

#include "nodes/dsp/ValveMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double inputChargeLimit = 54.8626747;
constexpr double secondChargeLimit = 10.2974055148;
} // namespace

Triode::Triode (float fs)
    : sampleRate (static_cast<double> (fs)),
      biasCoefficient (std::exp (-1.0 / (sampleRate * 0.0004386750441406353))),
      cathodeFactor (sampleRate * 0.02364)
{
}

Triode::Coefficients Triode::coefficientsFor (double p4, double p5, double p6, double p7, double p8, double p9,
                                              double p10, double p11) const noexcept
{
    const double c1 = p7 * sampleRate;
    const double c2 = cathodeFactor;
    Coefficients c;
    c.firstKnee = p4;
    c.inputThreshold = p5;
    // Equals p6 * c1 / (p6 * c1 + 1): with p6 * c1 = 99 the charge keeps 0.99 of itself per
    // sample.
    c.inputDecay = 1.0 - 1.0 / (p6 * c1 + 1.0);
    c.inputDivisor = (c1 + 1.0) * inputChargeLimit;
    c.smoothingDivisor = c1 * 387.478577 + 1.0;
    c.secondKnee = p8;
    c.secondThreshold = p9;
    c.lastKneeBias = p10;
    c.secondDecay = 1.0 - 1.0 / (p11 * c2 + 1.0);
    c.secondDivisor = (c2 + 1.0) * secondChargeLimit;
    return c;
}

double Triode::processTriode (double p1, double p2, double p3, double p4, double p5, double p6, double p7, double p8,
                              double p9, double p10, double p11) noexcept
{
    const double x4 = step (p1 / p3, coefficientsFor (p4, p5, p6, p7, p8, p9, p10, p11));
    return p1 + p2 * (x4 * p3 - p1);
}

double Triode::step (double u, const Coefficients& c) noexcept
{
    using ValveMath::triodeKnee;

    // Charge flows in only while u exceeds the threshold by more than the charge already held, and
    // the inflow tapers to nothing at inputChargeLimit.
    s0 = c.inputDecay * s0
       + std::max (inputChargeLimit - s0, 0.0) * std::max (std::max (u - c.inputThreshold, 0.0) - s0, 0.0)
             / c.inputDivisor;
    s1 = s1 + (s0 - s1) / c.smoothingDivisor;

    const double x1 = triodeKnee (s1 - u, c.firstKnee, 2.52877283);
    const double x2 = triodeKnee (-x1, c.secondKnee, 2.848287828);
    const double x3 = triodeKnee (-x2, plateOffset, 0.02672298945);

    // Only the part of x3 above biasFloor drives the follower; below the floor s2 decays towards
    // zero.
    const double r = std::max (x3, biasFloor) - biasFloor;
    s2 = r + (s2 - r) * biasCoefficient;
    const double z = x3 - 0.149630457 * s2;

    s3 = c.secondDecay * s3
       + std::max (secondChargeLimit - s3, 0.0) * std::max (std::max (z - c.secondThreshold, 0.0) - s3, 0.0)
             / c.secondDivisor;

    const double m = 0.691455603 * s3 + c.lastKneeBias;
    return triodeKnee (-z, m, 0.09964399852);
}
