/*
 * Feeds impulses, noise and sines through the delay and the two choruses and compares the output
 * with positions and levels worked out from the settings. The echo tests use repeat rates that
 * divide the sample rate, so each echo lands on a whole sample and can be read by its index. The
 * chorus taps move, so those tests fix the tap at zero delay, bound its swing, or measure the
 * difference between output and input.
 */
#include <gtest/gtest.h>
#include "EffectTestUtils.h"
#include "effects/StereoChorus.h"
#include "effects/VeltrinChorus.h"
#include "effects/VeltrinDelay.h"

using namespace fxtest;

namespace
{
std::unique_ptr<VeltrinDelay> makeDelay (double rate, float hz, float feedback, float gainDb = 0.0f)
{
    auto d = std::make_unique<VeltrinDelay>();
    d->setMaximumDelay (882000);
    d->setSampleRate (rate);
    d->setRate (hz);
    d->setFeedback (feedback);
    d->setOutputGain (gainDb);
    return d;
}
}

TEST (VeltrinDelay, EchoesOfAnImpulseAreSpacedByTheRateAndScaledByFeedback)
{
    struct Case { float hz, feedback, gainDb; int spacing; };
    const Case cases[] = { { 2.0f, 0.5f, 0.0f, 22050 }, { 4.0f, 0.8f, -6.0f, 11025 }, { 10.0f, 0.3f, 3.0f, 4410 } };

    for (const auto& c : cases)
    {
        auto d = makeDelay (44100.0, c.hz, c.feedback, c.gainDb);
        ASSERT_EQ (d->getLeftLength(), c.spacing);
        // Four spacings and ten samples hold the fourth echo and its neighbour. The impulse is on
        // the left only, so the right channel has to stay silent.
        auto s = impulse ((size_t) c.spacing * 4 + 10, 1.0f, true);
        run (*d, s, 1000);

        const double g = std::pow (10.0, c.gainDb / 20.0);
        EXPECT_EQ (s.left[0], 1.0f);
        for (int k = 1; k <= 4; ++k)
        {
            const size_t at = (size_t) (k * c.spacing);
            // The output gain applies once to an echo, outside the feedback loop: the second echo
            // of the 4 Hz case is 0.501 * 0.8^2 = 0.32.
            EXPECT_NEAR (s.left[at], g * std::pow (c.feedback, k), 1e-5) << c.hz << " Hz, echo " << k;
            EXPECT_EQ (s.left[at - 1], 0.0f);
            EXPECT_EQ (s.left[at + 1], 0.0f);
        }
        EXPECT_EQ (peak (s.right, 0, s.size()), 0.0);
    }
}

TEST (VeltrinDelay, ZeroFeedbackIsBitIdenticalToTheInput)
{
    auto d = makeDelay (44100.0, 3.0f, 0.0f);
    // With no feedback even the first echo is gone, so filters and detune, which are switched on
    // here, must leave no trace in the dry signal.
    d->setDamping (8000.0f);
    d->setLowCut (100.0f);
    d->setDetune (0.3f);
    const auto input = noise (30000);
    auto s = input;
    run (*d, s, 30000);
    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);
}

TEST (VeltrinDelay, PingPongAlternatesSides)
{
    auto d = makeDelay (44100.0, 10.0f, 0.5f);
    d->setPingPong (true);
    const int len = 4410;
    auto s = impulse ((size_t) len * 6 + 10, 1.0f, true);
    run (*d, s, 512);

    for (int k = 1; k <= 5; ++k)
    {
        const size_t at = (size_t) (k * len);
        const double expected = std::pow (0.5, k);
        // The first echo is 0.5 on the left, the second 0.25 on the right, and so on in turn.
        const bool onLeft = (k % 2) == 1;
        EXPECT_NEAR (onLeft ? s.left[at] : s.right[at], expected, 1e-6) << "echo " << k;
        EXPECT_EQ (onLeft ? s.right[at] : s.left[at], 0.0f) << "echo " << k;
    }
}

TEST (VeltrinDelay, TimesAndCoefficientsFollowTheSampleRate)
{
    // A tempo-synced 1/8 at 120 BPM repeats at 4 Hz.
    auto d = makeDelay (44100.0, 4.0f, 0.5f, -6.0f);
    d->setDamping (8000.0f);
    d->setLowCut (100.0f);
    EXPECT_EQ (d->getLeftLength(), 11025);
    EXPECT_FLOAT_EQ (d->getDampingCoefficient(), 1.0f - 8000.0f / 22050.0f);

    d->setSampleRate (48000.0);
    EXPECT_EQ (d->getLeftLength(), 12000);
    EXPECT_EQ (d->getRightLength(), 12000);
    EXPECT_FLOAT_EQ (d->getDampingCoefficient(), 1.0f - 8000.0f / 24000.0f);
    EXPECT_FLOAT_EQ (d->getLowCutCoefficient(), 1.0f - 100.0f / 24000.0f);

    // The output gain keeps its setting: the first echo is still -6 dB times the feedback.
    d->setDamping (24000.0f);
    // At 48 kHz, damping at 24000 Hz gives coefficient 0 and a low cut of 0 Hz gives 1, so neither
    // filter colours the echo.
    d->setLowCut (0.0f);
    d->clear();
    auto s = impulse (12010, 1.0f, true);
    run (*d, s, 480);
    EXPECT_NEAR (s.left[12000], 0.5 * std::pow (10.0, -6.0 / 20.0), 1e-5);

    // One-pole settings above half the rate stay stable.
    d->setDamping (60000.0f);
    d->setLowCut (-10.0f);
    // Without limits the formula would give 1 - 60000 / 24000 = -1.5 here, and a low-cut value
    // just above 1.
    EXPECT_GE (d->getDampingCoefficient(), 0.0f);
    EXPECT_LE (d->getLowCutCoefficient(), 1.0f);
}

