#pragma once

#include <gtest/gtest.h>
#include <JuceHeader.h>
#include <functional>

namespace testsupport
{
// The temporary folder that HOME points at for this test process (made before JUCE
// starts, removed at exit), so no test touches a real user's files.
juce::File tempHome();

// A fresh, empty folder inside the temporary HOME.
juce::File makeTempFolder (const juce::String& prefix = "t");

// Whether the system lets a thread of this process run at a real-time priority (as hosts run
// their audio threads).
bool realtimePrioritiesGranted();

// The tempos and host rates at which every player's timing is checked: a slow, the default
// and a fast tempo, at the three common device rates.
constexpr double timingTempos[] = { 90.0, 120.0, 174.0 };
constexpr double timingRates[] = { 44100.0, 48000.0, 96000.0 };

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

// Channel-wise (alpha too) comparison of two colours within a tolerance.
::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance);

// Mouse events from the main mouse source, at positions local to the component they are
// handed to (as its own mouseDown, mouseDrag, mouseUp or mouseWheelMove would receive).
// Every field: where the button went down, whether JUCE would count the gesture as a drag.
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods, int clicks,
                             juce::Point<float> downPosition, bool dragged, float pressure = 1.0f);
// Pressed where it is, not dragged: a press, a click or a wheel turn (left button unless told).
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position,
                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1);
juce::MouseEvent mouseAt (juce::Component& c, int x, int y,
                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1);
// A step of a gesture whose button went down at (downX, downY): a drag once it has moved.
juce::MouseEvent mouseFrom (juce::Component& c, int x, int y, int downX, int downY,
                            juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);

// Pumps the message loop for the given time (timers, async updates, posted calls).
void runMessageLoop (int milliseconds);
// Pumps the message loop until the condition holds or the timeout passes.
bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMilliseconds = 5000);
// Delivers every message posted so far (and what they post in turn, up to a marker posted
// now): a "nothing happened" check after it has seen whatever an earlier call sent.
bool deliverPostedMessages (int timeoutMilliseconds = 10000);
} // namespace testsupport
