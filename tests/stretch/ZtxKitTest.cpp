#include <gtest/gtest.h>

#include "StretchTestHelpers.h"
#include "support/MallocCounter.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

#include <thread>

using namespace stretchtest;

namespace
{
constexpr double rate = 44100.0;

struct Kit
{
    Kit (int lambda, int quality, const juce::AudioBuffer<float>& input)
    {
        reader.buffer = &input;
        instance = ZtxCreate (lambda, quality, 2, (float) rate, &BufferReader::read, &reader);
    }

    ~Kit() { ZtxDestroy (instance); }

    void set (double time, double pitch, double formant = 1.0, double correction = 0.0)
    {
        EXPECT_EQ (ZtxSetProperty (ZtxPropertyTimeFactor, time, instance), ZtxOk);
        EXPECT_EQ (ZtxSetProperty (ZtxPropertyPitchFactor, pitch, instance), ZtxOk);
        EXPECT_EQ (ZtxSetProperty (ZtxPropertyFormantFactor, formant, instance), ZtxOk);
        EXPECT_EQ (ZtxSetProperty (ZtxPropertyFormantCorrection, correction, instance), ZtxOk);
    }

    void restart()
    {
        ZtxReset (1, instance);
        reader.position = 0;
    }

    BufferReader reader;
    ZtxInstance* instance = nullptr;
};
} // namespace

TEST (ZtxKit, CreateAcceptsOnlyTheNumbersItKnows)
{
    auto read = &BufferReader::read;

    struct Case { int lambda, quality, channels; float rate; bool withCallback; bool expected; };
    const Case cases[] = {
        { 203, 301, 2, 44100.0f, true, true },
        { 200, 300, 2, 48000.0f, true, true },
        { 201, 302, 2, 96000.0f, true, true },
        { 202, 303, 1, 22050.0f, true, true },
        { 199, 301, 2, 44100.0f, true, false },
        { 210, 301, 2, 44100.0f, true, false },   // "stretchAlgo" beyond its list
        { 203, 299, 2, 44100.0f, true, false },
        { 203, 304, 2, 44100.0f, true, false },
        { 203, 301, 0, 44100.0f, true, false },
        { 203, 301, 3, 44100.0f, true, false },
        { 203, 301, 2, 0.0f, true, false },
        { 203, 301, 2, std::numeric_limits<float>::quiet_NaN(), true, false },
        { 203, 301, 2, 1.0e9f, true, false },
        { 203, 301, 2, 44100.0f, false, false },
    };

    for (const auto& c : cases)
    {
        auto* z = ZtxCreate (c.lambda, c.quality, c.channels, c.rate, c.withCallback ? read : nullptr, nullptr);
        EXPECT_EQ (z != nullptr, c.expected) << c.lambda << " " << c.quality << " " << c.channels << " " << c.rate;
        ZtxDestroy (z);
    }
}

