#pragma once

// A push-pull tetrode pair with bias shift, load followers and output transformer halves, in
// double precision. Per-sample DSP for the audio thread; its owner clears the state.
class Tetrode
{
public:
    explicit Tetrode (float sampleRate);

    // Real-time. One driven sample; loadScale scales how far the load followers lower the plate
    // limits; mix is the wet amount (0 returns in).
    double processTetrodePlate (double in, double loadScale, double mix) noexcept;

    // Real-time. Zeroes the four states.
    void clearState() noexcept { sA = sB = sC = sD = 0.0; }

    // Inspection.
    double getBiasShiftA() const noexcept { return sA; }
    double getBiasShiftB() const noexcept { return sC; }

private:
    double loadCoefficient;
    double shiftCoefficient;
    double sA = 0.0, sB = 0.0, sC = 0.0, sD = 0.0;
};
