#pragma once

#include <JuceHeader.h>
#include "engine/sample/Sample.h"
#include "engine/sample/SampleAudio.h"
#include "support/SampleSupport.h"

namespace insttest
{
// Puts generated audio into a sample at once, the way a finished load does.
using testsupport::setSampleAudio;

// A constant ("DC") stereo buffer: handy to read gains straight off the output.
inline juce::AudioBuffer<float> makeConstant (int frames, float left, float right)
{
    juce::AudioBuffer<float> b (2, frames);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), left, frames);
    juce::FloatVectorOperations::fill (b.getWritePointer (1), right, frames);
    return b;
}

inline juce::MidiBuffer noteOnAt (int note, int offset, int velocity = 127)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), offset);
    return m;
}
} // namespace insttest
