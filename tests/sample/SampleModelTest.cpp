/*
 * Checks the parts of Sample that work without reading a file: listeners, slice points and the
 * active range, slicing inside a suspension, clearing, cropping and exporting slices. Audio is put
 * in directly, mostly as a ramp whose values name their own frame, so a cut can be traced to its
 * exact position. Some notices are told at once and others are posted; tests of posted ones check
 * that nothing has arrived, run the message loop briefly and then count. Listeners are
 * unregistered before they go out of scope.
 */
#include <gtest/gtest.h>
#include <thread>
#include "EngineTestSupport.h"
#include "engine/ProcessingSuspension.h"
#include "core/DragOutFolder.h"

using namespace enginetest;

namespace
{
constexpr double rate = 44100.0;

//==============================================================================
TEST (SampleListeners, NewestFirstAndEveryListenerHearsTheSlicingWhenOneIsAdded)
{
    Sample sample;
    juce::StringArray log;
    RecordingListener a ("a", &log), b ("b", &log), c ("c", &log);

    sample.addListener (&a);
    sample.addListener (&b);
    // Adding a and b has already sent "slices" notices into the shared log. They are dropped so
    // that only those caused by adding c are compared.
    log.clear();

    sample.addListener (&c);
    EXPECT_EQ (log, juce::StringArray ({ "c:slices", "b:slices", "a:slices" }));

    // A second add adds nothing but tells everyone again; so does a null listener.
    log.clear();
    sample.addListener (&c);
    sample.addListener (nullptr);
    EXPECT_EQ (sample.getNumListeners(), 3);
    EXPECT_EQ (log, juce::StringArray ({ "c:slices", "b:slices", "a:slices", "c:slices", "b:slices", "a:slices" }));

    sample.removeListener (&a);
    sample.removeListener (&b);
    sample.removeListener (&c);
}

TEST (SampleListeners, AListenerMayRemoveItselfOrAnotherDuringANotice)
{
    Sample sample;
    juce::StringArray log;
    RecordingListener a ("a", &log), b ("b", &log), c ("c", &log);
    sample.addListener (&a);
    sample.addListener (&b);
    sample.addListener (&c);

    // c (told first) removes a, which is then skipped; b removes itself.
    c.onEvent = [&] (const juce::String& what) { if (what == "baseNote") sample.removeListener (&a); };
    b.onEvent = [&] (const juce::String& what) { if (what == "baseNote") sample.removeListener (&b); };
    log.clear();

    sample.setBaseNote (36);
    // b is in the log although it removes itself, because a listener records the notice before its
    // callback runs. a was still registered when the notice began, so its absence shows that a
    // removal takes effect within the same round.
    EXPECT_EQ (log, juce::StringArray ({ "c:baseNote", "b:baseNote" }));
    EXPECT_EQ (sample.baseNote.load(), 36);
    EXPECT_EQ (sample.getNumListeners(), 1);
    sample.removeListener (&c);
}

TEST (SampleListeners, SelectedSliceStaysWithin0To126)
{
    struct Case { int index; bool taken; };

    Sample sample;
    RecordingListener l;
    sample.addListener (&l);

    for (auto c : { Case { 126, true }, Case { 127, false }, Case { -1, false }, Case { 0, true }, Case { 5000, false } })
    {
        // The value to expect when an index is refused. In list order the selection goes 126,
        // stays at 126 for 127 and -1, becomes 0, and stays at 0 for 5000. A refused index is not
        // clamped and sends no notice.
        const int before = sample.selectedSlice.load();
        l.events.clear();
        sample.setSelectedSlice (c.index);

        EXPECT_EQ (sample.selectedSlice.load(), c.taken ? c.index : before) << c.index;
        EXPECT_EQ (l.count ("selected"), c.taken ? 1 : 0) << c.index;
    }

    sample.removeListener (&l);
}

//==============================================================================
TEST (SlicePoints, AddedPointsAreSortedInAndAnnouncedLater)
{
    EqualSlices slicer;
    Sample sample (true);
    // The slicer is set before the points, because setting a mode on a sample without audio
    // empties the list.
    sample.setSliceMode (&slicer);
    sample.setSlicePointsFromString ("0,1,2,3");
    sample.lastActiveSlice = 3;

    RecordingListener l;
    sample.addListener (&l);
    l.events.clear();

    // An equal value goes after the entry it equals.
    EXPECT_TRUE (sample.addSlicePoint (2.0));
    EXPECT_TRUE (sample.addSlicePoint (0.5));
    EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 0.0, 0.5, 1.0, 2.0, 2.0, 3.0 }));
    // Each added point moves the end of the active range up by one, from 3 to 4 to 5, so the range
    // still reaches the last point of the longer list.
    EXPECT_EQ (sample.lastActiveSlice.load(), 5);
    EXPECT_EQ (slicer.refreshCalls, 2);

    // The notices are posted, so none can arrive before the message loop runs, and then there is
    // one for each point. The two refused values below add no point.
    EXPECT_EQ (l.count ("slices"), 0);
    testsupport::runMessageLoop (20);
    EXPECT_EQ (l.count ("slices"), 2);

    EXPECT_FALSE (sample.addSlicePoint (std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE (sample.addSlicePoint (std::numeric_limits<double>::infinity()));
    EXPECT_EQ (sample.getNumSlicePoints(), 6);
    sample.removeListener (&l);
}

TEST (SlicePoints, NoPointMakesA129thSlice)
{
    Sample sample (true);

    // n points bound n - 1 slices, so the full list of maxSlicePoints points makes the 128 slices
    // checked next. One more point would make the 129th.
    for (int i = 0; i < Sample::maxSlicePoints; ++i)
        ASSERT_TRUE (sample.addSlicePoint (i * 0.01));

    EXPECT_EQ (sample.getNumSlices(), 128);
    EXPECT_FALSE (sample.addSlicePoint (0.5));
    EXPECT_FALSE (sample.setSlicePoint (500, 0.5));     // would append
    EXPECT_TRUE (sample.setSlicePoint (3, 0.025));      // moving one is fine
    EXPECT_EQ (sample.getNumSlicePoints(), Sample::maxSlicePoints);

    // A longer list handed over keeps its end marker.
    juce::Array<double, juce::CriticalSection> many;

    // 300 points are more than the list may hold. The shortened list still ends in the last value,
    // 299 * 0.1, because that point marks the end of the last slice; simply cutting the list off
    // would shorten the loop.
    for (int i = 0; i < 300; ++i)
        many.add (i * 0.1);

    sample.replaceSlicePoints (many);
    EXPECT_EQ (sample.getNumSlicePoints(), Sample::maxSlicePoints);
    EXPECT_EQ (sample.getSlicePoints().getLast(), 299 * 0.1);
    EXPECT_EQ (sample.lastActiveSlice.load(), 128);

    // 402 entries: a 0, four hundred 1s and a final 9. Reading text keeps to the same limit and
    // also saves the last entry.
    sample.setSlicePointsFromString (juce::String ("0,") + juce::String::repeatedString ("1,", 400) + "9");
    EXPECT_EQ (sample.getNumSlicePoints(), Sample::maxSlicePoints);
    EXPECT_EQ (sample.getSlicePoints().getLast(), 9.0);
    // Delivers the notices posted by the calls above while the sample still exists.
    testsupport::runMessageLoop (20);
}

TEST (SlicePoints, MovingTheMarkersSetsTheActiveRange)
{
    struct Case
    {
        const char* what;
        int index;
        double seconds;
        // The active range expected after the move. A first of 7 also tells the loop below to
        // begin with that value.
        int first, last;
    };

    EqualSlices slicer;

    // Moving the start marker makes the range begin at the last inner boundary that is not after
    // it: 2.5 has passed 1 and 2, so first becomes 2, and exactly 2.0 gives 2 as well. Moving the
    // end marker makes the range stop at the first inner boundary after it: 1.5 gives 2. Past the
    // inner boundaries, the end stays at entry 4.
    for (auto c : { Case { "start below entry 1",        0, 0.5, 0, 4 },
                    Case { "start past entries 1 and 2", 0, 2.5, 2, 4 },
                    Case { "start on an entry",          0, 2.0, 2, 4 },
                    Case { "start past every boundary",  0, 3.5, 7, 4 },   // unchanged
                    Case { "end below entry n-2",        4, 1.5, 0, 2 },
                    Case { "end past entry n-2",         4, 3.5, 0, 4 },
                    Case { "end below every boundary",   4, 0.5, 0, 1 },
                    Case { "an inner boundary",          2, 2.2, 0, 4 } })
    {
        Sample sample (true);
        sample.setSliceMode (&slicer);
        sample.setSlicePointsFromString ("0,1,2,3,4");
        // A start of 3.5 is past the inner boundaries 1, 2 and 3, and the range start is then left
        // as it was. Beginning with 7 instead of 0 makes "left alone" different from "reset to 0".
        sample.firstActiveSlice = c.first == 7 ? 7 : 0;
        sample.lastActiveSlice = 4;

        RecordingListener l;
        sample.addListener (&l);
        l.events.clear();
        const int refreshes = slicer.refreshCalls;

        EXPECT_TRUE (sample.setSlicePoint (c.index, c.seconds));
        EXPECT_EQ (sample.getSlicePoint (c.index), c.seconds) << c.what;
        EXPECT_EQ (sample.firstActiveSlice.load(), c.first) << c.what;
        EXPECT_EQ (sample.lastActiveSlice.load(), c.last) << c.what;
        EXPECT_EQ (l.count ("slices"), 1) << c.what;       // at once, on this thread
        // Counted against the value taken before the move, because the one slicer is shared by all
        // the cases and its counter keeps growing.
        EXPECT_EQ (slicer.refreshCalls, refreshes + 1) << c.what;
        sample.removeListener (&l);
    }

    Sample sample (true);
    sample.setSlicePointsFromString ("0,1");
    EXPECT_FALSE (sample.setSlicePoint (-1, 0.5));
    // Index 7 does not exist in a list of two, so the point is added at the end and becomes entry
    // 2. A negative index is refused and changes nothing.
    EXPECT_TRUE (sample.setSlicePoint (7, 5.0));          // past the end: appended
    EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 0.0, 1.0, 5.0 }));
}

