#pragma once

// One triode stage with its input and cathode charge models, in double precision. Per-sample DSP
// for the audio thread; its owner clears the state.
class Triode
{
public:
    explicit Triode (float sampleRate);

    // Real-time. One sample: p1 input, p2 wet amount (0 returns p1), p3 voltage scale, p4 first
    // knee offset, p5 input conduction threshold, p6 input discharge factor, p7 time factor,
    // p8 second knee offset, p9 second conduction threshold, p10 last knee bias offset,
    // p11 second discharge factor.
    double processTriode (double p1, double p2, double p3, double p4, double p5, double p6, double p7, double p8,
                          double p9, double p10, double p11) noexcept;

    // Real-time. Zeroes the four states.
    void clearState() noexcept { s0 = s1 = s2 = s3 = 0.0; }

private:
    double sampleRate;
    double plateOffset = 2.760079295223119;
    double biasFloor = 0.7810393556755031;
    double biasCoefficient;
    double cathodeFactor;
    double s0 = 0.0; // input charge
    double s1 = 0.0; // its smoothed copy
    double s2 = 0.0; // bias-shift follower
    double s3 = 0.0; // second charge
};