TEST (ZtxKit, InputSizeQuery)
{
    struct Case { double factor; int frames; int expected; };
    const Case cases[] = {
        { 2.0, 4096, 8193 },
        { 1.0, 512, 513 },
        { 1.5, 10, 16 },
        { 0.0, 100, 1 },
        { -1.0, 100, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 100, 0 },
        { std::numeric_limits<double>::infinity(), 100, 0 },
        { 2.0, -5, 0 },
        { 1.0e12, 1 << 30, std::numeric_limits<int>::max() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ZtxInputSize (c.factor, c.frames), c.expected) << c.factor << " x " << c.frames;
}

TEST (ZtxKit, PropertiesAreCheckedAndMissingInstancesRefused)
{
    juce::AudioBuffer<float> none (2, 0);
    Kit kit (203, 301, none);
    ASSERT_NE (kit.instance, nullptr);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { int property; double value; int expected; };
    const Case cases[] = {
        { 100, 2.0, ZtxOk }, { 101, 1.5, ZtxOk }, { 102, 0.5, ZtxOk }, { 500, 1.0, ZtxOk }, { 500, 0.0, ZtxOk },
        { 101, 0.0, ZtxBadValue }, { 101, -1.0, ZtxBadValue }, { 101, nan, ZtxBadValue }, { 101, 1000.0, ZtxBadValue },
        { 100, 0.0, ZtxBadValue }, { 100, 64.0, ZtxBadValue }, { 102, std::numeric_limits<double>::infinity(), ZtxBadValue },
        { 500, nan, ZtxBadValue },
        { 103, 1.0, ZtxUnknownProperty }, { 0, 1.0, ZtxUnknownProperty },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ZtxSetProperty (c.property, c.value, kit.instance), c.expected) << c.property << " = " << c.value;

    EXPECT_EQ (ZtxSetProperty (101, 1.0, nullptr), ZtxNoInstance);
    EXPECT_LE (ZtxProcess (nullptr, 512, nullptr), 0);
    EXPECT_EQ (ZtxReset (1, nullptr), ZtxNoInstance);
    ZtxDestroy (nullptr);

    // An empty input gives nothing, at once.
    juce::AudioBuffer<float> out (2, 512);
    EXPECT_LE (ZtxProcess (out.getArrayOfWritePointers(), 512, kit.instance), 0);
}

TEST (ZtxKit, ReadCallbackRunsOnlyInsideProcessOnTheCallingThread)
{
    const auto tone = testsupport::makeSine (440.0, rate, 0.5);

    for (int quality : { 300, 301, 303 })
    {
        struct Probe
        {
            BufferReader reader;
            std::thread::id expectedThread;
            bool insideProcess = false;
            int outsideCalls = 0, wrongThreadCalls = 0;

            static int read (float* const* ch, int frames, void* user)
            {
                auto& p = *static_cast<Probe*> (user);
                if (! p.insideProcess) ++p.outsideCalls;
                if (std::this_thread::get_id() != p.expectedThread) ++p.wrongThreadCalls;
                return BufferReader::read (ch, frames, &p.reader);
            }
        } probe;

        probe.reader.buffer = &tone;
        auto* z = ZtxCreate (203, quality, 2, (float) rate, &Probe::read, &probe);
        ASSERT_NE (z, nullptr);
        ZtxSetProperty (101, 1.25, z);
        ZtxSetProperty (100, 1.5, z);
        ZtxReset (1, z);

        // Pull from another thread than the one that made the instance.
        std::thread worker ([&]
        {
            probe.expectedThread = std::this_thread::get_id();
            juce::AudioBuffer<float> out (2, 256);
            for (int i = 0; i < 400; ++i)
            {
                probe.insideProcess = true;
                const int got = ZtxProcess (out.getArrayOfWritePointers(), 256, z);
                probe.insideProcess = false;
                if (got <= 0) break;
            }
        });
        worker.join();
        ZtxReset (1, z);
        ZtxSetProperty (101, 1.0, z);
        ZtxDestroy (z);

        EXPECT_GT (probe.reader.calls, 0) << quality;
        EXPECT_EQ (probe.outsideCalls, 0) << quality;
        EXPECT_EQ (probe.wrongThreadCalls, 0) << quality;
    }
}

TEST (ZtxKit, ToneKeepsItsPitchAtTheExpectedLength)
{
    const auto tone = testsupport::makeSine (440.0, rate, 2.0);   // 88200 frames

    struct Case { int quality; double time, pitch; double expectedHz; };
    const Case cases[] = {
        { 301, 1.5, 1.0, 440.0 }, { 302, 1.5, 1.0, 440.0 }, { 303, 1.5, 1.0, 440.0 },
        { 301, 1.5, 2.0, 880.0 }, { 303, 1.5, 2.0, 880.0 },
        { 302, 0.75, 1.0, 440.0 },
        { 300, 1.5, 1.0, 440.0 }, { 300, 1.5, 2.0, 880.0 }, { 300, 0.75, 0.5, 220.0 },
    };

    for (const auto& c : cases)
    {
        Kit kit (203, c.quality, tone);
        kit.set (c.time, c.pitch);
        const auto out = runKit (kit.instance, 512);

        // Offline exactly, real time too: the kit cuts or pads the stretcher's end.
        EXPECT_NEAR (out.getNumSamples(), 88200 * c.time, 1.0) << c.quality << " " << c.time << " " << c.pitch;
        EXPECT_NEAR (toneFrequency (out, rate), c.expectedHz, c.expectedHz * 0.005) << c.quality << " " << c.time << " " << c.pitch;

        // The tone lasts to the end (nothing of the stretched length is lost).
        const int n = out.getNumSamples();
        EXPECT_GT (out.getRMSLevel (0, n * 97 / 100, n * 25 / 1000), 0.25f) << c.quality << " " << c.time << " " << c.pitch;

        float* ch[2] = { nullptr, nullptr };
        juce::AudioBuffer<float> more (2, 64);
        ch[0] = more.getWritePointer (0);
        ch[1] = more.getWritePointer (1);
        EXPECT_LE (ZtxProcess (ch, 64, kit.instance), 0) << "nothing more after the end";
    }
}

TEST (ZtxKit, FormantCorrectionKeepsTheEnvelopeAndTheFormantFactorMovesIt)
{
    // A sung "ah" a fifth up: without correction its formants move up with the pitch, with
    // correction they stay; a formant factor of +4 semitones moves them up by that much.
    const auto vowel = makeVowel (150.0, rate, 1.5);
    const double original = spectralCentroid (averageSpectrum (vowel), rate);
    const double fifth = std::pow (2.0, 7.0 / 12.0), third = std::pow (2.0, 4.0 / 12.0);

    auto centroidRatio = [&] (int quality, double formant, double correction)
    {
        Kit kit (203, quality, vowel);
        kit.set (1.0, fifth, formant, correction);
        return spectralCentroid (averageSpectrum (runKit (kit.instance, 512)), rate) / original;
    };

    for (int quality : { 300, 301, 302, 303 })
    {
        const double off = centroidRatio (quality, 1.0, 0.0);
        const double on = centroidRatio (quality, 1.0, 1.0);
        const double shifted = centroidRatio (quality, third, 1.0);

        EXPECT_GT (off, 1.4) << quality;
        EXPECT_LT (on, 1.25) << quality;
        EXPECT_GT (off / on, 1.2) << quality;
        EXPECT_NEAR (shifted, third, 0.12) << quality;
    }
}

namespace
{
// Noise bursts of 10 ms at known frames.
juce::AudioBuffer<float> makeBursts (const std::vector<int>& starts, int frames)
{
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    juce::Random rng (7);

    for (int start : starts)
        for (int i = 0; i < 441; ++i)
        {
            const float v = 0.8f * (rng.nextFloat() * 2.0f - 1.0f);
            b.setSample (0, start + i, v);
            b.setSample (1, start + i, v);
        }

    return b;
}

// First frame in [from, to) that reaches 30 % of the range's peak.
int onsetIn (const juce::AudioBuffer<float>& b, int from, int to)
{
    to = juce::jmin (to, b.getNumSamples());
    const float peak = b.getMagnitude (0, from, to - from);

    for (int i = from; i < to; ++i)
        if (std::abs (b.getSample (0, i)) >= 0.3f * peak)
            return i;

    return -1;
}
} // namespace

TEST (ZtxKitRealTime, OutputIsAlignedWithTheInputAfterAReset)
{
    const std::vector<int> starts { 0, 4410, 8820, 22050 };
    const auto bursts = makeBursts (starts, 26460);
    const int tolerance = 88;   // 2 ms

    struct Setting { double time, pitch, correction; };
    const Setting settings[] = { { 1.0, 1.0, 0.0 }, { 1.5, 1.0, 1.0 }, { 0.75, 1.0, 0.0 }, { 1.0, 2.0, 1.0 }, { 1.33, 0.5, 1.0 } };

    for (const auto& s : settings)
    {
        // The first run of a new instance and a run after a reset, per block size.
        juce::AudioBuffer<float> reference[2];

        for (int block : { 32, 64, 256, 1000, 4096 })
        {
            Kit kit (200, 300, bursts);
            kit.set (s.time, s.pitch, 1.0, s.correction);

            for (int run = 0; run < 2; ++run)
            {
                kit.restart();
                const auto out = runKit (kit.instance, block);
                const auto where = juce::String (s.time) + " " + juce::String (s.pitch) + " block " + juce::String (block)
                                   + " run " + juce::String (run);

                ASSERT_NEAR (out.getNumSamples(), 26460 * s.time, 1.0) << where;
                // A note's first input frame is its first output frame.
                EXPECT_LE (onsetIn (out, 0, 2000), tolerance) << where;

                // Later material follows the time factor; at unchanged speed and pitch the
                // stretcher places it exactly.
                if (s.time == 1.0 && s.pitch == 1.0)
                    for (int start : starts)
                        EXPECT_NEAR (onsetIn (out, start, start + 2000), start, tolerance) << where;

                // The block size changes nothing.
                auto& ref = reference[run];

                if (ref.getNumSamples() == 0)
                    ref.makeCopyOf (out);
                else
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < out.getNumSamples(); i += 7)
                            ASSERT_NEAR (out.getSample (c, i), ref.getSample (c, i), 1.0e-6f) << where << " at " << i;
            }
        }
    }
}