TEST (SlicePoints, ReplacingHandsTheOldPointsBack)
{
    Sample sample (true);
    sample.setSlicePointsFromString ("0,1,2");
    sample.firstActiveSlice = 1;

    juce::Array<double, juce::CriticalSection> fresh;
    fresh.addArray (juce::Array<double> { 0.0, 0.25, 0.5, 0.75 });

    RecordingListener l;
    sample.addListener (&l);
    l.events.clear();

    // The lists are exchanged, so the caller's array holds the three old points afterwards. The
    // active range is set to the whole new list, 0 to 3, even though it began at 1 before.
    sample.replaceSlicePoints (fresh);
    EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 0.0, 0.25, 0.5, 0.75 }));
    EXPECT_EQ (fresh.size(), 3);
    EXPECT_EQ (sample.firstActiveSlice.load(), 0);
    EXPECT_EQ (sample.lastActiveSlice.load(), 3);
    EXPECT_EQ (l.count ("slices"), 0);
    testsupport::runMessageLoop (20);
    EXPECT_EQ (l.count ("slices"), 1);
    sample.removeListener (&l);
}

TEST (SlicePoints, TextIsReadInOrderWithoutNotice)
{
    Sample sample (true);
    RecordingListener l;
    sample.addListener (&l);
    l.events.clear();

    // The entries stay in the order of the text and are not sorted. An empty entry and "abc" both
    // read as 0.0, while 1e999 overflows to infinity and is left out, which leaves four points.
    sample.setSlicePointsFromString ("2.5,,0.5,abc,1e999");
    EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 2.5, 0.0, 0.5, 0.0 }));
    EXPECT_TRUE (l.events.isEmpty());

    sample.setSlicePointsFromString ({});
    EXPECT_EQ (sample.getNumSlicePoints(), 0);
    sample.removeListener (&l);

    // An index without a point gives 0.0, in an empty list as well as past the end or below zero.
    // A real point is its seconds times the sample rate: 0.5 s is frame 22050.
    EXPECT_EQ (sample.getSlicePointInSamples (0), 0.0);
    sample.setSlicePointsFromString ("0.5");
    EXPECT_EQ (sample.getSlicePointInSamples (0), 0.5 * 44100.0);
    EXPECT_EQ (sample.getSlicePointInSamples (1), 0.0);
    EXPECT_EQ (sample.getSlicePointInSamples (-1), 0.0);
}