TEST (VeltrinDelay, BadRatesAreIgnoredAndLongTimesCapped)
{
    auto d = makeDelay (44100.0, 2.0f, 0.5f);
    for (float bad : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        d->setRate (bad);
        EXPECT_EQ (d->getLeftLength(), 22050) << bad;
    }

    // One repeat in 20 s would need 882000 samples; the cap is 441000, or 10 s at this rate.
    d->setRate (0.05f);
    EXPECT_EQ (d->getLeftLength(), 441000);
    d->setRate (1.0e-6f);
    EXPECT_EQ (d->getLeftLength(), 441000);

    // Shortening the time while echoes run keeps every position inside the lines.
    auto s = noise (50000);
    run (*d, s, 1000);
    // The length falls from 441000 to about 1100 samples, so a position kept from before could lie
    // far outside the new range.
    d->setRate (40.0f);
    d->setPingPong (true);
    run (*d, s, 1000);
    EXPECT_TRUE (allFinite (s));
}

TEST (StereoChorus, MixAndTheZeroDelayTap)
{
    veltrin::StereoChorus chorus;
    chorus.setSampleRate (44100.0);
    chorus.setRate (0.5f);
    chorus.setDepth (5.0f);

    // Mix 0: the input.
    const auto input = noise (5000);
    auto s = input;
    run (chorus, s, 1000);
    EXPECT_EQ (s.left, input.left);

    // Depth 0 and mix 0.5: half dry plus half of (tap + 0.8 mid tap), where a tap of no
    // delay is the current input itself.
    veltrin::StereoChorus still;
    still.setDepth (0.0f);
    still.setMix (0.5f);
    auto t = input;
    run (still, t, 1000);
    for (size_t i = 0; i < t.size(); ++i)
    {
        // 0.5 * in + 0.5 * (in + 0.8 * mid) comes to in + 0.4 * mid: for 1 on the left and 0 on
        // the right, mid is 0.5 and the outputs are 1.2 and 0.2.
        const float mid = (input.left[i] + input.right[i]) / 2.0f;
        ASSERT_NEAR (t.left[i], input.left[i] + 0.4f * mid, 1e-6f) << i;
        ASSERT_NEAR (t.right[i], input.right[i] + 0.4f * mid, 1e-6f) << i;
    }
}

TEST (StereoChorus, TapsSwingWithinTheDepth)
{
    veltrin::StereoChorus chorus;
    chorus.setSampleRate (44100.0);
    chorus.setRate (4.0f);
    chorus.setDepth (5.0f); // 220.5 samples
    chorus.setMix (1.0f);

    // Impulses a second apart: each echo lands within 0 ... 221 samples of its impulse,
    // and the left and right taps move in opposite directions.
    Stereo s (44100 * 2);
    // The spacing of 4410 samples is 0.1 s, or 0.4 of a cycle at 4 Hz, so successive impulses meet
    // the taps at different points of their swing.
    for (size_t i = 0; i < s.size(); i += 4410)
        s.left[i] = s.right[i] = 1.0f;
    run (chorus, s, 1000);

    for (size_t start = 0; start < s.size(); start += 4410)
    {
        EXPECT_LT (peak (s.left, start + 222, std::min (s.size(), start + 4410)), 1e-7) << start;
        EXPECT_LT (peak (s.right, start + 222, std::min (s.size(), start + 4410)), 1e-7) << start;
    }
    EXPECT_NE (s.left, s.right);
}

TEST (VeltrinChorus, LowsPassDryTheRestIsChorused)
{
    const auto changeDb = [] (double hz) {
        VeltrinChorus chorus;
        chorus.setSampleRate (44100.0);
        chorus.setSplitFrequency (200.0f);
        chorus.setRate (1.0f);
        chorus.setDepth (5.0f);
        chorus.setMix (0.5f);
        const auto input = sine (hz, 44100.0, 44100, 0.5f);
        auto s = input;
        run (chorus, s, 4410);
        Signal difference (s.size());
        for (size_t i = 0; i < s.size(); ++i)
            difference[i] = s.left[i] - input.left[i];
        // Gives the level of what the chorus changed, relative to the input; a strongly negative
        // result means that the tone passed nearly dry.
        return gainToDb (rms (difference, 4410, 44100) / rms (input.left, 4410, 44100));
    };

    EXPECT_LT (changeDb (20.0), -15.0);
    EXPECT_GT (changeDb (5000.0), -6.0);

    VeltrinChorus chorus;
    chorus.setSampleRate (44100.0);
    chorus.setSplitFrequency (200.0f);
    chorus.setSampleRate (96000.0);
    // The split was set at 44.1 kHz, so its frequency must be kept and the coefficient worked out
    // again for 96 kHz.
    EXPECT_FLOAT_EQ (chorus.getSplitCoefficient(), 1.0f - 200.0f / 48000.0f);
}
