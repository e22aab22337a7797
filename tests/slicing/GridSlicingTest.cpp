/*
 * Checks the choice of slice mode and the modes that cut without looking at the sound: manual and
 * the beat grids. A test sets the mode on an AutoSlice, gives a Sample audio and a tempo, then
 * hands the slicer to the sample, which replaces the slice points before the call returns. The
 * audio is plain silence, since only its length and the tempo decide where the cuts fall. Mode and
 * tempo must therefore be in place before setSliceMode() is called.
 */
#include <gtest/gtest.h>
#include "sample/EngineTestSupport.h"
#include "SlicingTestSupport.h"
#include "engine/slicing/AutoSlice.h"
#include "core/ChoiceLists.h"
#include "support/AllocationCounter.h"
#include <thread>

using namespace enginetest;
using slicingtest::silence;

namespace
{
constexpr double rate = 44100.0;

// A wrong count ends only this helper, not the calling test, and prints the points that were
// found. Stopping there also keeps the loop below from comparing lists of different lengths.
void expectPoints (const Sample& sample, const juce::Array<double>& expected, double tolerance = 1.0e-9)
{
    const auto points = sample.getSlicePoints();
    ASSERT_EQ (points.size(), expected.size()) << "points: " << juce::StringArray ([&] {
        juce::StringArray s; for (auto p : points) s.add (juce::String (p)); return s; }()).joinIntoString (", ");

    for (int i = 0; i < points.size(); ++i)
        EXPECT_NEAR (points[i], expected[i], tolerance) << "point " << i;
}

// Each value is worked out from the start and not from the one before, so rounding errors do not
// add up over long lists.
juce::Array<double> steps (double from, double step, int count)
{
    juce::Array<double> a;

    for (int i = 0; i < count; ++i)
        a.add (from + step * i);

    return a;
}

//==============================================================================
TEST (SliceModes, KeywordsFollowTheSliceModeListAndAnUnknownIndexSelectsNothing)
{
    AutoSlice slicer;
    EXPECT_EQ (slicer.getMode(), 0);
    EXPECT_EQ (slicer.getKeyword(), "complex");   // until a mode is chosen
    EXPECT_NEAR (slicer.getSettings().threshold, 0.06f, 1.0e-7f);
    EXPECT_EQ (slicer.getSettings().bufferSize, 256);
    EXPECT_EQ (slicer.getSettings().hopSize, 128);

    ChoiceLists lists;
    lists.fill();
    // The list shown to the user and the slicer's modes are matched by index, so their lengths
    // have to agree.
    ASSERT_EQ (lists.sliceModes.size(), AutoSlice::numModes);

    const char* expected[] = { "manual", "4beat", "3beat", "2beat", "beat", "halfbeat", "quarterbeat",
                               "mkl", "hfc", "complex", "specflux", "specdiff", "phase", "energy" };

    for (int i = 0; i < AutoSlice::numModes; ++i)
    {
        slicer.setMode (i);
        EXPECT_EQ (slicer.getMode(), i);
        EXPECT_EQ (slicer.getKeyword(), expected[i]);
    }

    // A bad index is stored as it is and only the keyword becomes empty. 14 is the first index
    // past the end of the list.
    for (int bad : { -1, 14, 99 })
    {
        slicer.setMode (bad);
        EXPECT_EQ (slicer.getMode(), bad);
        EXPECT_TRUE (slicer.getKeyword().isEmpty());
    }
}

TEST (SliceModes, ChangingTheModeFromAnyThreadNeitherAllocatesNorSlices)
{
    AutoSlice slicer;
    Sample sample (true);
    giveAudio (sample, silence (2, 44100), { 0.0, 0.25, 1.0 });

    std::size_t allocations = 0;
    std::thread ([&]
    {
        // Created inside the thread, so that thread creation stays out of the count. The result is
        // read after join(), which makes a plain variable enough to carry it over.
        testsupport::ScopedAllocationCounter counter;
        for (int i = 0; i < 14; ++i)
            slicer.setMode (i);
        allocations = counter.getCount();
    }).join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (slicer.getMode(), 13);
    EXPECT_EQ (sample.getNumSlicePoints(), 3);
}

//==============================================================================
struct GridCase
{
    const char* name;
    int mode;
    double bpm, seconds;
    juce::Array<double> expected;
};

TEST (GridSlicing, ManualAndGridModesCutAtOnceOnTheLoopsTempo)
{
    // The spacing is beats * 60 / tempo: 3 beats at 90 BPM are 2 s, so 5 s of audio give lines at
    // 0, 2 and 4 plus the end at 5. On 8 s with 2 s spacing the last line falls on the end itself
    // and must appear once.
    const GridCase cases[] = {
        { "4 beats on 8 s: the end is not added twice", 1, 120.0, 8.0, { 0.0, 2.0, 4.0, 6.0, 8.0 } },
        { "quarter beats on 1 s", 6, 120.0, 1.0, [] { auto a = steps (0.0, 0.125, 8); a.add (1.0); return a; }() },
        { "2 beats on 9 s", 3, 120.0, 9.0, steps (0.0, 1.0, 10) },
        { "3 beats at 90 BPM", 2, 90.0, 5.0, { 0.0, 2.0, 4.0, 5.0 } },
        { "half beats, end between grid lines", 5, 120.0, 1.1, { 0.0, 0.25, 0.5, 0.75, 1.0, 1.1 } },
        { "a loop shorter than a beat", 4, 120.0, 0.3, { 0.0, 0.3 } },
        { "manual", 0, 120.0, 3.0, { 0.0, 3.0 } },
        { "a tempo of 0 gives one slice", 1, 0.0, 2.0, { 0.0, 2.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AutoSlice slicer;
        slicer.setMode (c.mode);

        Sample sample (true);
        // The three points given here must not survive the cut.
        giveAudio (sample, silence (2, juce::roundToInt (c.seconds * rate)), { 0.0, 0.1, 0.2 });
        sample.fileBpm = c.bpm;

        sample.setSliceMode (&slicer);
        expectPoints (sample, c.expected);
        EXPECT_EQ (sample.firstActiveSlice.load(), 0);
        // The active range runs up to the index of the end marker, one more than the index of the
        // last slice.
        EXPECT_EQ (sample.lastActiveSlice.load(), c.expected.size() - 1);
        EXPECT_FALSE (slicer.isAnalysing());
        EXPECT_FALSE (sample.busy.load());
    }
}

TEST (GridSlicing, AGridFinerThanTheSliceRecordsKeepsTheEarliestSlicesAndTheEndMarker)
{
    AutoSlice slicer;
    slicer.setMode (6);   // quarter beats: 480 grid lines in 60 s at 120 BPM
    Sample sample (true);
    giveAudio (sample, silence (1, (int) (60.0 * rate)));
    sample.fileBpm = 120.0;
    sample.setSliceMode (&slicer);

    auto expected = steps (0.0, 0.125, Sample::numSliceSettings);
    // The last slice takes in the rest: it runs from the last kept grid line to the end at 60 s.
    expected.add (60.0);
    expectPoints (sample, expected);
    EXPECT_EQ (sample.getNumSlices(), Sample::numSliceSettings);
}

TEST (GridSlicing, ResetLeavesOneSliceOverTheWholeSample)
{
    AutoSlice slicer;
    slicer.setMode (4);
    Sample sample (true);
    giveAudio (sample, silence (2, 88200));
    sample.setSliceMode (&slicer);
    // The test sets no tempo; five points on 2 s are 0, 0.5, 1, 1.5 and 2, so the beat here is
    // that of 120 BPM.
    ASSERT_EQ (sample.getNumSlicePoints(), 5);

    slicer.reset (sample);
    expectPoints (sample, { 0.0, 2.0 });
}

TEST (GridSlicing, ASampleWithoutAudioHasItsPointsEmptied)
{
    AutoSlice slicer;
    slicer.setMode (1);
    Sample sample (true);
    // Points can exist without audio. Both ways of slicing then clear them and do not even leave a
    // start and an end.
    sample.setSlicePointsFromString ("0,1,2");
    sample.setSliceMode (&slicer);
    EXPECT_EQ (sample.getNumSlicePoints(), 0);

    sample.setSlicePointsFromString ("0,1,2");
    sample.applySliceThreshold (0.5f);
    EXPECT_EQ (sample.getNumSlicePoints(), 0);
}
} // namespace