//==============================================================================
// Records whether each call came while the processor was suspended.
struct CheckingSlicer : public EqualSlices
{
    explicit CheckingSlicer (juce::AudioProcessor& p) : processor (p) {}

    // The flag is stored before the slicing starts. Each point added during it calls refresh, so
    // the slice's own flag comes first, followed by one for each point.
    void slice (Sample& s) override                          { suspended.add (processor.isSuspended()); EqualSlices::slice (s); }
    void refresh (Sample& s) override                        { suspended.add (processor.isSuspended()); EqualSlices::refresh (s); }
    // Calls EqualSlices::slice by name. Going through the virtual slice, as the base class does,
    // would record a second flag for the same call.
    void sliceWithThreshold (float t, Sample& s) override    { threshold = t; suspended.add (processor.isSuspended()); EqualSlices::slice (s); }

    juce::AudioProcessor& processor;
    juce::Array<bool> suspended;
    float threshold = 0.0f;
};

TEST (SliceMode, ApplyingTheModeRunsInsideASuspensionAndEmptiesASampleWithoutAudio)
{
    BareProcessor processor;
    CheckingSlicer slicer (processor);
    Sample sample (true);
    sample.setProcessor (&processor);

    // Without audio, setting the mode empties the points.
    sample.setSlicePointsFromString ("0,1");
    sample.setSliceMode (&slicer);
    EXPECT_EQ (sample.getNumSlicePoints(), 0);
    // The slicer was not asked to slice, so the points were emptied by the sample itself.
    EXPECT_EQ (slicer.sliceCalls, 0);

    giveAudio (sample, makeRamp (44100));
    sample.applySliceMode();
    EXPECT_EQ (slicer.sliceCalls, 1);
    EXPECT_EQ (sample.getNumSlicePoints(), 5);
    EXPECT_EQ (sample.lastActiveSlice.load(), 4);

    // A threshold change and a single point's refresh only change slice points, which the
    // audio thread reads as published: they play on (a refresh inside a mode change stays in
    // that change's suspension).
    sample.applySliceThreshold (0.3f);
    EXPECT_EQ (slicer.threshold, 0.3f);
    sample.refreshSliceMode();

    // The mode change gives six flags, one for slice and five for the refreshes of its five
    // points, all suspended. The threshold gives six more in the same way and the single refresh
    // one, and these seven are not suspended.
    EXPECT_EQ (slicer.suspended, juce::Array<bool> ({ true, true, true, true, true, true,
                                                      false, false, false, false, false, false, false }));
    EXPECT_FALSE (processor.isSuspended());
    testsupport::runMessageLoop (20);
}

