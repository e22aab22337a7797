/*
 * Drives the offline stretcher through a real Sample and checks what listeners hear and what audio
 * ends up published. Most tests load a short sine, either through a file or set directly, then
 * change tempo or speed and start a render. Completion is awaited by pumping the message loop, or
 * by blocking in waitWhileRendering where no loop may run. Results are judged by length: source
 * frames times the time factor, truncated, plus one.
 */
#include <gtest/gtest.h>
#include "engine/stretch/OfflineZTXStretch.h"
#include "support/SampleSupport.h"
#include "support/TestSupport.h"

#include <thread>

namespace
{
    // Counts and flags are atomic because stretchFinished arrives off the message thread while the
    // test body reads them from its own.
    struct Events : OfflineZTXStretch::Listener
    {
        std::atomic<int> started { 0 }, finished { 0 }, finishedAsync { 0 };
        std::atomic<bool> finishedOnMessageThread { false }, asyncOnMessageThread { false };
        std::atomic<float> progressAtStart { -1.0f }, progressAtFinish { -1.0f };

        void stretchStarted (Sample*, OfflineZTXStretch* s) override
        {
            progressAtStart = s->getProgress();
            ++started;
        }
        void stretchFinished (Sample*, OfflineZTXStretch* s) override
        {
            // Progress and thread flag are stored before the count goes up, so whoever sees the
            // new count also sees the values that belong to it.
            progressAtFinish = s->getProgress();
            finishedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            ++finished;
        }
        void stretchFinishedAsync (Sample*, OfflineZTXStretch*) override
        {
            asyncOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            ++finishedAsync;
        }
    };

    // Pumps the message loop for up to ten seconds until the sample has audio; false means the
    // file could not be written or the audio never came.
    bool loadTone (Sample& sample, double seconds)
    {
        const auto file = testsupport::makeTempFolder ("tone").getChildFile ("Tone 90BPM.wav");
        if (! testsupport::writeAudioFile (file, testsupport::makeSine (440.0, 44100.0, seconds), 44100.0, 24))
            return false;

        sample.loadFile (file);
        return testsupport::runMessageLoopUntil ([&] { return sample.hasAudio(); }, 10000);
    }
}

TEST (OfflineStretch, FactorsComeFromTheSample)
{
    Sample sample (true);
    OfflineZTXStretch stretch (sample);
    sample.followBpm = true;
    sample.fileBpm = 90.0;
    sample.targetBpm = 120.0;
    sample.speed = 2.0; // "50% - Half Time"
    sample.pitch = 12.0;
    sample.formant = -12.0;

    // Time is 90 / 120 from the tempos, times speed 2, giving 1.5. Pitch and formant are
    // semitones: 12 up doubles, 12 down halves.
    const auto s = stretch.currentSettings();
    EXPECT_DOUBLE_EQ (s.timeFactor, 1.5);
    EXPECT_DOUBLE_EQ (s.pitchFactor, 2.0);
    EXPECT_DOUBLE_EQ (s.formantFactor, 0.5);
    EXPECT_EQ (StretchEngine::qualityForSettingText ("Best (Slow)"), 303);
    EXPECT_EQ (StretchEngine::qualityForSettingText ("Best"), 303);
    EXPECT_EQ (StretchEngine::qualityForSettingText ("Better (Slower)"), 302);
    EXPECT_EQ (StretchEngine::qualityForSettingText ("nonsense"), 301);
}

TEST (OfflineStretch, RendersPublishesAndAnnouncesInOrder)
{
    Sample sample (true);
    OfflineZTXStretch stretch (sample);
    Events events;
    stretch.addListener (&events);

    stretch.start(); // not armed, no audio: nothing
    EXPECT_EQ (events.started.load(), 0);

    sample.followBpm = true;
    sample.targetBpm = 60.0;
    ASSERT_TRUE (loadTone (sample, 0.5)); // the load arms the stretcher and starts it
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return events.finishedAsync.load() > 0; }, 20000));

    // Loading may start more than one render, so only a lower bound holds here, while exactly one
    // may report a finish.
    EXPECT_GE (events.started.load(), 1);
    EXPECT_EQ (events.finished.load(), 1);
    EXPECT_FALSE (events.finishedOnMessageThread.load());
    EXPECT_TRUE (events.asyncOnMessageThread.load());
    EXPECT_EQ (events.progressAtStart.load(), 0.0f);   // the progress bar starts empty
    EXPECT_EQ (events.progressAtFinish.load(), 1.0f);  // and is full once the result is in

    const auto source = sample.getAudio();
    const auto stretched = sample.getStretchedAudio();
    ASSERT_NE (stretched, nullptr);
    const double factor = sample.fileBpm.load() / 60.0;
    EXPECT_EQ (stretched->getNumFrames(), (int) (source->getNumFrames() * factor) + 1);
    // The listener is declared after the stretcher and so destroyed first; it has to be
    // unregistered before that.
    stretch.removeListener (&events);
}

