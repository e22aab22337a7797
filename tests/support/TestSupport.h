#pragma once

#include <JuceHeader.h>
#include <functional>

namespace testsupport
{
// The temporary folder that HOME points at for this test process (made before JUCE
// starts, removed at exit), so no test touches a real user's files.
juce::File tempHome();

// A fresh, empty folder inside the temporary HOME.
juce::File makeTempFolder (const juce::String& prefix = "t");

// Generated audio.
juce::AudioBuffer<float> makeSine (double frequency, double sampleRate, double seconds,
                                   int channels = 2, float amplitude = 0.5f);
// Decaying noise bursts ("drum hits") at the given frame positions.
juce::AudioBuffer<float> makeHits (const juce::Array<int>& positions, int totalFrames, double sampleRate,
                                   int channels = 2, float amplitude = 0.8f, double decaySeconds = 0.05);

// Writes a buffer with one of JUCE's writers chosen by the file's extension
// (".wav", ".aif"/".aiff", ".flac", ".ogg"); bits 16, 24 or 32 (float for WAV).
bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer,
                     double sampleRate, int bitsPerSample = 24,
                     const juce::StringPairArray& metadata = {});

// Paints a component and its children into a fresh image (no window needed).
juce::Image paint (juce::Component& c);
// Writes an image as <build>/screenshots/<name>.png for a person to look at.
bool writePng (const juce::Image& image, const juce::String& name);

// Pumps the message loop for the given time (timers, async updates, posted calls).
void runMessageLoop (int milliseconds);
// Pumps the message loop until the condition holds or the timeout passes.
bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMilliseconds = 5000);
// Delivers every message posted so far (and what they post in turn, up to a marker posted
// now): a "nothing happened" check after it has seen whatever an earlier call sent.
bool deliverPostedMessages (int timeoutMilliseconds = 10000);
} // namespace testsupport