TEST (SliceMode, ASampleWithoutASlicerIsNotSliced)
{
    Sample sample (true);
    // Two points are handed over with the audio. With no slicer set, the three calls below must
    // leave them as they are instead of emptying the list.
    giveAudio (sample, makeRamp (1000), { 0.0, 0.01 });
    sample.applySliceMode();
    sample.applySliceThreshold (0.5f);
    sample.refreshSliceMode();
    EXPECT_EQ (sample.getNumSlicePoints(), 2);
}

//==============================================================================
TEST (Suspension, NestsAndLeavesAnOuterSuspensionAlone)
{
    BareProcessor processor;

    {
        const ScopedProcessingSuspension outer (&processor);
        EXPECT_TRUE (processor.isSuspended());

        {
            const ScopedProcessingSuspension inner (&processor);
            EXPECT_TRUE (processor.isSuspended());
        }

        // The processor's own suspension is a plain flag and not a counter. If the inner scope
        // simply cleared it, processing would start again in the middle of the outer scope.
        EXPECT_TRUE (processor.isSuspended());
    }

    EXPECT_FALSE (processor.isSuspended());

    // Somebody else's suspension (a state load) is neither taken over nor ended.
    processor.suspendProcessing (true);
    {
        const ScopedProcessingSuspension s (&processor);
    }
    EXPECT_TRUE (processor.isSuspended());
    processor.suspendProcessing (false);

    // A null processor has to be accepted, both here and when the scope ends.
    const ScopedProcessingSuspension none (nullptr);
}

