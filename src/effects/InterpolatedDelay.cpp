#include "InterpolatedDelay.h"

namespace veltrin
{

void InterpolatedDelay::setMaximumDelay (int n)
{
    const int newCapacity = juce::jmax (0, n) + 10;

    if (newCapacity == capacity)
        return;

    line.reset (new float[(size_t) newCapacity]());
    capacity = newCapacity;
    writePosition = 0;
    // Keep the delay that was set, limited to the new line.
    setDelay (delay);
}

void InterpolatedDelay::setDelay (double delayInSamples)
{
    if (! std::isfinite (delayInSamples))
        return;

    delay = juce::jmax (0.0, delayInSamples);

    if (capacity > 0)
        delay = juce::jmin (delay, (double) juce::jmax (0, capacity - 2));

    updateReadPosition();
}

void InterpolatedDelay::updateReadPosition() noexcept
{
    readPosition = writePosition - (int) std::floor (delay);

    if (readPosition < 0)
        readPosition += capacity;

    if (readPosition < 0 || readPosition >= juce::jmax (1, capacity))
        readPosition = 0;
}

void InterpolatedDelay::clear() noexcept
{
    if (line != nullptr)
        std::fill (line.get(), line.get() + capacity, 0.0f);

    writePosition = 0;
    updateReadPosition();
}

float InterpolatedDelay::readInterpolated() const noexcept
{
    const float f = (float) (delay - std::floor (delay));
    const int previous = readPosition == 0 ? capacity - 1 : readPosition - 1;
    return f * line[(size_t) previous] + (1.0f - f) * line[(size_t) readPosition];
}

float InterpolatedDelay::processSample (float x)
{
    if (delay <= 0.0 || capacity == 0)
        return x * gain;

    float y;

    if (delay < 1.0)
    {
        // Below one sample the read slot is the oldest sample in the line; the term that
        // belongs there is the current input.
        const float f = (float) delay;
        y = f * readAt (1) + (1.0f - f) * x;
    }
    else
    {
        y = readInterpolated();
    }

    pushSample (x);
    return y * gain;
}

} // namespace veltrin
