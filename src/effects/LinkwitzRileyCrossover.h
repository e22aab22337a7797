#pragma once

// Fourth-order Linkwitz-Riley split of one channel into a low and a high band whose sum
// is an all-pass. Works in double precision; the input history is shared by both outputs.
struct LinkwitzRileyCrossover
{
    LinkwitzRileyCrossover() { computeCoefficients(); }

    // Both setters recompute the coefficients. Frequencies are limited to just below
    // half the sample rate; values that are not positive and finite are ignored.
    void setSampleRate (double newSampleRate);
    void setFrequency (double hz);
    void computeCoefficients();
    void reset();

    void process (double x, double& low, double& high) noexcept
    {
        low = lp[0] * x + lp[1] * x1 + lp[2] * x2 + lp[3] * x3 + lp[4] * x4
              - b[0] * lo1 - b[1] * lo2 - b[2] * lo3 - b[3] * lo4;
        high = hp[0] * x + hp[1] * x1 + hp[2] * x2 + hp[3] * x3 + hp[4] * x4
               - b[0] * hi1 - b[1] * hi2 - b[2] * hi3 - b[3] * hi4;

        x4 = x3; x3 = x2; x2 = x1; x1 = x;
        lo4 = lo3; lo3 = lo2; lo2 = lo1; lo1 = low;
        hi4 = hi3; hi3 = hi2; hi2 = hi1; hi1 = high;
    }

    bool isFinite() const noexcept;

    double sampleRate = 44000.0;
    double frequency = 1000.0;
    double b[4] {};
    double lp[5] {};
    double hp[5] {};
    double x1 = 0, x2 = 0, x3 = 0, x4 = 0;
    double lo1 = 0, lo2 = 0, lo3 = 0, lo4 = 0;
    double hi1 = 0, hi2 = 0, hi3 = 0, hi4 = 0;
};
