#include <gtest/gtest.h>
#include "engine/voices/SlicerPlayer.h"
#include "VoiceTestSupport.h"
#include <thread>

namespace
{
    // A loop of a ramp (frame i holds i / frames), so every output value tells which frame
    // it came from.
    juce::AudioBuffer<float> makeRamp (int frames)
    {
        juce::AudioBuffer<float> b (2, frames);

        for (int i = 0; i < frames; ++i)
        {
            b.setSample (0, i, (float) i / (float) frames);
            b.setSample (1, i, -(float) i / (float) frames);
        }

        return b;
    }

    struct PlayerFixture
    {
        explicit PlayerFixture (double rate = 44100.0, int frames = 44100, juce::Array<double> seconds = { 0.0, 0.25, 0.5, 0.75, 1.0 })
        {
            voicetest::setSampleAudio (sample, makeRamp (frames), rate);
            voicetest::setSlicePoints (sample, seconds);
            sample.setBaseNote (36);
            player.setOutputSampleRate (44100.0);
        }

        // Renders until the player finishes (or maxFrames), returning both channels.
        std::vector<float> renderAll (int block = 512, int maxFrames = 400000, std::vector<float>* right = nullptr)
        {
            std::vector<float> out;
            juce::AudioBuffer<float> b (2, block);

            while (! player.isFinished() && (int) out.size() < maxFrames)
            {
                b.clear();
                player.renderSlice (b.getWritePointer (0), b.getWritePointer (1), 0, block);
                out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + block);

                if (right != nullptr)
                    right->insert (right->end(), b.getReadPointer (1), b.getReadPointer (1) + block);
            }

            return out;
        }

        Sample sample { true };
        SlicerPlayer player { sample };
    };
}

TEST (SlicerPlayer, FindsSlicesFromNotesAndStopsForNotesWithoutSlice)
{
    PlayerFixture f;

    struct Case { int note; bool plays; juce::int64 start, end; };
    const Case cases[] = {
        { 36, true, 0, 11025 },
        { 37, true, 11025, 22050 },
        { 39, true, 33075, 44100 },
        { 35, false, 0, 0 },          // below the base note
        { 36 + 5, false, 0, 0 },      // at the number of points
    };

    for (auto& c : cases)
    {
        f.player.startSlice (c.note);
        EXPECT_EQ (f.player.isStarted(), c.plays) << c.note;
        EXPECT_EQ (f.player.isFinished(), ! c.plays) << c.note;

        if (c.plays)
        {
            EXPECT_EQ (f.player.getSliceStart(), c.start) << c.note;
            EXPECT_EQ (f.player.getSliceEnd(), c.end) << c.note;
        }
    }
}

TEST (SlicerPlayer, SliceStartIndexWidensTheFirstSlice)
{
    PlayerFixture f;
    juce::Array<double, juce::CriticalSection> points;
    points.addArray (f.sample.getSlicePoints());
    f.sample.replaceSlicePoints (points, 2, 4);

    f.player.startSlice (36);
    EXPECT_EQ (f.player.getSliceStart(), 0);
    EXPECT_EQ (f.player.getSliceEnd(), 33075);   // points 0 to 3

    f.player.startSlice (37);
    EXPECT_EQ (f.player.getSliceStart(), 33075);
    EXPECT_EQ (f.player.getSliceEnd(), 44100);   // points 3 to 4
}

TEST (SlicerPlayer, IncrementFadesAndGate)
{
    {
        PlayerFixture f (48000.0, 48000);
        f.player.startSlice (36);
        EXPECT_NEAR (f.player.getIncrement(), 1.0884, 1.0e-4);
    }

    {
        // 10000-frame slice: fade-out fraction 0.001 still gives 256 frames.
        PlayerFixture f (44100.0, 20000, { 0.0, 10000.0 / 44100.0, 20000.0 / 44100.0 });
        f.player.fadeOutFraction = 0.001f;
        f.player.startSlice (36);
        EXPECT_EQ (f.player.getSliceLength(), 10000);
        EXPECT_FLOAT_EQ (f.player.getFadeOutLength(), 256.0f);
    }

    {
        // Gate 0.25 on an 8000-frame forward slice: open until 6000, then a 50 ms ramp down.
        PlayerFixture f (44100.0, 16000, { 0.0, 8000.0 / 44100.0, 16000.0 / 44100.0 });
        f.player.gate = 0.25f;
        f.player.fadeInFraction = 0.0f;
        f.player.startSlice (36);
        auto out = f.renderAll();

        const auto ramp = [] (int i) { return (float) i / 16000.0f; };
        EXPECT_NEAR (out[5999], ramp (5999), 1.0e-4f);
        EXPECT_LT (out[6000 + 1000], ramp (7000) * 0.6f);      // well into the ramp down
        EXPECT_GT (out[6000 + 1000], 0.0f);
    }
}

