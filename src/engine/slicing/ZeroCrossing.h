#pragma once

#include <JuceHeader.h>

// The frame nearest to `frame` where the audio crosses zero in every channel's view: the
// closest frame on each side that still has the sign of the frame's value, or its
// neighbour across the crossing when that one is quieter. Ties go to the right. A frame
// outside the buffer gives the nearer end.
int nearestZeroCrossing (const juce::AudioBuffer<float>& buffer, int frame);
