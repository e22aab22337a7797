/*
 * Walks outwards from the frame in each channel, keeps the innermost stop on either side and
 * returns the closer one.
 */
#include "ZeroCrossing.h"

int nearestZeroCrossing (const juce::AudioBuffer<float>& buffer, int frame)
{
    const int n = buffer.getNumSamples();
    const int last = n - 1;

    // An empty buffer has last = -1, which jmax turns into 0.
    if (! juce::isPositiveAndBelow (frame, n) || buffer.getNumChannels() <= 0)
        return juce::jmax (0, frame < last - frame ? 0 : last);

    int left = 0, right = last;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        const float v = x[frame];
        auto sameSign = [v] (float s) { return (v > 0.0f && s > 0.0f) || (v < 0.0f && s < 0.0f); };

        int j = frame;

        while (j > 0 && sameSign (x[j]))
            --j;

        // With -0.4 at j and 0.1 after it, the quieter 0.1 is taken.
        if (j + 1 < n && std::abs (x[j]) > std::abs (x[j + 1]))
            ++j;

        // One channel's crossing is enough; the others may be loud here.
        left = juce::jmax (left, j);

        j = frame;

        while (j < last && sameSign (x[j]))
            ++j;

        if (j >= 1 && std::abs (x[j]) > std::abs (x[j - 1]))
            --j;

        right = juce::jmin (right, j);
    }

    return frame - left < right - frame ? left : right;
}