TEST (Suspension, ASuspensionOnAnotherThreadDoesNotEndThisOne)
{
    BareProcessor processor;
    juce::WaitableEvent innerStarted, outerEnded;
    bool suspendedAfterInner = false;

    // Held by pointer so that it can be ended at a chosen point, after the other thread has
    // finished, and not at the end of the block.
    std::unique_ptr<ScopedProcessingSuspension> outer = std::make_unique<ScopedProcessingSuspension> (&processor);

    std::thread other ([&]
    {
        {
            const ScopedProcessingSuspension inner (&processor);
            innerStarted.signal();
        }
    });

    innerStarted.wait (2000);
    other.join();
    // Read after the join, when the inner suspension has certainly ended, and before the outer one
    // is released. At any other point the value would not show whether the inner one had ended it
    // too early.
    suspendedAfterInner = processor.isSuspended();
    outer.reset();

    EXPECT_TRUE (suspendedAfterInner);
    EXPECT_FALSE (processor.isSuspended());
}

//==============================================================================
TEST (Clear, DropsTheAudioAndSlicesButKeepsTheRest)
{
    BareProcessor processor;
    Sample sample (true);
    sample.setProcessor (&processor);
    giveAudio (sample, makeRamp (4410), { 0.0, 0.05, 0.09 }, "kept name");
    sample.fileBpm = 97.0;
    // Stretched audio is set so that the test can show it survives the clear, which drops only the
    // original audio and the slice points.
    sample.setStretchedAudio (new SampleAudio (makeRamp (100), rate));

    RecordingListener l;
    juce::StringArray suspendedAt;
    l.onEvent = [&] (const juce::String& what) { if (processor.isSuspended()) suspendedAt.add (what); };
    sample.addListener (&l);
    l.events.clear();
    suspendedAt.clear();

    sample.clear();

    EXPECT_EQ (l.events, juce::StringArray ({ "slices", "changed" }));
    // Both notices are told while the processor is suspended, so listeners see the emptied sample
    // before audio processing goes on.
    EXPECT_EQ (suspendedAt, l.events);
    EXPECT_FALSE (sample.hasAudio());
    EXPECT_EQ (sample.length.load(), 0);
    EXPECT_EQ (sample.getNumSlicePoints(), 0);
    EXPECT_EQ (sample.fileName, "kept name");
    EXPECT_EQ (sample.fileBpm.load(), 97.0);
    EXPECT_NE (sample.getStretchedAudio(), nullptr);
    // Without audio there is nothing to describe, so no XML is made although the name and the
    // tempo are still set.
    EXPECT_EQ (sample.createXml(), nullptr);
    EXPECT_FALSE (processor.isSuspended());
    sample.removeListener (&l);
}

//==============================================================================
TEST (Crop, MarkersAtTheEndsChangeNothing)
{
    Sample sample (true);
    const int frames = 4 * 44100;
    // The last marker sits on the last frame, 176399, and not on the length. The markers then
    // enclose the whole audio, so there is nothing to cut.
    giveAudio (sample, makeRamp (frames), { 0.0, 1.0, (frames - 1) / rate });
    const auto before = sample.getAudio();

    RecordingListener l;
    sample.addListener (&l);
    l.events.clear();

    EXPECT_FALSE (sample.crop());
    testsupport::runMessageLoop (20);
    // The same audio object must still be there, not an uncut copy of it. The name below also
    // stays without the star that a crop appends.
    EXPECT_EQ (sample.getAudio(), before);
    EXPECT_EQ (sample.fileName, "loop");
    EXPECT_TRUE (l.events.isEmpty());
    sample.removeListener (&l);
}

