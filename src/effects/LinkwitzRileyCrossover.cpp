/*
 * Computes the coefficients for the band split that process runs sample by sample. Both outputs
 * share one denominator, so b serves the low and the high band and only the numerators lp and hp
 * differ. The setters recompute coefficients and leave the filter history alone; reset does the
 * reverse.
 */
#include "LinkwitzRileyCrossover.h"
#include "EffectMath.h"
#include <cmath>

void LinkwitzRileyCrossover::setSampleRate (double newSampleRate)
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    computeCoefficients();
}

void LinkwitzRileyCrossover::setFrequency (double hz)
{
    if (hz > 0.0 && std::isfinite (hz))
        frequency = hz;

    computeCoefficients();
}

void LinkwitzRileyCrossover::computeCoefficients()
{
    const double pi = 3.14159265358979323846;
    const double sqrt2 = std::sqrt (2.0);
    const double f = veltrin::effectmath::limitCutoff (frequency, sampleRate);
    const double wc = 2.0 * pi * f;
    const double wc2 = wc * wc, wc3 = wc2 * wc, wc4 = wc2 * wc2;
    // Bilinear transform constant, pre-warped so that the split falls exactly at f. With f at a
    // quarter of the sample rate the tangent is 1, k equals wc and den is about 11.66 * wc4, so
    // lp[0] is about 0.086 and b[0] and b[2] vanish.
    const double k = wc / std::tan (pi * f / sampleRate);
    const double k2 = k * k, k3 = k2 * k, k4 = k2 * k2;
    const double den = k4 + 2.0 * sqrt2 * wc * k3 + 4.0 * wc2 * k2 + 2.0 * sqrt2 * wc3 * k + wc4;

    b[0] = 4.0 * (wc4 + sqrt2 * wc3 * k - k4 - sqrt2 * wc * k3) / den;
    b[1] = (6.0 * wc4 - 8.0 * wc2 * k2 + 6.0 * k4) / den;
    b[2] = 4.0 * (wc4 - sqrt2 * wc3 * k + sqrt2 * wc * k3 - k4) / den;
    b[3] = (k4 - 2.0 * sqrt2 * wc3 * k + wc4 - 2.0 * sqrt2 * wc * k3 + 4.0 * wc2 * k2) / den;

    lp[0] = lp[4] = wc4 / den;
    lp[1] = lp[3] = 4.0 * wc4 / den;
    lp[2] = 6.0 * wc4 / den;

    hp[0] = hp[4] = k4 / den;
    hp[1] = hp[3] = -4.0 * k4 / den;
    hp[2] = 6.0 * k4 / den;
}

void LinkwitzRileyCrossover::reset()
{
    x1 = x2 = x3 = x4 = 0.0;
    lo1 = lo2 = lo3 = lo4 = 0.0;
    hi1 = hi2 = hi3 = hi4 = 0.0;
}

bool LinkwitzRileyCrossover::isFinite() const noexcept
{
    // One NaN or infinity makes the whole sum non-finite, so a single test covers the full
    // history.
    return std::isfinite (x1 + x2 + x3 + x4 + lo1 + lo2 + lo3 + lo4 + hi1 + hi2 + hi3 + hi4);
}
