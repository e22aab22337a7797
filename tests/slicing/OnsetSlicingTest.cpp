/*
 * Checks slicing by detected onsets, from a single detection up to requests that overtake each
 * other. AutoSlice hands the audio to a worker, marks the sample as busy and writes the points
 * once the result is back on the message thread, so tests run the message loop until isAnalysing()
 * is false. The expected points come from hits placed at known frames, or from detectDirectly(),
 * which does the same detection in the calling thread. The later tests start a new request, a load
 * or a destruction during a long analysis and check that no outdated result reaches the sample.
 */
#include <gtest/gtest.h>
#include <thread>
#include "sample/EngineTestSupport.h"
#include "SlicingTestSupport.h"
#include "engine/slicing/AutoSlice.h"
#include "engine/slicing/AudioAnalyser.h"
#include "support/AllocationCounter.h"

using namespace enginetest;
using slicingtest::silence;

namespace
{
constexpr double rate = 44100.0;
// Indexes into the slicer's list of modes; those from 7 upwards are the onset methods.
constexpr int hfcMode = 8, mklMode = 7, complexMode = 9;

// Prints frames and not seconds, so the points of a failed check can be compared with the hit
// lists directly.
juce::String describe (const juce::Array<double>& points)
{
    juce::StringArray s;

    for (auto p : points)
        s.add (juce::String (p * rate, 0));

    return s.joinIntoString (" ");
}

// The loop has to run during the wait because the result is delivered through it; a blocking wait
// would never see the end. Returns false when the time limit passes first.
bool waitForAnalysis (AutoSlice& slicer)
{
    return testsupport::runMessageLoopUntil ([&] { return ! slicer.isAnalysing(); }, 10000);
}

// Hits at known frames inside a loop of the given length, in seconds.
juce::Array<int> framesAt (std::initializer_list<double> seconds)
{
    juce::Array<int> frames;

    for (auto s : seconds)
        frames.add ((int) std::round (s * rate));

    return frames;
}

juce::Array<int> regularHits (double from, double interval, double seconds)
{
    juce::Array<int> frames;

    // Stops 10 ms short of the end, so that no hit is placed where the audio has no room for it.
    // From 0.05 in steps of 0.25 over 2 s this gives 8 hits, the last at 1.8 s.
    for (double t = from; t < seconds - 0.01; t += interval)
        frames.add ((int) std::round (t * rate));

    return frames;
}

// Onset points as a single analysis with these settings finds them.
juce::Array<double> detectDirectly (const juce::AudioBuffer<float>& audio, const juce::String& method, float threshold)
{
    // Fields not set here keep their defaults, the same ones the slicer starts with, so the points
    // can be compared for exact equality.
    AnalysisSettings s;
    s.method = method;
    s.threshold = threshold;
    juce::Array<double> points;
    AudioAnalyser::detectOnsets (audio, rate, s, points);
    return points;
}

//==============================================================================
TEST (OnsetSlicing, EveryHitIsFoundWithinTenMillisecondsAndNothingElse)
{
    const auto hits = framesAt ({ 0.1, 0.45, 0.8, 1.2, 1.55, 1.8 });
    const int frames = 88200;

    for (int mode : { mklMode, hfcMode, complexMode })
    {
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (AutoSlice::keywordFor (mode) + " channels " + juce::String (channels));
            AutoSlice slicer;
            slicer.setThresholdSource ([] { return 0.3f; });   // the threshold control's default
            slicer.setMode (mode);

            Sample sample (true);
            giveAudio (sample, testsupport::makeHits (hits, frames, rate, channels, 0.8f, 0.02));
            RecordingListener listener;
            sample.addListener (&listener);
            // Adding a listener reports the current slices at once. That event is dropped, so the
            // count below can only come from the slicing.
            listener.events.clear();

            sample.setSliceMode (&slicer);
            // The sample is busy as soon as the call returns, before the worker has delivered
            // anything.
            EXPECT_TRUE (sample.busy.load());
            ASSERT_TRUE (waitForAnalysis (slicer));
            EXPECT_FALSE (sample.busy.load());
            EXPECT_GE (listener.count ("slices"), 1);

            const auto points = sample.getSlicePoints();
            // One point for each hit plus the end marker.
            ASSERT_EQ (points.size(), hits.size() + 1) << describe (points);

            for (int i = 0; i < hits.size(); ++i)
                EXPECT_NEAR (points[i] * rate, hits[i], 0.010 * rate) << "hit " << i;

            // The start marker is the first onset; the end marker is the last frame.
            EXPECT_DOUBLE_EQ (points.getLast(), 88199.0 / 44100.0);
            EXPECT_EQ (sample.firstActiveSlice.load(), 0);
            EXPECT_EQ (sample.lastActiveSlice.load(), points.size() - 1);
            // The listener was declared after the sample and is destroyed first, so it must not
            // stay registered.
            sample.removeListener (&listener);
        }
    }
}