TEST (Crop, KeepsTheAudioBetweenTheMarkers)
{
    Sample sample (true);
    // The outer markers at 1.0 s and 3.0 s are frames 44100 and 132300, so 88200 frames remain.
    // The inner points move down by the start: 1.5, 2.0 and 2.5 become 0.5, 1.0 and 1.5.
    giveAudio (sample, makeRamp (4 * 44100), { 1.0, 1.5, 2.0, 2.5, 3.0 });
    sample.setSelectedSlice (3);

    RecordingListener l;
    sample.addListener (&l);
    l.events.clear();

    ASSERT_TRUE (sample.crop());
    EXPECT_EQ (sample.length.load(), 88200);
    EXPECT_EQ (sample.fileName, "loop*");
    EXPECT_EQ (sample.selectedSlice.load(), 0);

    const auto points = sample.getSlicePoints();
    ASSERT_EQ (points.size(), 5);
    EXPECT_EQ (points[0], 0.0);
    EXPECT_DOUBLE_EQ (points[1], 0.5);
    EXPECT_DOUBLE_EQ (points[2], 1.0);
    EXPECT_DOUBLE_EQ (points[3], 1.5);
    // The end marker is placed on the last kept frame, 88199, and its time goes through a float
    // before it is stored. The expected value repeats that rounding so that it can be compared
    // exactly.
    EXPECT_EQ (points[4], (double) (float) (88199.0 / 44100.0));
    EXPECT_EQ (sample.firstActiveSlice.load(), 0);
    EXPECT_EQ (sample.lastActiveSlice.load(), 4);

    // The audio from 1.0 s on, announced through the sample's own update.
    const auto audio = sample.getAudio();
    EXPECT_EQ (audio->getBuffer().getSample (0, 0), 44100 * 1.0e-6f);
    // The last kept frame is frame 44100 + 88199 = 132299 of the old audio, and the right channel
    // of the ramp holds its negative.
    EXPECT_EQ (audio->getBuffer().getSample (1, 88199), -(44100 + 88199) * 1.0e-6f);
    // The audio has already been replaced, but listeners are told only when the message loop runs.
    EXPECT_TRUE (l.events.isEmpty());
    testsupport::runMessageLoop (20);
    EXPECT_EQ (l.events, juce::StringArray ({ "changed", "slices", "baseNote" }));
    sample.removeListener (&l);
}

TEST (Crop, AnActiveRangeDropsTheOuterPoints)
{
    Sample sample (true);
    giveAudio (sample, makeRamp (4 * 44100), { 0.5, 1.0, 2.0, 3.0, 3.5 });
    // The cut still runs between the outermost markers, 0.5 s and 3.5 s, which gives 3 s or 132300
    // frames. The active range only decides which points survive: entries 1 to 3.
    sample.firstActiveSlice = 1;
    sample.lastActiveSlice = 3;

    ASSERT_TRUE (sample.crop());
    EXPECT_EQ (sample.length.load(), 132300);
    const auto points = sample.getSlicePoints();
    ASSERT_EQ (points.size(), 3);
    EXPECT_EQ (points[0], 0.0);
    // Of the surviving entries, the first becomes 0 and the last the end marker. Only the middle
    // one keeps its place in the audio: 2.0 - 0.5 = 1.5 s, where the start was rounded to float.
    EXPECT_DOUBLE_EQ (points[1], 2.0 - (double) (float) 0.5);
    EXPECT_EQ (points[2], (double) (float) (132299.0 / 44100.0));
    EXPECT_EQ (sample.lastActiveSlice.load(), 2);
    testsupport::runMessageLoop (20);
}

TEST (Crop, MarkersThatEncloseNothingLeaveTheSample)
{
    Sample sample (true);
    // The end marker lies before the start marker, so there would be a negative length to keep. An
    // empty list and a sample without audio are refused in the same way.
    giveAudio (sample, makeRamp (44100), { 0.8, 0.2 });
    EXPECT_FALSE (sample.crop());

    sample.setSlicePointsFromString ({});
    EXPECT_FALSE (sample.crop());
    EXPECT_EQ (sample.length.load(), 44100);

    Sample empty (true);
    EXPECT_FALSE (empty.crop());
}

