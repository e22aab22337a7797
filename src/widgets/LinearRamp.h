#pragma once

// A value that walks in equal steps to a new target over a fixed number of samples,
// so gains and mixes change without clicks. Owned by one thread at a time; no lock.
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int stepsLeft = 0;
    int rampLength = 0;

    // Ends any running ramp: the next value is the target.
    void setRampLength (int samples) noexcept
    {
        rampLength = samples;
        stepsLeft = 0;
    }

    void setTarget (float x) noexcept
    {
        if (x == target)   // a NaN never compares equal, so it always counts as new
            return;

        target = x;
        stepsLeft = rampLength;

        if (rampLength > 0)
            step = (x - current) / (float) rampLength;
        else
            current = x;
    }

    float getNextValue() noexcept
    {
        if (stepsLeft > 0)
        {
            --stepsLeft;
            // The last step lands exactly on the target, free of accumulated rounding.
            current = stepsLeft == 0 ? target : current + step;
            return current;
        }

        return target;
    }
};