TEST (OnsetSlicing, EveryOnsetModeGivesAscendingPointsEndingAtTheLastFrame)
{
    const auto audio = testsupport::makeHits (regularHits (0.05, 0.25, 2.0), 88200, rate);

    for (int mode = 7; mode < AutoSlice::numModes; ++mode)
    {
        SCOPED_TRACE (AutoSlice::keywordFor (mode));
        AutoSlice slicer;
        slicer.setMode (mode);
        Sample sample (true);
        giveAudio (sample, audio);
        sample.setSliceMode (&slicer);
        ASSERT_TRUE (waitForAnalysis (slicer));

        const auto points = sample.getSlicePoints();
        ASSERT_GE (points.size(), 2);

        for (int i = 1; i < points.size(); ++i)
            EXPECT_LT (points[i - 1], points[i]);

        EXPECT_DOUBLE_EQ (points.getLast(), 88199.0 / 44100.0);
        // No threshold source was set, so the slicer works with its default of 0.06. The
        // comparison is exact: the way through the worker may not add, drop or move a point.
        EXPECT_EQ (points, detectDirectly (audio, AutoSlice::keywordFor (mode), 0.06f));
    }
}

TEST (OnsetSlicing, HitsCloserThanThirtyMillisecondsCountOnce)
{
    // 20 ms apart (882 frames, below the 1323-frame minimum interval), then 60 ms apart.
    const auto hits = framesAt ({ 0.3, 0.32, 1.0, 1.06 });
    const auto points = detectDirectly (testsupport::makeHits (hits, 88200, rate, 1, 0.8f, 0.01), "hfc", 0.3f);

    // Three onsets and the end marker. The hit at 0.32 s falls within the minimum interval after
    // 0.3 s and is swallowed, while 60 ms (2646 frames) is far enough apart.
    ASSERT_EQ (points.size(), 4) << describe (points);
    EXPECT_NEAR (points[0], 0.3, 0.010);
    EXPECT_NEAR (points[1], 1.0, 0.010);
    EXPECT_NEAR (points[2], 1.06, 0.010);
}

TEST (OnsetSlicing, WithoutOnsetsTheSampleBecomesOneSliceWhateverItHeld)
{
    for (int channels : { 1, 2 })
    {
        AutoSlice slicer;
        slicer.setMode (complexMode);
        Sample sample (true);
        // Four points here and one more below, so that the fallback has to remove points as well
        // as set them.
        giveAudio (sample, silence (channels, 66150), { 0.1, 0.2, 0.3, 0.4 });
        sample.addSlicePoint (0.5);

        sample.setSliceMode (&slicer);
        ASSERT_TRUE (waitForAnalysis (slicer));
        // 66150 frames are 1.5 s. The fallback slice ends at the full length, whereas a result
        // with onsets ends one frame earlier, at the last frame.
        EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 0.0, 1.5 }));
        EXPECT_EQ (sample.lastActiveSlice.load(), 1);
    }
}

