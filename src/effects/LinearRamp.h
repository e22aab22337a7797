#pragma once

#include <atomic>
#include <cstring>

// A value that walks in equal steps to a new target over a fixed number of samples, so gains
// and mixes change without clicks.
//
// The target may be set from any thread (a parameter callback on the message thread while
// the audio thread steps the ramp): it is one atomic word, which the stepping thread takes
// when it next asks for a value. Everything else belongs to the stepping thread, and to
// preparation while nothing renders.
struct LinearRamp
{
    float current = 0.0f;
    float step = 0.0f;
    int stepsLeft = 0;
    int rampLength = 0;

    // Preparation: ends any running ramp and takes the newest target at once.
    void setRampLength (int samples) noexcept
    {
        rampLength = samples;
        stepsLeft = 0;
        rampTarget = current = target.load();
    }

    // Any thread. A target set before the first preparation (and without one) is taken at once.
    void setTarget (float x) noexcept       { target.store (x, std::memory_order_relaxed); }
    float getTarget() const noexcept        { return target.load (std::memory_order_relaxed); }

    // Stepping thread: jumps to a value without a ramp.
    void snapTo (float x) noexcept
    {
        target.store (x, std::memory_order_relaxed);
        rampTarget = current = x;
        stepsLeft = 0;
    }

    float getNextValue() noexcept
    {
        if (const float t = target.load (std::memory_order_relaxed); ! sameBits (t, rampTarget))
            begin (t);

        if (stepsLeft > 0)
        {
            --stepsLeft;
            // The last step lands exactly on the target, free of accumulated rounding.
            current = stepsLeft == 0 ? rampTarget : current + step;
            return current;
        }

        return rampTarget;
    }

private:
    void begin (float x) noexcept
    {
        rampTarget = x;
        stepsLeft = rampLength;

        if (rampLength > 0)
            step = (x - current) / (float) rampLength;
        else
            current = x;
    }

    // A NaN equals itself here, so a NaN target does not restart the ramp at every sample.
    static bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof (float)) == 0; }

    std::atomic<float> target { 0.0f };
    float rampTarget = 0.0f;
};
