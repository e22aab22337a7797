#pragma once

#include "AudioComponent.h"
#include <memory>

namespace veltrin
{

// A circular delay line with a fractional (linearly interpolated) read. Users may also
// treat it as a raw line: before the current input is written, the slot k places behind
// the write position holds the input of k samples ago (1 <= k < capacity), and the slot
// at the write position holds the oldest stored sample.
class InterpolatedDelay : public AudioComponent
{
public:
    InterpolatedDelay() = default;

    // Sizes the line for delays of up to n samples (capacity n + 10). Allocates: call it
    // from constructors and sample-rate changes only. The same capacity keeps the line.
    void setMaximumDelay (int n);

    // The delay is kept within 0 ... capacity - 2 so every read stays inside the line;
    // a value that is not finite is ignored.
    void setDelay (double delayInSamples);
    double getDelay() const noexcept { return delay; }

    void clear() noexcept;

    float readInterpolated() const noexcept;
    float processSample (float x) override;

    // Raw-line access.
    void pushSample (float x) noexcept
    {
        line[(size_t) writePosition] = x;
        if (++writePosition >= capacity) writePosition = 0;
        if (++readPosition >= capacity) readPosition = 0;
    }

    // The input of k samples ago (before the current input is written), 0 <= k < capacity.
    float readAt (int k) const noexcept
    {
        int index = writePosition - k;
        if (index < 0) index += capacity;
        return line[(size_t) index];
    }

    float* getLine() noexcept { return line.get(); }
    int getCapacity() const noexcept { return capacity; }
    int getWritePosition() const noexcept { return writePosition; }
    int getReadPosition() const noexcept { return readPosition; }

    void setGain (float newGain) noexcept { gain = newGain; }
    float getGain() const noexcept { return gain; }
    void setCoefficient (float newCoefficient) noexcept { coefficient = newCoefficient; }
    float getCoefficient() const noexcept { return coefficient; }

private:
    void updateReadPosition() noexcept;

    double delay = 1.0;
    float gain = 1.0f;
    float coefficient = 0.0f;
    std::unique_ptr<float[]> line;
    int readPosition = 0;
    int writePosition = 0;
    int capacity = 0;
};

} // namespace veltrin
