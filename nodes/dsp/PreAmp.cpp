/*
 * Maps the drive and two shape controls onto an input gain, a make-up gain and one triode's
 * constants. coefficientsFor() does this mapping, and process() applies the result to a sample:
 * gain, triode, make-up.
 */
#include "nodes/dsp/PreAmp.h"

#include "nodes/dsp/ValveMath.h"

#include <algorithm>

namespace
{
float positivePart (float v) noexcept { return std::max (v, 0.0f); }
// The size of a negative value as a positive number: -0.3 gives 0.3, and 0.3 gives 0.
float negativePart (float v) noexcept { return v < -v ? -v : 0.0f; }
} // namespace

PreAmp::PreAmp (float fs)
{
    // The other methods use triodes.front() unchecked, so the vector must never be empty.
    triodes.push_back (std::make_unique<Triode> (fs));
}

float PreAmp::inputGain (float drive) noexcept
{
    // w runs from -1.5 at drive 1 to 0.5 at drive 10. The scaled sum inside the exponent then goes
    // from about 0 to 2, which makes the exponent run from about 0 to 10.97.
    const float w = (drive - 7.75f) * 0.2222222238779068f;
    return fastExp2 (((ValveMath::sinhSeries (w) + 0.8023437261581421f) * 0.7556080222129822f + 1.0f) * 0.5f
                         * 10.965784072875977f
                     + 0.0f);
}

PreAmp::Coefficients PreAmp::coefficientsFor (float drive, float chargeShape, float biasShift) const noexcept
{
    // Splitting each control by sign lets its two directions act with different strengths; at most
    // one part of a pair is nonzero. A biasShift of -0.1 raises p4 by 1, while +0.1 lowers it by
    // only 0.095.
    const double posBias = positivePart (biasShift), negBias = negativePart (biasShift);
    const double posCharge = positivePart (chargeShape), negCharge = negativePart (chargeShape);

    // The fast exponent of log2(10) multiples serves as a fast power of ten.
    const double p4 = 10.0 * negBias - 0.95 * posBias + 3.51956875;
    const double p5 = 15.0 * negBias - posBias + 1.6787655;
    const double p6 = fastExp2 (static_cast<float> (0.8304820237 * negCharge - 8.3048202372 * posCharge + 15.0233201512));
    const double p7 = fastExp2 (static_cast<float> (-4.9828921423 * static_cast<double> (chargeShape) - 21.7143277884));
    const double p8 = 1.5f * positivePart (chargeShape) - 3.0f * negativePart (chargeShape) + 7.104557991027832f;
    const double p9 = 3.0f * positivePart (biasShift) - 3.0593669414520264f;
    const double p11 = static_cast<double> (fastExp2 (static_cast<float> ((3.13857 - negCharge + 1.0) * 0.5 * 3.3219280949)))
                     / 33.4113219929;

    Coefficients c;
    c.inputGain = inputGain (drive);
    // Drive starts at 1 and the table at 0, hence the - 1.
    c.makeup = ValveMath::makeupGain (makeupTableDb, drive - 1.0f);
    c.triode = triodes.front()->coefficientsFor (p4, p5, p6, p7, p8, p9, 0.0, p11);
    return c;
}

float PreAmp::process (float in, float drive, float chargeShape, float biasShift, float mix) noexcept
{
    // Recomputes every coefficient for each sample; a caller whose settings stay the same can keep
    // a Coefficients and use the other overload.
    return process (in, static_cast<double> (mix), coefficientsFor (drive, chargeShape, biasShift));
}