TEST (OnsetSlicing, MoreOnsetsThanSliceRecordsKeepTheEarliestOnes)
{
    // 200 hits, 40 ms apart.
    const int frames = (int) (8.0 * rate);
    // The spacing of 40 ms is above the 30 ms minimum interval, so each hit can count as an onset
    // of its own.
    const auto hits = regularHits (0.0, 0.04, 8.0);
    ASSERT_GT (hits.size(), Sample::numSliceSettings);

    const auto audio = testsupport::makeHits (hits, frames, rate, 1, 0.8f, 0.004);
    auto all = detectDirectly (audio, "hfc", 0.06f);
    // The detection itself stops at the limit, and the end marker has its place within that
    // number.
    ASSERT_EQ (all.size(), Sample::maxSlicePoints);

    AutoSlice slicer;
    slicer.setMode (hfcMode);
    Sample sample (true);
    giveAudio (sample, audio);
    sample.setSliceMode (&slicer);
    ASSERT_TRUE (waitForAnalysis (slicer));

    const auto points = sample.getSlicePoints();
    ASSERT_EQ (points.size(), Sample::maxSlicePoints);
    // The 128th point still matches the 128th hit, so nothing was thinned out on the way; the
    // later hits are the ones left out.
    EXPECT_NEAR (points[127], hits[127] / rate, 0.010);
    EXPECT_DOUBLE_EQ (points.getLast(), (frames - 1) / rate);
}

TEST (OnsetSlicing, AnUnknownMethodChangesNothing)
{
    AutoSlice slicer;
    slicer.setMode (31);
    Sample sample (true);
    giveAudio (sample, testsupport::makeHits (framesAt ({ 0.5 }), 44100, rate), { 0.0, 0.4, 1.0 });

    // A method the analyser does not know is not the same as finding no onsets: the points stay as
    // they were and no single slice is put in their place.
    sample.setSliceMode (&slicer);
    ASSERT_TRUE (waitForAnalysis (slicer));
    EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 0.0, 0.4, 1.0 }));
    EXPECT_FALSE (sample.busy.load());

    AnalysisSettings s;
    s.method = "nonsense";
    juce::Array<double> points;
    // The refusal is reported as an outcome of its own, so a caller can tell it from a run that
    // found nothing.
    EXPECT_EQ (AudioAnalyser::detectOnsets (silence (1, 1000), rate, s, points),
               AudioAnalyser::Outcome::refused);
}

//==============================================================================
TEST (OnsetSlicing, TheSlicerAnalysesWithTheCurrentThresholdControl)
{
    const auto audio = testsupport::makeHits (regularHits (0.1, 0.3, 2.0), 88200, rate);
    float control = 0.9f;

    AutoSlice slicer;
    // The source captures the variable by reference, so a later change of the control reaches the
    // slicer without setting the source again.
    slicer.setThresholdSource ([&] { return control; });
    slicer.setMode (hfcMode);
    Sample sample (true);
    giveAudio (sample, audio);

    sample.setSliceMode (&slicer);
    // The threshold is fetched when the slicing starts and is in the settings before the analysis
    // has ended.
    EXPECT_FLOAT_EQ (slicer.getSettings().threshold, 0.9f);
    ASSERT_TRUE (waitForAnalysis (slicer));
    EXPECT_EQ (sample.getSlicePoints(), detectDirectly (audio, "hfc", 0.9f));

    control = 0.2f;
    // The sample remembers its slicer, so this repeats the slicing, now with the control at 0.2.
    sample.applySliceMode();
    EXPECT_FLOAT_EQ (slicer.getSettings().threshold, 0.2f);
    ASSERT_TRUE (waitForAnalysis (slicer));
    EXPECT_EQ (sample.getSlicePoints(), detectDirectly (audio, "hfc", 0.2f));
}

TEST (OnsetSlicing, SlicingWithAThresholdGivesOneSliceAtOnceUntilTheAnalysisEnds)
{
    const auto hits = framesAt ({ 0.2, 0.7 });
    AutoSlice slicer;
    slicer.setMode (hfcMode);
    Sample sample (true);
    giveAudio (sample, testsupport::makeHits (hits, 44100, rate));

    slicer.sliceWithThreshold (0.4f, sample);
    // 44100 frames are 1.0 s. This single slice only fills the time until the result arrives.
    EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 0.0, 1.0 }));
    EXPECT_FLOAT_EQ (slicer.getCurrentThreshold(), 0.4f);

    ASSERT_TRUE (waitForAnalysis (slicer));
    const auto points = sample.getSlicePoints();
    // The two hits and the end marker replace the temporary slice.
    ASSERT_EQ (points.size(), 3);
    EXPECT_NEAR (points[0], 0.2, 0.010);

    // A grid mode ignores the threshold and keeps its points.
    slicer.setMode (1);
    sample.applySliceMode();
    const auto grid = sample.getSlicePoints();
    slicer.sliceWithThreshold (0.1f, sample);
    EXPECT_FALSE (slicer.isAnalysing());
    EXPECT_EQ (sample.getSlicePoints(), grid);
}

