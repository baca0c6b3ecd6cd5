/*
 * Looks up the make-up factor of a drive position in the decibel table.
 */
#include "nodes/dsp/PowerAmp.h"

#include "nodes/dsp/ValveMath.h"

float PowerAmp::makeupGain (float position) noexcept
{
    return ValveMath::makeupGain (makeupTableDb, position);
}