//==============================================================================
TEST (SliceExport, NothingWithoutStretchedAudio)
{
    Sample sample (true);
    giveAudio (sample, makeRamp (44100), { 0.0, 0.5, 0.9 });

    // The slice and its points exist, but slices are cut from the stretched audio, and none was
    // set. A missing result is a null buffer or an empty File.
    EXPECT_EQ (sample.createSliceBuffer (0), nullptr);
    EXPECT_EQ (sample.writeSliceToTempFile (0), juce::File());

    Sample empty;
    EXPECT_EQ (empty.writeAudioToTempFile(), juce::File());
    EXPECT_EQ (empty.createInMemoryWav(), nullptr);
}

TEST (SliceExport, SliceBufferIsCutFromTheStretchedAudioWithFades)
{
    struct Case { float ratio; int slice; int expectedLength, expectedStart; };

    // Points are given in the time of the original and scaled by the ratio. Slice 0 lasts 0.5 s,
    // so a ratio of 2 gives 44100 frames from 0. Slice 1 at a ratio of 0.5 starts at 11025 and is
    // 11025 frames long.
    for (auto c : { Case { 1.0f, 1, 22050, 22050 }, Case { 2.0f, 0, 44100, 0 }, Case { 0.5f, 1, 11025, 11025 } })
    {
        Sample sample (true);
        giveAudio (sample, makeRamp (44100), { 0.0, 0.5, 1.0 });
        // Twice as long as the original, so the slice at a ratio of 2 still lies inside the
        // stretched audio.
        sample.setStretchedAudio (new SampleAudio (makeRamp (88200), rate));
        sample.timeRatio = c.ratio;

        const auto slice = sample.createSliceBuffer (c.slice);
        ASSERT_NE (slice, nullptr) << c.ratio;
        EXPECT_EQ (slice->getNumSamples(), c.expectedLength) << c.ratio;

        // 1 ms fade-in (44 frames), 5 ms fade-out (220 frames) ending one frame early.
        const int fadeIn = 44;
        const int fade = 220;
        const int len = slice->getNumSamples();
        // The value expected where no fade applies. The ramp names its frames, so a slice cut one
        // frame too early or too late would be noticed.
        const auto source = [&] (int i) { return (float) (c.expectedStart + i) * 1.0e-6f; };

        EXPECT_EQ (slice->getSample (0, 0), 0.0f);
        EXPECT_FLOAT_EQ (slice->getSample (0, fadeIn + 10), source (fadeIn + 10));
        EXPECT_FLOAT_EQ (slice->getSample (1, len / 2), -source (len / 2));
        // The last step of the fade-out, where the gain is down to 1/220. The frame after it is
        // outside the fade and keeps its full value, as the next check shows.
        EXPECT_NEAR (slice->getSample (0, len - 2), source (len - 2) / fade, 1.0e-3f * source (len - 2) / fade);
        EXPECT_FLOAT_EQ (slice->getSample (0, len - 1), source (len - 1));
    }
}

TEST (SliceExport, NoBufferForTheLastPointOrAVeryShortSlice)
{
    Sample sample (true);
    giveAudio (sample, makeRamp (44100), { 0.0, 0.004, 0.5, 0.9 });
    sample.setStretchedAudio (new SampleAudio (makeRamp (44100), rate));

    // 4 ms are about 176 frames, fewer than the 220 of the fade-out.
    EXPECT_EQ (sample.createSliceBuffer (0), nullptr);    // 4 ms is not longer than the 5 ms fade
    EXPECT_NE (sample.createSliceBuffer (1), nullptr);
    // Entry 3 is the end marker: no point follows it, so no slice begins there.
    EXPECT_EQ (sample.createSliceBuffer (3), nullptr);
    EXPECT_EQ (sample.createSliceBuffer (-1), nullptr);
}

// Reads a whole file into memory. If no reader accepts the file, the buffer comes back empty, and
// bits and channels keep the values the caller gave them.
juce::AudioBuffer<float> readBack (const juce::File& file, unsigned int& bits, int& channels)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    bits = reader->bitsPerSample;
    channels = (int) reader->numChannels;
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