//==============================================================================
TEST (OnsetSlicing, TheNewestRequestAlwaysWinsWhileAnAnalysisRuns)
{
    // A minute of hits, so that each analysis takes a while.
    const int frames = (int) (60.0 * rate);
    const auto audio = testsupport::makeHits (regularHits (0.2, 0.5, 60.0), frames, rate, 2, 0.8f, 0.02);

    AutoSlice slicer;
    Sample sample (true);
    giveAudio (sample, audio);

    // Paired with the modes below by index. The last pair, hfc with 0.7, is the newest request and
    // the only one whose result may remain.
    const float thresholds[] = { 0.9f, 0.1f, 0.5f, 0.05f, 0.7f };
    const int modes[] = { mklMode, hfcMode, complexMode, 12, hfcMode };

    // The first round sends its requests back to back with a sleep of 0; the next two pause for 1
    // and 2 ms, so that requests also meet a worker that is already running.
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 5; ++i)
        {
            slicer.setMode (modes[i]);
            if (i % 2 == 0)
                sample.applySliceMode();
            slicer.sliceWithThreshold (thresholds[i], sample);
            juce::Thread::sleep (round);   // let some runs get under way
        }
    }

    // The message loop has not run since the first request, so no result can have been delivered
    // yet.
    EXPECT_TRUE (slicer.isAnalysing());
    EXPECT_TRUE (sample.busy.load());
    ASSERT_TRUE (waitForAnalysis (slicer));
    EXPECT_FALSE (sample.busy.load());
    EXPECT_EQ (sample.getSlicePoints(), detectDirectly (audio, "hfc", 0.7f));
}

TEST (OnsetSlicing, AStaleAnalysisNeverOverwritesAGridANewLoadOrACancel)
{
    const int frames = (int) (60.0 * rate);
    const auto audio = testsupport::makeHits (regularHits (0.2, 0.5, 60.0), frames, rate);

    {
        SCOPED_TRACE ("a grid mode chosen during the analysis");
        AutoSlice slicer;
        slicer.setMode (hfcMode);
        Sample sample (true);
        giveAudio (sample, audio);
        sample.fileBpm = 60.0;
        sample.setSliceMode (&slicer);
        EXPECT_TRUE (slicer.isAnalysing());

        slicer.setMode (1);   // 4 beats of 1 s
        sample.applySliceMode();
        // The slicer gives up the analysis at once, while the worker may still be computing. That
        // is why the next step waits for the worker and not for this flag.
        EXPECT_FALSE (slicer.isAnalysing());
        EXPECT_FALSE (sample.busy.load());
        // The abandoned run ends, and whatever it sent arrives, before the points are looked at.
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! slicer.getAnalyser().isWorkerBusy(); }, 20000));
        ASSERT_TRUE (testsupport::deliverPostedMessages());
        // At 60 BPM four beats last 4 s, which puts lines at 0, 4, ... 56 and 60: 16 points, the
        // last being the end itself.
        EXPECT_EQ (sample.getNumSlicePoints(), 16);
        EXPECT_DOUBLE_EQ (sample.getSlicePoint (1), 4.0);
    }

    {
        SCOPED_TRACE ("other audio taken in during the analysis");
        AutoSlice slicer;
        slicer.setMode (hfcMode);
        Sample sample (true);
        giveAudio (sample, audio);
        slicer.sliceWithThreshold (0.3f, sample);
        // Taking in new audio is enough to make the running analysis outdated. Its points would
        // lie far beyond these 1000 frames, about 23 ms.
        giveAudio (sample, silence (2, 1000), { 0.0, 0.01, 1000 / rate });
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! slicer.getAnalyser().isWorkerBusy(); }, 20000));
        ASSERT_TRUE (testsupport::deliverPostedMessages());
        EXPECT_FALSE (slicer.isAnalysing());
        EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 0.0, 0.01, 1000 / rate }));
        EXPECT_FALSE (sample.busy.load());
    }

    {
        SCOPED_TRACE ("the slicer destroyed during the analysis");
        Sample sample (true);
        giveAudio (sample, audio, { 0.0, 60.0 });

        {
            // The inner scope ends the slicer's life while its worker is still busy with a minute
            // of audio.
            AutoSlice slicer;
            slicer.setMode (hfcMode);
            slicer.sliceWithThreshold (0.3f, sample);
            EXPECT_TRUE (sample.busy.load());
        }

        // The destructor has to release the sample itself, as no result will come to do it.
        EXPECT_FALSE (sample.busy.load());
        ASSERT_TRUE (testsupport::deliverPostedMessages());
        EXPECT_EQ (sample.getSlicePoints(), juce::Array<double> ({ 0.0, 60.0 }));
    }
}

