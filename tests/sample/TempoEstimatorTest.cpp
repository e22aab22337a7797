#include <gtest/gtest.h>
#include "EngineTestSupport.h"
#include "engine/sample/SampleLoadJob.h"
#include "engine/sample/TempoEstimator.h"

namespace
{
constexpr double rate = 44100.0;

// A decaying low click (80 Hz) every beat; the first beat of a bar is accented.
juce::AudioBuffer<float> makeClickLoop (double bpm, int bars)
{
    const double beat = 60.0 / bpm;
    const int frames = (int) std::round (bars * 4 * beat * rate);
    juce::AudioBuffer<float> b (2, frames);
    b.clear();

    for (int n = 0; n < bars * 4; ++n)
    {
        const int start = (int) std::round (n * beat * rate);
        const float amp = n % 4 == 0 ? 0.9f : 0.5f;

        for (int i = 0; i < (int) (0.25 * rate) && start + i < frames; ++i)
        {
            const double t = i / rate;
            const float v = amp * (float) (std::exp (-t / 0.04) * std::sin (juce::MathConstants<double>::twoPi * 80.0 * t));

            for (int ch = 0; ch < 2; ++ch)
                b.addSample (ch, start + i, v);
        }
    }

    return b;
}

// Kick on beats 1 and 3 (or on every beat), snare (noise) on 2 and 4, closed hat on every eighth.
juce::AudioBuffer<float> makeDrumPattern (double bpm, int bars, bool kickOnEveryBeat = false)
{
    const double beat = 60.0 / bpm;
    const int frames = (int) std::round (bars * 4 * beat * rate);
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    juce::Random rng (42);

    auto add = [&] (int start, double seconds, const std::function<float (double)>& voice)
    {
        for (int i = 0; i < (int) (seconds * rate) && start + i < frames; ++i)
        {
            const float v = voice (i / rate);

            for (int ch = 0; ch < 2; ++ch)
                b.addSample (ch, start + i, v);
        }
    };

    for (int eighth = 0; eighth < bars * 8; ++eighth)
    {
        const int start = (int) std::round (eighth * beat * 0.5 * rate);
        const int beatInBar = (eighth / 2) % 4;

        if (eighth % 2 == 0 && (kickOnEveryBeat || beatInBar == 0 || beatInBar == 2))
            add (start, 0.3, [] (double t) { return 0.8f * (float) (std::exp (-t / 0.08) * std::sin (juce::MathConstants<double>::twoPi * (55.0 + 60.0 * std::exp (-t / 0.02)) * t)); });

        if (eighth % 2 == 0 && (beatInBar == 1 || beatInBar == 3))
            add (start, 0.2, [&rng] (double t) { return 0.5f * (float) std::exp (-t / 0.05) * (rng.nextFloat() * 2.0f - 1.0f); });

        add (start, 0.05, [&rng] (double t) { return 0.15f * (float) std::exp (-t / 0.01) * (rng.nextFloat() * 2.0f - 1.0f); });
    }

    return b;
}

enum class Pattern { clicks, drums };

struct TempoCase
{
    Pattern pattern;
    double bpm;
    int bars;
    double expected;    // the tempo itself, or the octave that the 130 BPM weighting picks
};

std::ostream& operator<< (std::ostream& os, const TempoCase& c)
{
    return os << (c.pattern == Pattern::clicks ? "clicks" : "drums") << " " << c.bpm << " BPM, " << c.bars << " bars";
}

class TempoOfGeneratedLoops : public ::testing::TestWithParam<TempoCase> {};

TEST_P (TempoOfGeneratedLoops, RoundedEstimateIsTheTempoOrItsPreferredOctave)
{
    const auto& c = GetParam();
    const auto audio = c.pattern == Pattern::clicks ? makeClickLoop (c.bpm, c.bars) : makeDrumPattern (c.bpm, c.bars);

    // One estimate of the mono mix, rounded, as a file load does it.
    EXPECT_EQ (SampleLoadJob::estimateTempo (audio, audio.getNumSamples(), rate), c.expected);
}

// Expected: the tempo itself, except where the 130 BPM weighting prefers the octave
// below (174 -> 87, and the two-bar 140 pattern -> 70).
INSTANTIATE_TEST_SUITE_P (Table, TempoOfGeneratedLoops, ::testing::Values (
    TempoCase { Pattern::clicks,  90.0,  2,  90.0 },
    TempoCase { Pattern::clicks,  90.0,  4,  90.0 },
    TempoCase { Pattern::clicks, 100.0,  2, 100.0 },
    TempoCase { Pattern::clicks, 100.0, 16, 100.0 },
    TempoCase { Pattern::clicks, 120.0,  2, 120.0 },
    TempoCase { Pattern::clicks, 120.0, 16, 120.0 },
    TempoCase { Pattern::clicks, 128.0,  4, 128.0 },
    TempoCase { Pattern::clicks, 128.0, 16, 128.0 },
    TempoCase { Pattern::clicks, 140.0,  2, 140.0 },
    TempoCase { Pattern::clicks, 140.0,  8, 140.0 },
    TempoCase { Pattern::clicks, 174.0, 16,  87.0 },   // octave
    TempoCase { Pattern::drums,   90.0,  4,  90.0 },
    TempoCase { Pattern::drums,   90.0, 16,  90.0 },
    TempoCase { Pattern::drums,  100.0,  2, 100.0 },
    TempoCase { Pattern::drums,  120.0,  8, 120.0 },
    TempoCase { Pattern::drums,  128.0,  4, 128.0 },
    TempoCase { Pattern::drums,  140.0,  2,  70.0 },   // octave
    TempoCase { Pattern::drums,  140.0, 16, 140.0 },
    TempoCase { Pattern::drums,  174.0,  4,  87.0 }));  // octave

//==============================================================================
// Loops loaded from files as a user's are: trimmed of their silent ends, so that their
// length is no whole number of beats, and estimated once on the mono mix.
struct LoadedLoopCase
{
    Pattern pattern;
    double bpm;
    int bars;
    juce::Array<double> accepted;
};

std::ostream& operator<< (std::ostream& os, const LoadedLoopCase& c)
{
    return os << (c.pattern == Pattern::clicks ? "clicks" : "kick/snare/hat") << " " << c.bpm << " BPM, " << c.bars << " bars";
}

class TempoOfLoadedLoops : public ::testing::TestWithParam<LoadedLoopCase> {};

TEST_P (TempoOfLoadedLoops, ReadTheTempoOrAWholeOctaveOfIt)
{
    const auto& c = GetParam();
    const auto audio = c.pattern == Pattern::clicks ? makeClickLoop (c.bpm, c.bars) : makeDrumPattern (c.bpm, c.bars, true);
    const auto file = testsupport::makeTempFolder ("tempo").getChildFile ("Loop.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, audio, rate, 24));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto result = SampleLoadJob::decode (file, formats, true, {});
    ASSERT_TRUE (result.succeeded);
    ASSERT_LT (result.audio->getNumFrames(), audio.getNumSamples()); // the tail was trimmed
    EXPECT_TRUE (c.accepted.contains (result.bpm)) << result.bpm;
}

// 174 BPM may read as its octave below, never as the mean of the two octaves (131).
INSTANTIATE_TEST_SUITE_P (Table, TempoOfLoadedLoops, ::testing::Values (
    LoadedLoopCase { Pattern::clicks, 120.0, 1, { 120.0 } },
    LoadedLoopCase { Pattern::clicks, 120.0, 2, { 120.0 } },
    LoadedLoopCase { Pattern::clicks, 128.0, 1, { 128.0 } },
    LoadedLoopCase { Pattern::clicks, 128.0, 2, { 128.0 } },
    LoadedLoopCase { Pattern::drums,  140.0, 2, { 140.0 } },
    LoadedLoopCase { Pattern::clicks, 174.0, 1, { 87.0, 88.0, 174.0 } },
    LoadedLoopCase { Pattern::clicks, 174.0, 4, { 87.0, 88.0, 174.0 } },
    LoadedLoopCase { Pattern::clicks, 174.0, 8, { 87.0, 88.0, 174.0 } }));

//==============================================================================
TEST (TempoEstimator, FrameAndHopFollowTheRate)
{
    struct Case { float rate; int frame, hop; };

    for (auto c : { Case { 44100.0f, 481, 240 }, Case { 48000.0f, 523, 261 } })
    {
        TempoEstimator e (c.rate);
        EXPECT_EQ (e.getFrameSize(), c.frame) << c.rate;
        EXPECT_EQ (e.getHopSize(), c.hop) << c.rate;
    }
}

TEST (TempoEstimator, TooLittleAudioGivesNoTempo)
{
    TempoEstimator e (44100.0f);
    std::vector<float> audio ((size_t) (44100 * 2), 0.0f);

    // N samples analyse no frame; about a second gives fewer frames than the longest lag.
    EXPECT_EQ (e.estimateTempo (audio.data(), e.getFrameSize()), 0.0);
    EXPECT_EQ (e.getNumFramesAnalysed(), 0);

    const auto clicks = makeClickLoop (120.0, 1);
    TempoEstimator shortOne (44100.0f);
    EXPECT_EQ (shortOne.estimateTempo (clicks.getReadPointer (0), (int) (1.0 * rate)), 0.0);
}

TEST (TempoEstimator, RatesWithAnEmptyHopGiveNoTempoInsteadOfHanging)
{
    std::vector<float> audio (4096, 0.5f);

    for (float r : { 0.0f, 50.0f, 150.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        TempoEstimator e (r);
        EXPECT_EQ (e.estimateTempo (audio.data(), (int) audio.size()), 0.0) << r;
    }
}

TEST (TempoEstimator, PulsesOutsideTheRangeFoldIntoIt)
{
    struct Case { double pulseBpm; double expected; };

    // 240 BPM is faster than any scored period; 65 BPM is pulled to the double tempo.
    for (auto c : { Case { 240.0, 120.0 }, Case { 65.0, 130.0 } })
    {
        const auto audio = makeClickLoop (c.pulseBpm, c.pulseBpm > 100 ? 8 : 3);
        TempoEstimator e ((float) rate);
        EXPECT_NEAR (e.estimateTempo (audio.getReadPointer (0), audio.getNumSamples()), c.expected, 1.0) << c.pulseBpm;
    }
}

TEST (TempoEstimator, SecondCallContinuesTheFirst)
{
    const auto audio = makeClickLoop (120.0, 4);
    const int half = audio.getNumSamples() / 2;

    TempoEstimator split ((float) rate);
    split.estimateTempo (audio.getReadPointer (0), half);
    const int framesAfterFirst = split.getNumFramesAnalysed();
    const double second = split.estimateTempo (audio.getReadPointer (0) + half, audio.getNumSamples() - half);

    EXPECT_GT (split.getNumFramesAnalysed(), framesAfterFirst);
    EXPECT_NEAR (second, 120.0, 0.5);
}

TEST (TempoEstimator, AFailedChannelDoesNotHalveTheMean)
{
    // A silent left channel finds no tempo; the loop's tempo comes from the right channel
    // alone, not from half of it.
    const auto loop = makeClickLoop (128.0, 4);
    juce::AudioBuffer<float> audio (2, loop.getNumSamples());
    audio.clear (0, 0, audio.getNumSamples());
    audio.copyFrom (1, 0, loop, 0, 0, loop.getNumSamples());

    TempoEstimator left ((float) rate);
    ASSERT_EQ (left.estimateTempo (audio.getReadPointer (0), audio.getNumSamples()), 0.0);

    EXPECT_EQ (SampleLoadJob::estimateTempo (audio, audio.getNumSamples(), rate), 128.0);

    juce::AudioBuffer<float> silent (2, 44100 * 4);
    silent.clear();
    EXPECT_EQ (SampleLoadJob::estimateTempo (silent, silent.getNumSamples(), rate), 0.0);
}
} // namespace
