#pragma once

// Helpers that put audio into a Sample. Header-only: each test program compiles them with
// the definitions of the edition it links.

#include <JuceHeader.h>
#include "engine/sample/Sample.h"
#include "engine/sample/SampleAudio.h"
#include "support/TestSupport.h"

namespace testsupport
{
// Puts audio into a sample at once, the way a finished load takes it in: the audio and the
// file name only (no loop span, no slices).
inline void setSampleAudio (Sample& sample, juce::AudioBuffer<float> audio, double rate,
                            const juce::String& fileName = {})
{
    Sample::XmlContent content;
    content.audio = new SampleAudio (std::move (audio), rate);
    content.fileName = fileName;
    sample.applyXmlContent (content, false);
}

// Gives a sample audio the way a loaded loop has it: the loop spans the whole audio, the
// slice points (in seconds) are the given ones, up to the last one active.
inline void giveAudio (Sample& sample, juce::AudioBuffer<float> audio, juce::Array<double> points = {},
                       const juce::String& name = "loop", double sampleRate = 44100.0)
{
    Sample::XmlContent content;
    content.audio = new SampleAudio (std::move (audio), sampleRate);
    content.fileName = name;
    content.loopEnd = content.audio->getNumFrames() - 1;
    content.slicePoints = points;
    content.lastActiveSlice = juce::jmax (0, points.size() - 1);
    sample.applyXmlContent (content, false);
}

// Loads a file into a sample and pumps the message loop until the load has finished
// (succeeded or failed: the report tells which).
inline bool loadFileAndWait (Sample& sample, const juce::File& file, int timeoutMilliseconds = 10000)
{
    sample.loadFile (file);
    return runMessageLoopUntil ([&] { return sample.getLastLoadReport().finished; }, timeoutMilliseconds);
}
} // namespace testsupport