TEST (OnsetSlicing, ALoadDuringAnAnalysisSlicesTheNewFile)
{
    const auto folder = testsupport::makeTempFolder ("slicing");
    const auto file = folder.getChildFile ("Hits 120BPM.wav");
    const auto hits = framesAt ({ 0.25, 0.75, 1.25 });
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeHits (hits, 88200, rate), rate));

    AutoSlice slicer;
    slicer.setMode (hfcMode);
    Sample sample (true);
    sample.setDetectTempo (true);
    // A minute of audio keeps the first analysis going long enough for the load to arrive in the
    // middle of it.
    giveAudio (sample, testsupport::makeHits (regularHits (0.2, 0.5, 60.0), (int) (60.0 * rate), rate));
    sample.setSliceMode (&slicer);
    ASSERT_TRUE (slicer.isAnalysing());

    ASSERT_TRUE (loadAndWait (sample, file));
    // The test does not ask for slicing again: the load starts it, through the slicer the sample
    // was given.
    ASSERT_TRUE (waitForAnalysis (slicer));

    const auto points = sample.getSlicePoints();
    // Three hits and the end marker. The abandoned one-minute audio would have given far more
    // points.
    ASSERT_EQ (points.size(), 4) << describe (points);
    // The load trims the leading silence, so the hits move forward by the trim.
    const double trim = sample.getLastLoadReport().trimStart / rate;
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (points[i], hits[i] / rate - trim, 0.010);
}

//==============================================================================
TEST (ThresholdRequests, RequestsFromAnotherThreadCoalesceIntoOneReSliceWithTheNewest)
{
    const auto audio = testsupport::makeHits (regularHits (0.1, 0.3, 3.0), (int) (3.0 * rate), rate);
    AutoSlice slicer;
    slicer.setMode (hfcMode);
    Sample sample (true);
    giveAudio (sample, audio);
    sample.setSliceMode (&slicer);
    ASSERT_TRUE (waitForAnalysis (slicer));
    // The re-slice is seen through the notice of its result (counted: it may start and end
    // between two looks at a flag).
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    RecordingListener notices;
    sample.addListener (&notices);   // which tells it the current slices at once
    // Taken after the listener was added, so the notice sent on adding is already part of it and
    // only a later one ends the wait below.
    const int before = notices.count ("slices");

    // The first request may let the message queue grow; the ones that follow while it is
    // pending only store the value.
    std::size_t allocations = 99;
    std::thread ([&]
    {
        // Made before the counter exists, so an allocation for posting the first message is not
        // counted.
        slicer.requestThresholdSlice (0.9f, sample);
        testsupport::ScopedAllocationCounter counter;

        // The last request asks for 0.9 - 0.02 * 40 = 0.1, the value that has to win.
        for (int i = 1; i <= 40; ++i)
            slicer.requestThresholdSlice (0.9f - 0.02f * (float) i, sample);

        allocations = counter.getCount();
    }).join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_FALSE (slicer.isAnalysing());   // nothing ran on the calling thread

    // Both conditions are needed: right after the requests the slicer is not analysing yet, so the
    // flag alone would end the wait before the re-slice began.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return notices.count ("slices") > before && ! slicer.isAnalysing(); }, 10000));
    EXPECT_NEAR (slicer.getSettings().threshold, 0.1f, 1.0e-6f);
    // Uses the slicer's own value and not a literal 0.1, because the float arithmetic above may
    // differ in the last digits and the points are compared exactly.
    EXPECT_EQ (sample.getSlicePoints(), detectDirectly (audio, "hfc", slicer.getSettings().threshold));
    sample.removeListener (&notices);
}
} // namespace
