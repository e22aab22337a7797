#pragma once

#include "AudioComponent.h"

namespace veltrin
{

// A phase accumulator running from 0 to 1 at a frequency in Hz. Its own output is 0;
// the sine LFO below is the oscillator that every user takes.
class Oscillator : public AudioComponent
{
public:
    Oscillator() = default;

    void setSampleRate (double newSampleRate) override;
    virtual void updateIncrement();

    void setFrequency (double hz);
    double getFrequency() const noexcept { return frequency; }

    void resetPhase() noexcept { phase = startPhase; }
    void setPhase (float newPhase) noexcept { phase = newPhase; }
    void setStartPhase (float newStartPhase) noexcept { startPhase = newStartPhase; }
    float getPhase() const noexcept { return phase; }
    float getStartPhase() const noexcept { return startPhase; }
    float getIncrement() const noexcept { return increment; }

protected:
    // Advances by one step and wraps into (0, 1]: a phase of exactly 0 becomes 1.
    float advancePhase() noexcept;

    static constexpr float twoPi = 6.2831855f;
    // Deliberately 22/7 rather than pi: the sine below starts just above 0 and falls first.
    static constexpr float phaseOffset = 22.0f / 7.0f;

    float increment = (float) (440.0 / 44100.0);
    float phase = 0.0f;
    float startPhase = 0.0f;
    double frequency = 440.0;
    double oscillatorSampleRate = 44100.0;
};

// Sine between -1 and 1 from the fast rational approximation, once per step.
class SineLFO : public Oscillator
{
public:
    float getNextSample() override;
};

} // namespace veltrin