TEST (SliceExport, TempFilesHoldTheSliceAndTheAudioAsFloatWav)
{
    Sample sample (true);
    // The name holds path parts that would lead out of the target folder. Only "escape attempt"
    // may end up in the file name, and the file has to lie directly in the drag-out folder.
    giveAudio (sample, makeRamp (44100), { 0.0, 0.25, 0.75 }, "../../escape attempt");
    sample.setStretchedAudio (new SampleAudio (makeRamp (44100), rate));

    const auto sliceFile = sample.writeSliceToTempFile (1);
    ASSERT_TRUE (sliceFile.existsAsFile());
    // Slice numbers in file names count from one, so index 1 is written as "Slice2".
    EXPECT_TRUE (sliceFile.getFileName().endsWith ("Slice2.wav"));
    // Drag-outs go to the private drag-out folder, never loose into the shared temp folder.
    EXPECT_EQ (sliceFile.getParentDirectory(), veltrin::DragOutFolder::get());

    unsigned int bits = 0;
    int channels = 0;
    const auto slice = readBack (sliceFile, bits, channels);
    // Cutting the same slice again gives the same samples. The file stores 32-bit floats, so a
    // sample read back can be compared exactly.
    const auto expected = sample.createSliceBuffer (1);
    EXPECT_EQ (bits, 32u);
    EXPECT_EQ (channels, 2);
    ASSERT_EQ (slice.getNumSamples(), expected->getNumSamples());
    EXPECT_EQ (slice.getSample (1, 1000), expected->getSample (1, 1000));

    const auto audioFile = sample.writeAudioToTempFile();
    ASSERT_TRUE (audioFile.existsAsFile());
    EXPECT_EQ (audioFile.getParentDirectory(), veltrin::DragOutFolder::get());
    EXPECT_TRUE (audioFile.getFileName().endsWith ("escape attempt.wav"));
    const auto audio = readBack (audioFile, bits, channels);
    EXPECT_EQ (audio.getNumSamples(), 44100);
    EXPECT_EQ (audio.getSample (0, 44099), 44099 * 1.0e-6f);

    // Both files are in the drag-out folder and not in a fixture folder of this test, so they are
    // removed here.
    sliceFile.deleteFile();
    audioFile.deleteFile();
}

TEST (SliceExport, InMemoryWavIsTheLeftChannelAt8Bits)
{
    Sample sample;
    juce::AudioBuffer<float> audio (2, 1000);
    // The channels are exact opposites. A mix of both would give 0 and the right channel alone
    // -0.5, so reading 0.5 back shows that only the left one was written.
    juce::FloatVectorOperations::fill (audio.getWritePointer (0), 0.5f, 1000);
    juce::FloatVectorOperations::fill (audio.getWritePointer (1), -0.5f, 1000);
    giveAudio (sample, std::move (audio), {}, "thumb");

    // The hash names the audio: steady while it stays, another one under another name.
    Sample::SampleInputSource source (sample);
    const auto hash = source.hashCode();
    EXPECT_EQ (Sample::SampleInputSource (sample).hashCode(), hash);
    // The source looks at the sample each time it is asked for its hash. A rename therefore
    // changes the hash of the existing source, and restoring the name restores it.
    sample.fileName = "other";
    EXPECT_NE (source.hashCode(), hash);
    sample.fileName = "thumb";
    EXPECT_EQ (source.hashCode(), hash);

    std::unique_ptr<juce::InputStream> stream (source.createInputStream());
    ASSERT_NE (stream, nullptr);

    // The stream is handed over with release(): the reader owns it from here, and the true
    // argument has it deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream.release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 8u);
    EXPECT_EQ (reader->lengthInSamples, 1000);

    juce::AudioBuffer<float> back (1, 1000);
    reader->read (&back, 0, 1000, 0, true, false);
    // One step at 8 bits is 1/128, so the tolerance of 1/64 allows two steps of rounding.
    EXPECT_NEAR (back.getSample (0, 500), 0.5f, 1.0f / 64.0f);
}
} // namespace