TEST (OfflineStretch, RapidStartsLeaveOnlyTheLastResult)
{
    Sample sample (true);
    OfflineZTXStretch stretch (sample);
    Events events;
    stretch.addListener (&events);
    ASSERT_TRUE (loadTone (sample, 0.5));
    testsupport::runMessageLoopUntil ([&] { return events.finishedAsync.load() > 0; }, 20000);

    // With tempo following off, the length depends on speed alone, which ends at 1.49: 22050
    // source frames would give 32854 + 1.
    sample.followBpm = false;
    for (int i = 0; i < 50; ++i)
    {
        sample.speed = 1.0 + i * 0.01;
        stretch.start();
    }

    const int expectedFrames = (int) (sample.getAudio()->getNumFrames() * sample.speed.load()) + 1;
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&]
    {
        auto s = sample.getStretchedAudio();
        return s != nullptr && s->getNumFrames() == expectedFrames;
    }, 30000));

    // Keeps the loop running a little longer, so that a superseded render publishing late would
    // show up as a wrong length.
    testsupport::runMessageLoop (300);
    EXPECT_EQ (sample.getStretchedAudio()->getNumFrames(), expectedFrames);
    stretch.removeListener (&events);
}

TEST (OfflineStretch, AbsurdFactorsRenderNothing)
{
    Sample sample (true);
    OfflineZTXStretch stretch (sample);
    Events events;
    stretch.addListener (&events);
    ASSERT_TRUE (loadTone (sample, 0.2));
    testsupport::runMessageLoopUntil ([&] { return events.finishedAsync.load() > 0; }, 20000);
    // The load has already caused renders, so the check compares against this count instead of
    // zero.
    const int before = events.started.load();

    sample.followBpm = true;
    for (double target : { 0.0, std::numeric_limits<double>::quiet_NaN(), 0.001 })
    {
        sample.targetBpm = target;
        stretch.start();
    }

    // Can be checked without waiting, since start() announces an accepted render before it
    // returns.
    EXPECT_EQ (events.started.load(), before);
    stretch.removeListener (&events);
}

TEST (OfflineStretch, NewAudioRendersWithoutTheMessageThreadAndOnceWhenToldTwice)
{
    Sample sample (true);
    OfflineZTXStretch stretch (sample);
    Events events;
    stretch.addListener (&events);
    sample.followBpm = true;
    sample.targetBpm = 60.0;
    testsupport::setSampleAudio (sample, testsupport::makeSine (440.0, 44100.0, 0.5), 44100.0);

    // A thread of a host's state load, no message loop running: the render starts, ends and
    // is in place.
    bool rendered = false;
    std::thread load ([&]
    {
        stretch.startForNewAudio();
        rendered = stretch.waitWhileRendering (20000);
    });
    // The join also makes the plain bool safe to read afterwards, and keeps this thread from
    // dispatching messages meanwhile.
    load.join();

    ASSERT_TRUE (rendered);
    EXPECT_EQ (events.started.load(), 1);
    EXPECT_EQ (events.finished.load(), 1);
    ASSERT_NE (sample.getStretchedAudio(), nullptr);
    // Audio set directly counts as 120 BPM here, so a target of 60 doubles the length.
    EXPECT_EQ (sample.getStretchedAudio()->getNumFrames(), (int) (sample.getAudio()->getNumFrames() * 120.0 / 60.0) + 1);

    // The message thread hears of the same audio later: nothing starts again. A start asked
    // for (the settings page's) renders anew.
    stretch.sampleChanged (sample);
    EXPECT_EQ (events.started.load(), 1);
    stretch.start();
    EXPECT_EQ (events.started.load(), 2);
    EXPECT_TRUE (stretch.waitWhileRendering (20000));
    EXPECT_EQ (events.finished.load(), 2);
    stretch.removeListener (&events);
}
