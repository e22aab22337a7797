#pragma once

#include <cmath>

namespace veltrin
{
namespace effectmath
{
    // Linear factor of a level in decibels, computed in double precision.
    inline float decibelsToGain (float dB) noexcept
    {
        return (float) std::pow (10.0, (double) dB / 20.0);
    }

    // The highest cutoff the resonant filters and crossovers accept: just below half the
    // sample rate, where their tangent-warped coefficients still describe a stable filter.
    inline double maximumCutoff (double sampleRate) noexcept
    {
        return 0.49 * sampleRate;
    }

    inline double limitCutoff (double hz, double sampleRate) noexcept
    {
        const double top = maximumCutoff (sampleRate);
        return hz < 1.0 ? 1.0 : (hz > top ? top : hz);
    }

    // Coefficient of the one-pole smoothers: 1 - f / (0.5 * sampleRate). The frequency is
    // limited to 0 ... half the sample rate, which keeps the coefficient within 0 ... 1
    // (a stable filter) at any sample rate.
    inline float onePoleCoefficient (double hz, double sampleRate) noexcept
    {
        const double nyquist = 0.5 * sampleRate;
        const double f = hz < 0.0 ? 0.0 : (hz > nyquist ? nyquist : hz);
        return (float) (1.0 - f / nyquist);
    }

    inline bool isFinite (float x) noexcept { return std::isfinite (x); }
} // namespace effectmath
} // namespace veltrin
