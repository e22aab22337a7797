/*
 * Hands blocks of rectified output from the pushing thread to a timer, which turns them into
 * levels for the listeners. The ready flag says whose turn it is with frontBuffer: pushSample
 * copies a full block there only while the flag is clear, and timerCallback clears it after
 * reading. Blocks that fill up in the meantime are dropped.
 */
#include "LevelMeter.h"

namespace veltrin
{

// The share of the old distance to the input that remains after one update; 0 makes the envelope
// jump. At rate 60 and 10 ms the divisor is 0.6, giving about exp (-1 / 0.6) = 0.19. The rate is
// timer updates per second, not audio samples.
float LevelMeter::Follower::coefficientFor (float milliseconds) const
{
    if (milliseconds <= 0.0f || rate <= 0.0f)
        return 0.0f;

    const double base = std::log (useTimeConstant ? 0.368 : 0.1);
    return (float) std::exp (base / ((double) rate * milliseconds * 0.001));
}

float LevelMeter::Follower::process (float input)
{
    const float c = envelope < input ? attackCoefficient : releaseCoefficient;
    envelope = input + (envelope - input) * c;
    return envelope;
}

LevelMeter::LevelMeter (const juce::String& meterName) : name (meterName)
{
    for (auto& f : followers)
    {
        f.rate = (float) refreshRate;
        f.setAttack (0.0f);
        f.setRelease (10.0f);
    }

    frontBuffer.clear();
    backBuffer.clear();
    startTimer (juce::jmax (1, 1000 / refreshRate));
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

void LevelMeter::setRefreshRate (int updatesPerSecond)
{
    refreshRate = updatesPerSecond;

    if (refreshRate < 1)
    {
        stopTimer();
        return;
    }

    for (auto& f : followers)
    {
        f.rate = (float) refreshRate;
        f.setAttack (0.0f);
        // One update period, so the divisor is 1 at any rate and each update keeps about 0.37 of
        // the distance when falling.
        f.setRelease (1000.0f / (float) refreshRate);
    }

    startTimer (juce::jmax (1, 1000 / refreshRate));
}

void LevelMeter::pushSample (float left, float right) noexcept
{
    // A full block is handed over by the push that follows it, not by the one that fills it.
    if (writePosition >= blockSize)
    {
        if (! ready.load())
        {
            frontBuffer.copyFrom (0, 0, backBuffer, 0, 0, blockSize);
            frontBuffer.copyFrom (1, 0, backBuffer, 1, 0, blockSize);
            ready.exchange (true);
        }

        writePosition = 0;
    }

    backBuffer.setSample (0, writePosition, std::abs (left));
    backBuffer.setSample (1, writePosition, std::abs (right));
    ++writePosition;
}

void LevelMeter::pushSamples (const float* left, const float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        pushSample (left[i], right[i]);
}

void LevelMeter::timerCallback()
{
    if (! ready.load())
        return;

    if (peakMode)
    {
        float env[2];

        for (int ch = 0; ch < 2; ++ch)
            env[ch] = followers[ch].process (frontBuffer.getMagnitude (ch, 0, blockSize));

        listeners.call ([&] (Listener& l) { l.peakLevelsChanged (env[0], env[1]); });
    }

    if (rmsMode)
    {
        const float l = frontBuffer.getRMSLevel (0, 0, blockSize);
        const float r = frontBuffer.getRMSLevel (1, 0, blockSize);
        listeners.call ([&] (Listener& x) { x.rmsLevelsChanged (l, r); });
    }

    // Must come last: once cleared, the pushing thread may overwrite frontBuffer.
    ready.store (false);
}

} // namespace veltrin
