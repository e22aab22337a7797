#pragma once

#include <cmath>

namespace veltrin
{

// One-pole peak follower with separate attack and release. Times are in milliseconds;
// a user that changes the rate sets the rate first and then the times.
struct EnvelopeFollower
{
    float sampleRate = 44100.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 40.0f; // placeholder: every user sets a release before use
    float envelope = 0.0f;
    bool analog = true;

    static constexpr double lnAnalog = -0.99967234081320612;  // ln 0.368
    static constexpr double lnDigital = -2.3025850929940455;  // ln 0.1

    // exp (L / (rate * ms * 0.001)); a time of 0 gives 0, so the follower jumps to the input.
    float coefficientFor (float milliseconds) const noexcept
    {
        const double t = milliseconds > 0.0f ? (double) milliseconds : 0.0;
        return (float) std::exp ((analog ? lnAnalog : lnDigital) / ((double) sampleRate * t * 0.001));
    }

    void setSampleRate (float rate) noexcept
    {
        if (rate > 0.0f && std::isfinite (rate))
            sampleRate = rate;
    }

    void setAttack (float milliseconds) noexcept
    {
        if (std::isfinite (milliseconds))
            attackCoefficient = coefficientFor (milliseconds);
    }

    void setRelease (float milliseconds) noexcept
    {
        if (std::isfinite (milliseconds))
            releaseCoefficient = coefficientFor (milliseconds);
    }

    // Takes a rectified value.
    float process (float x) noexcept
    {
        if (envelope < x)
            envelope = x + (envelope - x) * attackCoefficient;
        else
            envelope = x + (envelope - x) * releaseCoefficient;

        return envelope;
    }

    void reset() noexcept { envelope = 0.0f; }
};

} // namespace veltrin
