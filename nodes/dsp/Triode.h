#pragma once

// One triode stage with its input and cathode charge models, in double precision. Per-sample DSP
// for the audio thread; its owner clears the state.
class Triode
{
public:
    // What a step derives from its settings p4 .. p11 (see processTriode): computed once per change
    // of the settings, not per sample.
    struct Coefficients
    {
        double firstKnee = 0.0, inputThreshold = 0.0;
        double inputDecay = 0.0, inputDivisor = 1.0, smoothingDivisor = 1.0;
        double secondKnee = 0.0, secondThreshold = 0.0, lastKneeBias = 0.0;
        double secondDecay = 0.0, secondDivisor = 1.0;
    };

    explicit Triode (float sampleRate);

    // Real-time. One sample: p1 input, p2 wet amount (0 returns p1), p3 voltage scale, p4 first
    // knee offset, p5 input conduction threshold, p6 input discharge factor, p7 time factor,
    // p8 second knee offset, p9 second conduction threshold, p10 last knee bias offset,
    // p11 second discharge factor.
    double processTriode (double p1, double p2, double p3, double p4, double p5, double p6, double p7, double p8,
                          double p9, double p10, double p11) noexcept;

    // Real-time. The coefficients of the settings p4 .. p11.
    Coefficients coefficientsFor (double p4, double p5, double p6, double p7, double p8, double p9, double p10,
                                  double p11) const noexcept;

    // Real-time. processTriode with voltage scale 1 and settings given by their coefficients; the
    // same result.
    double processTriode (double p1, double p2, const Coefficients& c) noexcept
    {
        return p1 + p2 * (step (p1, c) - p1);
    }

    // Real-time. Zeroes the four states.
    void clearState() noexcept { s0 = s1 = s2 = s3 = 0.0; }

private:
    // The stage's output for the scaled input u; advances the states.
    double step (double u, const Coefficients& c) noexcept;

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
