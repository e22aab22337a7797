/*
 * Checks the offline stretch engine against known numbers: how factors and result lengths are
 * computed, what a render gives, what is refused, and how a render ends early. Most tests make a
 * tone, build an engine from a time, pitch and quality setting, and read the outcome's status
 * before its audio, since refused and aborted outcomes carry none. The last test takes the same
 * path by hand: begin, render, end, take the result, then report. The tests also ask the engine
 * for a leftover result, which pins down who owns the audio at each stage.
 */
#include <gtest/gtest.h>

#include "StretchTestHelpers.h"
#include "engine/stretch/StretchEngine.h"
#include "support/TestSupport.h"

#include <atomic>
#include <thread>

using namespace stretchtest;

namespace
{
constexpr double rate = 44100.0;

// Fields other than these three keep their defaults, so the accepted cases below also show that
// the defaults for formants and algorithm pass the engine's check.
StretchEngine::Settings settingsAt (double time, double pitch = 1.0, int quality = 301)
{
    StretchEngine::Settings s;
    s.timeFactor = time;
    s.pitchFactor = pitch;
    s.quality = quality;
    return s;
}
} // namespace

TEST (StretchEngine, FactorsFromTheSampleAndTheQualitySetting)
{
    // Following the tempo from 90 to 120 at "50% - Half Time" (speed 2.0).
    EXPECT_DOUBLE_EQ (StretchEngine::timeFactorFor (true, 90.0, 120.0, 2.0), 1.5);
    // Without tempo following the two tempos drop out and the speed alone is the factor. With it,
    // the factor is 90 / 120 x 2.0 = 1.5.
    EXPECT_DOUBLE_EQ (StretchEngine::timeFactorFor (false, 90.0, 120.0, 2.0), 2.0);
    EXPECT_DOUBLE_EQ (StretchEngine::timeFactorFor (true, 120.0, 120.0, 0.5), 0.5);
    // An octave doubles the frequency: 2^(12/12) = 2, and 2^(-12/12) = 0.5.
    EXPECT_DOUBLE_EQ (StretchEngine::factorForSemitones (12.0), 2.0);
    EXPECT_DOUBLE_EQ (StretchEngine::factorForSemitones (-12.0), 0.5);
    EXPECT_DOUBLE_EQ (StretchEngine::factorForSemitones (0.0), 1.0);

    struct Case { const char* text; int quality; };
    // The text must match exactly, case included: "best" and "Best (slow)" fall back to 301, as do
    // empty and unknown texts.
    const Case cases[] = {
        { "Good", 301 }, { "Better (Slower)", 302 }, { "Better", 302 }, { "Best (Slow)", 303 }, { "Best", 303 },
        { "", 301 }, { "best", 301 }, { "Best (slow)", 301 }, { "Fast", 301 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (StretchEngine::qualityForSettingText (c.text), c.quality) << c.text;

    // The product is cut to a whole number and one frame is added: 10 x 1.5 = 15, so 16.
    EXPECT_EQ (StretchEngine::resultFramesFor (10, 1.5), 16);
    EXPECT_EQ (StretchEngine::resultFramesFor (88200, 1.5), 132301);
}

TEST (StretchEngine, RendersAToneIntoANewBufferOfTheRuleLength)
{
    const auto tone = testsupport::makeSine (440.0, rate, 2.0);
    // A deep copy, so that a render writing into its input would show up in the comparison at the
    // end.
    juce::AudioBuffer<float> untouched;
    untouched.makeCopyOf (tone);

    StretchEngine engine (settingsAt (1.5, 2.0));
    auto outcome = engine.render (tone, rate);

    ASSERT_EQ (outcome.status, StretchEngine::Outcome::finished) << outcome.error;
    ASSERT_NE (outcome.audio, nullptr);
    EXPECT_EQ (outcome.audio->getNumChannels(), 2);
    EXPECT_EQ (outcome.audio->getNumSamples(), 132301);     // (int) (88200 x 1.5) + 1
    EXPECT_NEAR (outcome.framesDelivered, 132300, 1);
    // 440 Hz at pitch factor 2 gives 880 Hz, whatever the time factor. The measurement uses the
    // middle half of the result, so the edges of the render don't count.
    EXPECT_NEAR (toneFrequency (*outcome.audio, rate), 880.0, 880.0 * 0.005);
    EXPECT_EQ (outcome.audio->getSample (0, 132300), 0.0f);  // not delivered by the kit: silence
    EXPECT_EQ (engine.takeResult(), nullptr) << "the engine keeps nothing of a handed-over result";

    for (int i = 0; i < tone.getNumSamples(); i += 101)
        ASSERT_EQ (tone.getSample (0, i), untouched.getSample (0, i));
}

TEST (StretchEngine, ShortAndMonoInputs)
{
    // Ten frames at 1.5 give a sixteen-frame result.
    juce::AudioBuffer<float> tiny (2, 10);
    for (int i = 0; i < 10; ++i)
        for (int c = 0; c < 2; ++c)
            tiny.setSample (c, i, 0.1f * (float) i);

    StretchEngine engine (settingsAt (1.5));
    auto outcome = engine.render (tiny, rate);
    ASSERT_EQ (outcome.status, StretchEngine::Outcome::finished) << outcome.error;
    EXPECT_EQ (outcome.audio->getNumSamples(), 16);

    // A mono buffer feeds both channels.
    auto mono = testsupport::makeSine (440.0, rate, 1.0, 1);
    // The same engine renders again with an input of another length and channel count, so nothing
    // from the ten-frame render may carry over.
    outcome = engine.render (mono, rate);
    ASSERT_EQ (outcome.status, StretchEngine::Outcome::finished) << outcome.error;
    EXPECT_GT (outcome.audio->getRMSLevel (0, 0, outcome.audio->getNumSamples()), 0.2f);
    EXPECT_GT (outcome.audio->getRMSLevel (1, 0, outcome.audio->getNumSamples()), 0.2f);
}

TEST (StretchEngine, AbsurdRendersAreRefused)
{
    // NaN makes every ordered comparison false, so a range test that only looks for "too low" or
    // "too high" would let it through. That is why it has its own cases.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

    struct Case { const char* what; StretchEngine::Settings settings; juce::int64 frames; double rate; };
    auto with = [] (auto change) { StretchEngine::Settings s; change (s); return s; };
    // In the last case the division rounds down, and adding one takes the result past the bound
    // again: with a bound of 105, 105 / 20 + 1 = 6 frames, and 6 x 20 = 120.
    const Case cases[] = {
        { "time factor below 0.05",    settingsAt (0.049), 44100, rate },
        { "time factor above 20",      settingsAt (20.01), 44100, rate },
        { "time factor NaN",           settingsAt (nan), 44100, rate },
        { "target tempo 0",            settingsAt (StretchEngine::timeFactorFor (true, 120.0, 0.0, 1.0)), 44100, rate },
        { "target tempo NaN",          settingsAt (StretchEngine::timeFactorFor (true, 120.0, nan, 1.0)), 44100, rate },
        { "pitch factor 0",            settingsAt (1.0, 0.0), 44100, rate },
        { "pitch factor infinite",     settingsAt (1.0, inf), 44100, rate },
        { "formant factor 100",        with ([] (auto& s) { s.formantFactor = 100.0; }), 44100, rate },
        { "formant correction NaN",    with ([&] (auto& s) { s.formantCorrection = nan; }), 44100, rate },
        { "algorithm 210",             with ([] (auto& s) { s.lambda = 210; }), 44100, rate },
        { "real-time quality",         settingsAt (1.0, 1.0, 300), 44100, rate },
        { "quality 304",               settingsAt (1.0, 1.0, 304), 44100, rate },
        { "sample rate 0",             settingsAt (1.0), 44100, 0.0 },
        { "no audio",                  settingsAt (1.0), 0, rate },
        { "result beyond the bound",   settingsAt (20.0), StretchEngine::maxResultFrames / 20 + 1, rate },
    };

    // The check needs only the settings, a frame count and a rate, so huge inputs are tested
    // without allocating them.
    for (const auto& c : cases)
        EXPECT_TRUE (StretchEngine::check (c.settings, c.frames, c.rate).failed()) << c.what;

    EXPECT_TRUE (StretchEngine::check (settingsAt (1.5), 44100 * 120, rate).wasOk());
    // Both limits of the time factor are themselves allowed. Here 10 x 0.05 = 0.5 is cut to 0, and
    // the added frame still leaves a result of one frame.
    EXPECT_TRUE (StretchEngine::check (settingsAt (0.05), 10, 8000.0).wasOk());
    EXPECT_TRUE (StretchEngine::check (settingsAt (20.0), 44100, 192000.0).wasOk());

    // A refused render gives no audio, and the engine holds no result from it.
    const auto tone = testsupport::makeSine (440.0, rate, 0.5);
    StretchEngine engine (settingsAt (25.0));
    auto outcome = engine.render (tone, rate);
    EXPECT_EQ (outcome.status, StretchEngine::Outcome::refused);
    EXPECT_EQ (outcome.audio, nullptr);
    EXPECT_FALSE (outcome.error.isEmpty());
    EXPECT_EQ (engine.takeResult(), nullptr);

    juce::AudioBuffer<float> empty (2, 0);
    // Back to a valid factor, so that the refusal below can only come from the empty buffer.
    engine.setSettings (settingsAt (1.0));
    EXPECT_EQ (engine.render (empty, rate).status, StretchEngine::Outcome::refused);
}

TEST (StretchEngine, ARenderStopsEarlyWhenAskedToExit)
{
    // Ten seconds at 1.25 make 441000 x 1.25 = 551250 frames, long enough for a stop to land well
    // before the end.
    const auto tone = testsupport::makeSine (440.0, rate, 10.0);
    StretchEngine engine (settingsAt (1.25));

    // Asked before it starts.
    auto outcome = engine.render (tone, rate, [] { return true; });
    EXPECT_EQ (outcome.status, StretchEngine::Outcome::aborted);
    EXPECT_EQ (outcome.audio, nullptr);

    // Asked during the render, from another thread, as a pool does when its jobs are removed.
    std::atomic<bool> exit { false };
    // Counts how often the render asks whether to exit. It shows the other thread that the render
    // is under way, without relying on timing.
    std::atomic<int> asked { 0 };
    std::thread stopper ([&]
    {
        // The render has to ask at least 20 times, or this loop never ends and the join below
        // waits forever.
        while (asked.load() < 20)
            std::this_thread::yield();
        exit = true;
    });

    outcome = engine.render (tone, rate, [&] { ++asked; return exit.load(); });
    // Joined before the checks: the thread uses local variables by reference, and destroying a
    // thread that is still joinable ends the process.
    stopper.join();

    EXPECT_EQ (outcome.status, StretchEngine::Outcome::aborted);
    EXPECT_EQ (outcome.audio, nullptr);
    EXPECT_LT (outcome.framesDelivered, 551250 / 2) << "stopped long before the end";
    EXPECT_EQ (engine.takeResult(), nullptr);
}

TEST (StretchEngine, StepByStepAndTheFinishedReport)
{
    // Notes the calls in order. It is declared before the engine, so it outlives the engine that
    // is given its address.
    struct Recorder : ZTXStretcherCallback
    {
        void stretchComplete() override { calls.add ("complete"); }
        void triggerUpdate() override   { calls.add ("update"); }
        juce::StringArray calls;
    } recorder;

    const auto tone = testsupport::makeSine (440.0, rate, 1.0);
    StretchEngine engine (settingsAt (0.5, 1.0, 302));
    engine.setCallback (&recorder);

    EXPECT_EQ (engine.renderAll(), StretchEngine::Step::failed) << "no render begun";
    ASSERT_TRUE (engine.begin (tone, rate).wasOk());
    EXPECT_EQ (engine.renderAll(), StretchEngine::Step::done);
    // 44100 x 0.5 = 22050 frames are written, while the buffer taken below has one more by the
    // length rule.
    EXPECT_EQ (engine.getFramesWritten(), 22050);
    engine.end();

    // The result outlasts end() and stays with the engine until it is taken.
    auto result = engine.takeResult();
    ASSERT_NE (result, nullptr);
    EXPECT_EQ (result->getNumSamples(), 22051);

    engine.reportComplete();
    // Comparing the whole list demands one call of each kind, completion first, and would also
    // catch a call made earlier, during the render or end().
    EXPECT_EQ (recorder.calls, juce::StringArray ({ "complete", "update" }));
}