TEST (SlicerPlayer, GateFollowsSliceRegionsInReverseAndAcrossPoints)
{
    const auto ramp = [] (int i) { return (float) i / 16000.0f; };

    {
        // Reverse with gate 0.25: starts muted, opens once playback is below 75 % of the slice.
        PlayerFixture f (44100.0, 16000, { 0.0, 8000.0 / 44100.0, 16000.0 / 44100.0 });
        f.player.gate = 0.25f;
        f.player.globalReverse = true;
        f.player.startSlice (37);   // frames 8000-16000, played from 16000 down
        auto out = f.renderAll();

        EXPECT_EQ (out[500], 0.0f);                                  // inside the gated end part
        EXPECT_NEAR (out[2000 + 2205 + 100], ramp (16000 - 4305), 1.0e-3f);   // open again
    }

    {
        // Play to end: the gate opens at the next slice point and closes at 75 % of that slice.
        PlayerFixture f (44100.0, 16000, { 0.0, 4000.0 / 44100.0, 8000.0 / 44100.0, 16000.0 / 44100.0 });
        f.player.gate = 0.25f;
        f.player.playToEnd = true;
        f.player.startSlice (36);
        auto out = f.renderAll();

        ASSERT_GE (out.size(), 16000u);
        EXPECT_NEAR (out[2900], ramp (2900), 1.0e-3f);                 // open before 3000
        EXPECT_LT (out[3000 + 900], ramp (3900) * 0.7f);                // closing after 3000
        EXPECT_NEAR (out[4000 + 2205 + 50], ramp (6255), 1.0e-3f);     // open in the next slice
        EXPECT_LT (out[7000 + 900], ramp (7900) * 0.7f);                // 75 % of 4000-8000 is 7000
        EXPECT_NEAR (out[8000 + 2205 + 100], ramp (10305), 1.0e-3f);    // third slice opens at 8000
        EXPECT_LT (out[14000 + 1500], ramp (15500) * 0.5f);             // and closes from 14000
    }
}

TEST (SlicerPlayer, ForwardSliceMatchesSourceApartFromFades)
{
    PlayerFixture f;
    f.player.startSlice (37);
    std::vector<float> right;
    auto out = f.renderAll (512, 400000, &right);

    ASSERT_GE (out.size(), 11025u);
    const float fadeIn = f.player.getFadeInLength();
    const float fadeOut = f.player.getFadeOutLength();

    for (int i = (int) fadeIn + 2; i < 11025 - (int) fadeOut - 2; ++i)
    {
        ASSERT_NEAR (out[(size_t) i], (float) (11025 + i) / 44100.0f, 1.0e-5f) << i;
        ASSERT_NEAR (right[(size_t) i], -(float) (11025 + i) / 44100.0f, 1.0e-5f) << i;
    }

    // Ends at the slice end, silent after.
    for (size_t i = 11026; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f);
}

TEST (SlicerPlayer, ReverseLoopAndPlayToEnd)
{
    {
        // Reverse: starts at the slice end and walks down.
        PlayerFixture f;
        f.player.globalReverse = true;
        f.player.startSlice (37);
        auto out = f.renderAll();
        const int mid = 5000;
        EXPECT_NEAR (out[(size_t) mid], (float) (22050 - mid) / 44100.0f, 1.0e-4f);
        EXPECT_TRUE (f.player.isFinished());
    }

    {
        // Reverse loop: wraps back to the slice end and keeps playing.
        PlayerFixture f;
        f.player.globalReverse = true;
        f.player.globalLoop = true;
        f.player.startSlice (37);
        auto out = f.renderAll (512, 30000);
        EXPECT_FALSE (f.player.isFinished());
        EXPECT_NEAR (out[11025 + 5000], (float) (22050 - 5000 + 1) / 44100.0f, 2.0e-4f);
    }

    {
        // Forward loop wraps to the slice start.
        PlayerFixture f;
        f.player.globalLoop = true;
        f.player.startSlice (37);
        auto out = f.renderAll (512, 30000);
        EXPECT_FALSE (f.player.isFinished());
        EXPECT_NEAR (out[11025 + 5000], (float) (11025 + 5000) / 44100.0f, 2.0e-4f);
    }

    {
        // Play to end carries on to the last point.
        PlayerFixture f;
        f.player.playToEnd = true;
        f.player.startSlice (37);
        auto out = f.renderAll();
        EXPECT_EQ (f.player.getSliceLength(), 44100 - 11025);
        EXPECT_NEAR (out[20000], (float) (11025 + 20000) / 44100.0f, 1.0e-4f);
    }
}

