/*
 * Checks, on small buffers made in memory, which frame a position snaps to and which root note a
 * sample's pitch gives. Hand-written waveforms go straight to nearestZeroCrossing, with the
 * expected frames worked out from their signs. The pitch tests hand audio to a Sample, then join a
 * RecordingListener, then run DetectRootNote, so that both the stored note and the notice of it
 * are seen.
 */
#include <gtest/gtest.h>
#include "sample/EngineTestSupport.h"
#include "SlicingTestSupport.h"
#include "engine/slicing/AudioAnalyser.h"
#include "engine/sample/DetectRootNote.h"
#include "engine/slicing/ZeroCrossing.h"

using namespace enginetest;
using slicingtest::silence;

namespace
{
// The first channel sets the frame count and the others are indexed without a check, so pass at
// least one channel and make none shorter than the first.
juce::AudioBuffer<float> channelsOf (std::initializer_list<std::vector<float>> channels)
{
    const int frames = (int) channels.begin()->size();
    juce::AudioBuffer<float> b ((int) channels.size(), frames);
    int ch = 0;

    for (auto& c : channels)
    {
        for (int i = 0; i < frames; ++i)
            b.setSample (ch, i, c[(size_t) i]);
        ++ch;
    }

    return b;
}

TEST (ZeroCrossing, SnapsToTheNearerSideOfTheCrossings)
{
    const auto one = channelsOf ({ { -0.3f, -0.2f, 0.4f, 0.6f, 0.5f, -0.05f, -0.3f } });
    const auto two = channelsOf ({ { -0.3f, -0.2f, 0.4f, 0.6f, 0.5f, -0.05f, -0.3f },
                                   {  0.1f,  0.2f, 0.3f, -0.4f, -0.5f, -0.6f, 0.7f } });
    const auto zeros = channelsOf ({ { 0.5f, 0.0f, 0.2f, 0.3f } });

    struct Case { const char* name; const juce::AudioBuffer<float>& buffer; int frame, expected; };
    // In "one" the sign changes between frames 1 and 2 and between 4 and 5; the quieter sides are
    // 1 and 5. Frame 3 is two away from both, hence the tie.
    const Case cases[] = {
        { "towards the quieter left neighbour", one, 2, 1 },
        { "equal distances go right", one, 3, 5 },
        { "right is nearer", one, 4, 5 },
        { "negative run", one, 6, 5 },
        { "before the start", one, -1, 0 },
        { "beyond the end", one, 7, 6 },
        { "far beyond the end", one, 100, 6 },
        // Left is the latest of the channels' left candidates, right the earliest right one.
        { "two channels, frame 2", two, 2, 2 },
        { "two channels, frame 4", two, 4, 5 },
        { "an exact zero is its own crossing", zeros, 1, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (nearestZeroCrossing (c.buffer, c.frame), c.expected) << c.name;

    EXPECT_EQ (nearestZeroCrossing (juce::AudioBuffer<float>(), 0), 0);
}

TEST (RootNote, ASteadyToneSetsTheRootNoteAndTellsTheListeners)
{
    struct Case { double frequency; int note; };

    // Notes count semitones with 440 Hz as 69: 110 Hz is two octaves lower, 69 - 24 = 45.
    for (auto c : { Case { 110.0, 45 }, Case { 261.63, 60 }, Case { 440.0, 69 } })
    {
        Sample sample;
        // Long enough that the first and the last (partly empty) analysis frames weigh little.
        giveAudio (sample, testsupport::makeSine (c.frequency, 44100.0, 4.0));
        RecordingListener listener;
        sample.addListener (&listener);

        DetectRootNote detector;
        detector.detect (sample);
        EXPECT_EQ (sample.rootNote.load(), (double) c.note) << c.frequency;
        EXPECT_EQ (listener.count ("rootNote"), 1);
        // The listener is destroyed before the sample, which must not keep a pointer to it.
        sample.removeListener (&listener);
    }
}

TEST (RootNote, NoPitchOrNoAudioChangesNothing)
{
    DetectRootNote detector;

    for (int frames : { 0, 3, 44100 })
    {
        Sample sample;

        if (frames > 0)
            giveAudio (sample, silence (2, frames));   // silence

        // Set after the audio is given, so the 50 checked below can only have survived detect.
        sample.rootNote = 50.0;
        RecordingListener listener;
        sample.addListener (&listener);
        detector.detect (sample);
        EXPECT_EQ (sample.rootNote.load(), 50.0) << frames;
        EXPECT_EQ (listener.count ("rootNote"), 0);
        sample.removeListener (&listener);
    }

    // The tone has a clear pitch, so the 0 comes from the unknown method.
    AnalysisSettings s;
    s.method = "no such method";
    EXPECT_EQ (AudioAnalyser::detectPitch (testsupport::makeSine (110.0, 44100.0, 0.5), s), 0);
}
} // namespace