TEST (ZtxKitRealTime, AJumpMovesTheRunOnInTimeWithoutMakingTheFrames)
{
    // Bursts every quarter second over three seconds, played in 256-frame blocks; after a second
    // the run jumps: into what the stretcher holds in flight (it starts again from the input it
    // read last), far past it (the input up to there is read and dropped), or past the input's end
    // (the run ends). After the jump the bursts are where the run without a jump has them, and
    // the run keeps its exact length; the jump reads no more input than the frames it skips stand
    // for. In the run's last frames after its input ended, it jumps nothing.
    std::vector<int> starts;
    for (int s = 0; s < 12; ++s)
        starts.push_back (s * 11025 + 300);

    const int inputFrames = 3 * 44100;
    const auto bursts = makeBursts (starts, inputFrames);
    // 5 ms: a new run of the stretcher spreads a burst's start a little differently from the run
    // that went on (up to 3.3 ms here at pitch 2 and 1/2); a jump off by what the stretcher held
    // in flight would miss by 45 ms or more.
    const int tolerance = 220;

    struct Row { const char* name; double time, pitch; int jump; bool endsTheRun; };
    const Row rows[] = {
        { "into what the stretcher holds", 1.0, 1.0, 1000, false },
        { "far past it", 1.0, 1.0, 20000, false },
        { "into what it holds, stretched and pitched", 1.5, 2.0, 1500, false },
        { "far past it, stretched and pitched down", 0.8, 0.5, 30000, false },
        { "past the input's end", 1.2, 1.0, 1 << 22, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Kit plain (200, 300, bursts), jumped (200, 300, bursts);
        plain.set (row.time, row.pitch);
        jumped.set (row.time, row.pitch);
        plain.restart();
        jumped.restart();
        const auto reference = runKit (plain.instance, 256);
        const int length = (int) std::lround (inputFrames * row.time);
        ASSERT_NEAR (reference.getNumSamples(), length, 1);

        juce::AudioBuffer<float> out (2, length + 8192);
        out.clear();
        int at = 0;

        const auto play = [&] (int until)
        {
            while (at < until)
            {
                float* ch[2] = { out.getWritePointer (0, at), out.getWritePointer (1, at) };
                const int got = ZtxProcess (ch, juce::jmin (256, out.getNumSamples() - at), jumped.instance);

                if (got <= 0)
                    return;

                at += got;
            }
        };

        play (44100);
        const int readBefore = jumped.reader.position;
        const int moved = ZtxJump (row.jump, jumped.instance);
        ASSERT_EQ (moved, row.jump);
        EXPECT_LE ((jumped.reader.position - readBefore) * row.time, row.jump + 1.0);
        const int jumpedTo = at + moved;
        at = juce::jmin (jumpedTo, out.getNumSamples());
        play (out.getNumSamples());

        if (row.endsTheRun)
        {
            EXPECT_GT (jumpedTo, length);
            float* ch[2] = { out.getWritePointer (0), out.getWritePointer (1) };
            EXPECT_EQ (ZtxProcess (ch, 256, jumped.instance), 0);
            continue;
        }

        EXPECT_NEAR (at, length, 1);
        int compared = 0;

        // (The new run's first frames are past, a window after the jump.)
        for (int start : starts)
        {
            const int expected = (int) std::lround (start * row.time);

            if (expected < jumpedTo + 4096)
                continue;

            EXPECT_NEAR (onsetIn (out, expected - 1000, expected + 2000), onsetIn (reference, expected - 1000, expected + 2000), tolerance)
                << "the burst at input frame " << start;
            ++compared;
        }

        EXPECT_GE (compared, 3);
    }

    // In the run's last frames, the callback having said that the input ended, the frames are
    // made, not jumped.
    Kit kit (200, 300, bursts);
    kit.set (1.0, 1.0);
    kit.restart();
    juce::AudioBuffer<float> scratch (2, 256);
    float* ch[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    int made = 0;

    while (! kit.reader.toldTheEnd)
        made += ZtxProcess (ch, 256, kit.instance);

    ASSERT_LT (made, inputFrames - 256);
    EXPECT_EQ (ZtxJump (64, kit.instance), 0);
}

TEST (ZtxKitRealTime, NothingAllocatesInsideProcessResetOrJump)
{
    juce::AudioBuffer<float> loop (2, 44100 * 4);
    loop.clear();
    const auto tone = testsupport::makeSine (330.0, rate, 4.0);
    const auto hits = testsupport::makeHits ({ 0, 11025, 22050, 33075, 66150, 110250 }, 44100 * 4, rate);
    loop.addFrom (0, 0, tone, 0, 0, loop.getNumSamples(), 0.5f);
    loop.addFrom (1, 0, tone, 1, 0, loop.getNumSamples(), 0.5f);
    loop.addFrom (0, 0, hits, 0, 0, loop.getNumSamples());
    loop.addFrom (1, 0, hits, 1, 0, loop.getNumSamples());

    Kit kit (200, 300, loop);
    juce::AudioBuffer<float> out (2, 4096);
    float* ch[2] = { out.getWritePointer (0), out.getWritePointer (1) };

    struct Setting { double time, pitch, formant, correction; };
    const Setting settings[] = {
        { 1.0, 1.0, 1.0, 0.0 }, { 1.33, 1.5, 1.0, 1.0 }, { 0.5, 0.5, 1.26, 1.0 }, { 2.0, 4.0, 0.8, 0.0 },
        { 0.75, 0.25, 1.0, 1.0 }, { 1.0, 1.0594, 2.0, 0.0 }, { 3.0, 0.9, 0.5, 1.0 }, { 1.2, 16.0, 1.0, 1.0 },
        { 0.2, 1.0 / 16.0, 1.0, 0.0 },
    };

    testsupport::ScopedAllocationCounter newCounter;
    testsupport::ScopedMallocCounter mallocCounter;

    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size (settings); ++i)
        {
            const auto& s = settings[i];
            const auto& next = settings[(i + 3) % std::size (settings)];
            ZtxReset (1, kit.instance);
            kit.reader.position = 0;
            ZtxSetProperty (ZtxPropertyTimeFactor, s.time, kit.instance);
            ZtxSetProperty (ZtxPropertyPitchFactor, s.pitch, kit.instance);
            ZtxSetProperty (ZtxPropertyFormantFactor, s.formant, kit.instance);
            ZtxSetProperty (ZtxPropertyFormantCorrection, s.correction, kit.instance);

            for (int block = 0; block < 40; ++block)
            {
                if (block == 20)   // values change while a note plays
                {
                    ZtxSetProperty (ZtxPropertyTimeFactor, next.time, kit.instance);
                    ZtxSetProperty (ZtxPropertyPitchFactor, next.pitch, kit.instance);
                    ZtxSetProperty (ZtxPropertyFormantFactor, next.formant, kit.instance);
                    ZtxSetProperty (ZtxPropertyFormantCorrection, next.correction, kit.instance);
                }

                // A note that lost frames jumps over them: into what the stretcher holds, and
                // far past it.
                if (block == 10 || block == 30)
                    ZtxJump (block == 10 ? 700 : 9000, kit.instance);

                ZtxProcess (ch, (block % 4 + 1) * 128, kit.instance);
            }
        }

    EXPECT_EQ (newCounter.getCount(), 0u);
    EXPECT_EQ (mallocCounter.getCount(), 0u);
}

TEST (ZtxKitRealTime, PitchChangesWhilePlayingDoNotClick)
{
    // A 220 Hz tone whose pitch moves to a fifth up and then down while it plays: no output step
    // is larger than the steepest step of the highest tone it becomes.
    const auto tone = testsupport::makeSine (220.0, rate, 2.0);
    Kit kit (200, 300, tone);
    kit.set (1.0, 1.0);
    juce::AudioBuffer<float> out (2, 256);
    float previous = 0.0f, largestStep = 0.0f;

    for (int block = 0; block < 300; ++block)
    {
        if (block == 100) ZtxSetProperty (ZtxPropertyPitchFactor, 1.5, kit.instance);
        if (block == 200) ZtxSetProperty (ZtxPropertyPitchFactor, 0.75, kit.instance);

        const int got = ZtxProcess (out.getArrayOfWritePointers(), 256, kit.instance);
        ASSERT_EQ (got, 256);

        for (int i = 0; i < got; ++i)
        {
            if (block > 0 || i > 0)
                largestStep = juce::jmax (largestStep, std::abs (out.getSample (0, i) - previous));

            previous = out.getSample (0, i);
        }
    }

    const float steepest = (float) (0.5 * juce::MathConstants<double>::twoPi * 330.0 / rate);
    EXPECT_LT (largestStep, steepest * 1.1f);
}

TEST (ZtxKit, ASettledResetMakesARunIndependentOfTheRunsBefore)
{
    auto makeInput = [] (int offset)
    {
        auto b = testsupport::makeHits ({ 500 + offset, 12000 + offset, 23000 + offset }, 30000, rate, 2, 0.8f, 0.05);
        auto tone = testsupport::makeSine (220.0 + offset * 0.01, rate, 30000 / rate, 2, 0.2f);
        for (int c = 0; c < 2; ++c)
            b.addFrom (c, 0, tone, c, 0, 30000);
        return b;
    };

    const auto input = makeInput (0), other = makeInput (3000);

    struct Case { double time, pitch, correction, historyPitch; };
    const Case cases[] { { 0.83, 1.26, 1.0, 0.8 }, { 1.2, 0.84, 1.0, 1.26 }, { 1.0, 1.0, 0.0, 1.5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitch);
        auto playBefore = [&] (Kit& kit, double pitch)
        {
            kit.reader.buffer = &other;
            kit.set (c.time, pitch, 1.0, c.correction);
            kit.restart();
            runKit (kit.instance, 512, 9000);
            kit.reader.buffer = &input;
            kit.set (c.time, c.pitch, 1.0, c.correction);
        };

        // A plain reset after a note at the same values: what a voice plays on a repeated note.
        Kit repeated (ZtxLambdaGeneral, ZtxQualityRealTime, input);
        playBefore (repeated, c.pitch);
        repeated.restart();
        const auto expected = runKit (repeated.instance, 256);

        // Settled resets, after a note at other values and on a fresh instance; the first one
        // skips its first frames in small steps and then plays on.
        Kit afterOther (ZtxLambdaGeneral, ZtxQualityRealTime, input), fresh (ZtxLambdaGeneral, ZtxQualityRealTime, input);
        playBefore (afterOther, c.historyPitch);
        afterOther.reader.position = 0;
        ZtxReset (ZtxResetSettled, afterOther.instance);

        const int skipFrames = 3000;
        int skipped = 0, calls = 0;
        while (skipped < skipFrames && calls++ < 1000)
            skipped += ZtxSkip (skipFrames - skipped, 1, afterOther.instance);

        ASSERT_EQ (skipped, skipFrames);
        EXPECT_GT (calls, 8);   // the start went in steps of one input block
        const auto continued = runKit (afterOther.instance, 300);

        fresh.set (c.time, c.pitch, 1.0, c.correction);
        fresh.reader.position = 0;
        ZtxReset (ZtxResetSettled, fresh.instance);
        const auto settled = runKit (fresh.instance, 700);

        ASSERT_EQ (settled.getNumSamples(), expected.getNumSamples());
        ASSERT_EQ (continued.getNumSamples() + skipFrames, expected.getNumSamples());

        float d1 = 0.0f, d2 = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
            {
                d1 = juce::jmax (d1, std::abs (settled.getSample (ch, i) - expected.getSample (ch, i)));
                if (i >= skipFrames)
                    d2 = juce::jmax (d2, std::abs (continued.getSample (ch, i - skipFrames) - expected.getSample (ch, i)));
            }

        EXPECT_EQ (d1, 0.0f);
        EXPECT_EQ (d2, 0.0f);
        EXPECT_GT (expected.getMagnitude (0, 0, expected.getNumSamples()), 0.1f);
    }
}
