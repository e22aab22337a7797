/*
 * Builds the pieces the sample tests share: a listener that turns notices into comparable text,
 * helpers that start a load and run the message loop until it ends, a predictable slicer, an empty
 * processor and buffers with known contents. Loads report through listener notices, so a helper
 * registers a recorder first, requests the load, and then waits for "changed" to be counted. The
 * slicer feeds points back into the sample it is given and counts its calls, which lets a test see
 * when slicing ran.
 */
#pragma once

#include <JuceHeader.h>
#include <functional>
#include <vector>
#include "engine/sample/Sample.h"
#include "support/SampleSupport.h"
#include "support/TestSupport.h"

namespace enginetest
{
// Records every notice of a sample, optionally into a log shared by several listeners.
struct RecordingListener : public Sample::Listener
{
    explicit RecordingListener (juce::String listenerTag = {}, juce::StringArray* sharedLog = nullptr)
        : tag (std::move (listenerTag)), shared (sharedLog) {}

    void sampleLoadStarted (Sample&) override         { note ("loadStarted"); }
    void sampleChanged (Sample&) override             { note ("changed"); }
    void slicesChanged (Sample&) override             { note ("slices"); }
    void baseNoteChanged (Sample&) override           { note ("baseNote"); }
    void selectedSliceChanged (Sample&) override      { note ("selected"); }
    void rootNoteDetected (Sample&) override          { note ("rootNote"); }
    void sampleLoadFailed (Sample&, const juce::String& reason) override
    {
        lastFailure = reason;
        note ("failed");
    }

    // The event is stored before the callback runs, so onEvent already finds it in count() and may
    // even remove this listener without losing the entry. A tag "a" and a notice "slices" give the
    // shared entry "a:slices".
    void note (const juce::String& what)
    {
        events.add (what);

        if (shared != nullptr)
            shared->add (tag + ":" + what);

        if (onEvent)
            onEvent (what);
    }

    int count (const juce::String& what) const
    {
        int n = 0;

        for (auto& e : events)
            if (e == what)
                ++n;

        return n;
    }

    juce::String tag;
    // Not owned: the log must outlive the listener. Null means that only the listener's own events
    // are kept.
    juce::StringArray* shared = nullptr;
    juce::StringArray events;
    juce::String lastFailure;
    std::function<void (const juce::String&)> onEvent;
};

// Requests a load and pumps the message loop until the sample reports the end of it.
inline bool loadAndWait (Sample& sample, const juce::File& file, int timeoutMs = 20000)
{
    RecordingListener l;
    sample.addListener (&l);
    sample.loadFile (file);
    // "changed" also follows a failed load, so true means that the load has ended, not that it
    // succeeded. Callers check the audio or the load report next. False means the timeout passed
    // first.
    const bool done = testsupport::runMessageLoopUntil ([&] { return l.count ("changed") > 0; }, timeoutMs);
    // The listener lives on this stack frame, so it has to be unregistered before the return,
    // after a timeout too.
    sample.removeListener (&l);
    return done;
}

inline bool loadXmlAndWait (Sample& sample, const juce::File& file, bool rescale, int timeoutMs = 20000)
{
    RecordingListener l;
    sample.addListener (&l);
    sample.loadXmlFile (file, rescale);
    const bool done = testsupport::runMessageLoopUntil ([&] { return l.count ("changed") > 0; }, timeoutMs);
    sample.removeListener (&l);
    return done;
}

// A slicer that cuts the sample into equal slices the way a grid mode does.
struct EqualSlices : public SliceMode
{
    void slice (Sample& s) override
    {
        ++sliceCalls;
        s.clearSlicePoints();
        // The time of the last frame, not the length. With 8000 frames at 44100 Hz the last point
        // is 7999 / 44100 s, so it still lies on a frame of the audio.
        const double seconds = (s.length.load() - 1) / s.sampleRate.load();

        // The loop includes numSlices itself because n slices need n + 1 boundaries: the default
        // of 4 adds five points, the last being the end marker.
        for (int i = 0; i <= numSlices; ++i)
            s.addSlicePoint (seconds * i / numSlices);
    }

    void refresh (Sample&) override                   { ++refreshCalls; }
    void reset (Sample&) override                     {}
    void sliceWithThreshold (float, Sample& s) override { slice (s); }
    void setMode (int index) override                 { mode = index; }
    int getMode() const override                      { return mode; }

    int numSlices = 4, mode = 0, sliceCalls = 0, refreshCalls = 0;
};

// A processor with nothing in it, for suspensions.
struct BareProcessor : public juce::AudioProcessor
{
    BareProcessor() : juce::AudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true)) {}

    const juce::String getName() const override                  { return "Bare"; }
    void prepareToPlay (double, int) override                   {}
    void releaseResources() override                            {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override                { return 0.0; }
    bool acceptsMidi() const override                           { return false; }
    bool producesMidi() const override                          { return false; }
    juce::AudioProcessorEditor* createEditor() override         { return nullptr; }
    bool hasEditor() const override                             { return false; }
    int getNumPrograms() override                               { return 1; }
    int getCurrentProgram() override                            { return 0; }
    void setCurrentProgram (int) override                       {}
    const juce::String getProgramName (int) override            { return {}; }
    void changeProgramName (int, const juce::String&) override  {}
    void getStateInformation (juce::MemoryBlock&) override      {}
    void setStateInformation (const void*, int) override        {}
};

// A stereo buffer with a constant level in [from, to) and silence elsewhere.
inline juce::AudioBuffer<float> makeLevelBlock (int totalFrames, int from, int to, float level)
{
    juce::AudioBuffer<float> b (2, totalFrames);
    b.clear();

    // The range is clamped to the buffer, and an empty range leaves it silent. Even frames get the
    // full level and odd frames half of it, so a level of 0.5 gives 0.5, 0.25, 0.5 and so on.
    for (int i = juce::jmax (0, from); i < juce::jmin (to, totalFrames); ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, (i % 2 == 0 ? 1.0f : 0.5f) * level);

    return b;
}
// Gives a sample audio (and optionally slice points) the way a load takes them in.
using testsupport::giveAudio;

// Frame i holds i / 1e6 on the left and -i / 1e6 on the right.
inline juce::AudioBuffer<float> makeRamp (int frames)
{
    juce::AudioBuffer<float> b (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        // Each value tells which frame it came from, so a test can prove where a cut began.
        // Expectations written as a frame number times 1.0e-6f repeat this float product and can
        // be compared exactly.
        b.setSample (0, i, (float) i * 1.0e-6f);
        b.setSample (1, i, (float) -i * 1.0e-6f);
    }

    return b;
}
} // namespace enginetest