TEST (SlicerPlayer, InaudibleRunsButOutputsSilence)
{
    PlayerFixture f;
    f.player.audible = false;
    f.player.startSlice (36);
    auto out = f.renderAll();

    for (auto v : out)
        ASSERT_EQ (v, 0.0f);

    EXPECT_TRUE (f.player.isFinished());
    EXPECT_EQ (f.sample.playPosition.load(), -1.0);
}

TEST (SlicerPlayer, ANoteStartSeesTheSlicePointsAndTheActiveRangeOfOneEdit)
{
    // Two slice lists, each with its own active range, take turns on another thread while
    // notes start: every start finds its slice in one of the two, never in the points of one
    // with the range of the other.
    PlayerFixture f;
    const juce::Array<double> a { 0.0, 0.1, 0.2, 0.3, 0.4, 1.0 }, b { 0.0, 0.15, 0.35, 0.55, 0.75, 1.0 };
    // The second slice of the range: point 1 of `a` (range from 0), point 3 of `b` (from 2).
    const juce::int64 fromA = 4410, fromB = 24255;

    std::atomic<bool> stop { false };
    std::atomic<int> edits { 0 };
    std::thread editor ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            juce::Array<double, juce::CriticalSection> points;
            points.addArray (i % 2 == 0 ? b : a);
            f.sample.replaceSlicePoints (points, i % 2 == 0 ? 2 : 0, 4);
            ++edits;
        }
    });

    // From the first edit on.
    while (edits.load() == 0)
        std::this_thread::yield();

    int mixed = 0, starts = 0;

    for (; starts < 200000 || edits.load() < 100; ++starts)
    {
        f.player.startSlice (f.sample.baseNote.load() + 1);
        const auto start = f.player.getSliceStart();

        if (start != fromA && start != fromB)
            ++mixed;
    }

    stop = true;
    editor.join();
    EXPECT_EQ (mixed, 0) << "of " << starts << " starts during " << edits.load() << " edits";
}

TEST (SlicerPlayer, SkippingFramesLeavesItWhereRenderingThemWould)
{
    // A note started again elsewhere moves its player on without reading the audio: forward and
    // in reverse, once, looped and to the end, with a gate and with fades, at the output's rate
    // and at another; a few frames, past the fades and the slice points, many turns of a loop,
    // and past the end. Afterwards the player renders what one that rendered those frames does,
    // and says how far it got.
    struct Case
    {
        const char* name;
        bool loop = false, reverse = false, toEnd = false;
        float gate = 0.0f, fadeIn = SliceSettings::defaultFadeIn, fadeOut = SliceSettings::defaultFadeOut;
        double rate = 44100.0;
    };

    const Case cases[] = {
        { "forward, once" },
        { "forward, looped", true },
        { "forward, to the end", false, false, true },
        { "forward, looped, gated, long fades", true, false, false, 0.3f, 0.1f, 0.2f },
        { "forward, to the end, gated", false, false, true, 0.25f },
        { "reverse, once", false, true },
        { "reverse, looped, gated", true, true, false, 0.3f },
        { "forward, looped, audio at another rate", true, false, false, 0.0f, 0.05f, 0.05f, 48000.0 },
    };

    for (const auto& c : cases)
    {
        for (const juce::int64 frames : { (juce::int64) 100, (juce::int64) 3000, (juce::int64) 15000, (juce::int64) 200000, (juce::int64) 1000000 })
        {
            SCOPED_TRACE (std::string (c.name) + ", " + std::to_string (frames) + " frames");
            PlayerFixture rendered (c.rate, (int) c.rate), skipped (c.rate, (int) c.rate);

            for (auto* f : { &rendered, &skipped })
            {
                f->player.globalLoop = c.loop;
                f->player.globalReverse = c.reverse;
                f->player.playToEnd = c.toEnd;
                f->player.gate = c.gate;
                f->player.fadeInFraction = c.fadeIn;
                f->player.fadeOutFraction = c.fadeOut;
                f->player.startSlice (37);
            }

            juce::int64 played = 0;
            juce::AudioBuffer<float> b (2, 1000);

            while (played < frames && ! rendered.player.isFinished())
            {
                const int n = (int) juce::jmin ((juce::int64) 1000, frames - played);
                played += rendered.player.renderSlice (b.getWritePointer (0), b.getWritePointer (1), 0, n);
            }

            EXPECT_EQ (skipped.player.skip (frames), played);
            EXPECT_EQ (skipped.player.isFinished(), rendered.player.isFinished());

            std::vector<float> rightA, rightB;
            const auto a = rendered.renderAll (512, 8192, &rightA), s = skipped.renderAll (512, 8192, &rightB);
            ASSERT_EQ (a.size(), s.size());

            for (size_t i = 0; i < a.size(); ++i)
            {
                ASSERT_NEAR (s[i], a[i], 1.0e-5f) << "frame " << i << " after";
                ASSERT_NEAR (rightB[i], rightA[i], 1.0e-5f) << "frame " << i << " after";
            }
        }
    }
}
