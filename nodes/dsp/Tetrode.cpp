/*
 * Drives two mirrored halves with u and -u and mixes their difference with the input. Each half
 * lowers its drive by a bias shift (sA, sC) and its plate limit by a load follower (sB, sD). These
 * states carry over between calls, so each signal needs its own instance and samples in order.
 */
#include "nodes/dsp/Tetrode.h"

#include "nodes/dsp/ValveMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double driveScale = 4.68625546;
constexpr double shiftThreshold = 114.57070923;
constexpr double shiftDepth = 1.48787069;
constexpr double loadScaleOfLevel = 0.024842738027883456;
constexpr double plateLimit = 40.25321198;
constexpr double plateKnee = 127.81793976;
constexpr double transformerKnee = 24.9095192;
} // namespace

Tetrode::Tetrode (float fs)
    : loadCoefficient (static_cast<double> (std::exp (-1.0f / (fs * 0.00033753499f)))),
      shiftCoefficient (static_cast<double> (std::exp (-1.0f / (fs * 0.01357212f))))
{
}

double Tetrode::processTetrodePlate (double in, double loadScale, double mix) noexcept
{
    using ValveMath::tetrodeKnee;
    const double cA = loadCoefficient, cB = shiftCoefficient;

    const double u = driveScale * in;

    // Drive above the threshold feeds the shift: u = 120 gives about 5.43, u = 100 gives 0 and
    // lets sA decay.
    const double e1 = std::max (u, shiftThreshold) - shiftThreshold;
    sA = e1 + (sA - e1) * cB;
    const double uA = u - shiftDepth * sA;

    const double e2 = std::max (-u, shiftThreshold) - shiftThreshold;
    sC = e2 + (sC - e2) * cB;
    const double uB = -u - shiftDepth * sC;

    const double wA = std::min (std::fabs (loadScaleOfLevel * uA), 1.0);
    sB = wA + (sB - wA) * cA;
    const double wB = std::min (std::fabs (loadScaleOfLevel * uB), 1.0);
    sD = wB + (sD - wB) * cA;

    // The load stays within 0 .. 1, so with loadScale 1 the limit falls from 40.25 to 20.13 at
    // most.
    const double rA = plateLimit / (loadScale * sB + 1.0);
    const double rB = plateLimit / (loadScale * sD + 1.0);

    const double yA = tetrodeKnee (-uA, rA, plateKnee);
    const double yB = tetrodeKnee (-uB, rB, plateKnee);

    const double zA = tetrodeKnee (-yA, 0.0, transformerKnee);
    const double zB = tetrodeKnee (-yB, 0.0, transformerKnee);

    // With mix at 0 the states still advance.
    return in + mix * ((zA - zB) - in);
}
