/*
 * Turns times into process's per-sample factors: 0.01 s at 48000 Hz gives about 0.998.
 */
#include "nodes/dsp/EnvFollower.h"

#include "nodes/dsp/FastMath.h"

void EnvFollower::setAttackTime (float seconds) noexcept
{
    attack = onePoleCoefficient (seconds, sampleRate);
}

void EnvFollower::setReleaseTime (float seconds) noexcept
{
    release = onePoleCoefficient (seconds, sampleRate);
}
