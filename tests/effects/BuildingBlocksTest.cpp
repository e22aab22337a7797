#include <gtest/gtest.h>
#include "EffectTestUtils.h"
#include "effects/ADSR.h"
#include "effects/EnvelopeFollower.h"
#include "effects/InterpolatedDelay.h"
#include "effects/Oscillator.h"

using namespace fxtest;

TEST (ADSR, ZeroAttackReachesOneInOneStepHoldsOneStepThenDecaysToSustain)
{
    veltrin::ADSR env;
    env.setAttack (0.0f);
    env.setDecay (0.01f);
    env.setSustain (0.5f);
    env.triggerFromSilence();

    EXPECT_FLOAT_EQ (env.getNextSample(), 1.0f);
    EXPECT_EQ (env.getState(), veltrin::ADSR::holdState);
    EXPECT_TRUE (env.hasStateChanged());

    EXPECT_FLOAT_EQ (env.getNextSample(), 1.0f);
    EXPECT_EQ (env.getState(), veltrin::ADSR::decayState);

    float previous = 1.0f;
    int steps = 0;
    while (env.getState() == veltrin::ADSR::decayState && steps < 10000)
    {
        const float v = env.getNextSample();
        EXPECT_LE (v, previous);
        previous = v;
        ++steps;
    }

    EXPECT_EQ (env.getState(), veltrin::ADSR::sustainState);
    EXPECT_FLOAT_EQ (env.getOutput(), 0.5f);
    // The exponential aims 0.0001 below the sustain level and lands on it after
    // n * ln (r / (1 - s + r)) / ln (r / (1 + r)) steps for a segment of n = 441 samples.
    EXPECT_NEAR (steps, 441.0 * std::log (0.0001 / 0.5001) / std::log (0.0001 / 1.0001), 2.0);
}

TEST (ADSR, AttackAndReleaseTakeTheirTimes)
{
    veltrin::ADSR env;
    env.setSampleRate (48000.0);
    env.setAttack (0.5f);
    env.setRelease (2.0f);
    env.triggerFromSilence();

    int steps = 0;
    while (env.getState() == veltrin::ADSR::attackState)
    {
        env.getNextSample();
        ++steps;
    }
    EXPECT_NEAR (steps, 24000, 2);

    env.release();
    steps = 0;
    while (! env.isIdle())
    {
        env.getNextSample();
        ++steps;
    }
    EXPECT_NEAR (steps, 96000, 96);
    EXPECT_EQ (env.getLevel(), 0.0f);
}

TEST (ADSR, ReleaseRules)
{
    veltrin::ADSR env;
    env.setRelease (0.1f);

    // Idle stays idle.
    env.triggerFromSilence();
    env.release();
    for (int i = 0; i < 10000 && ! env.isIdle(); ++i)
        env.getNextSample();
    ASSERT_TRUE (env.isIdle());
    env.release();
    EXPECT_TRUE (env.isIdle());

    // Release during the attack falls from the level reached.
    env.setAttack (1.0f);
    env.triggerFromSilence();
    for (int i = 0; i < 1000; ++i)
        env.getNextSample();
    const float reached = env.getLevel();
    ASSERT_GT (reached, 0.0f);
    ASSERT_LT (reached, 1.0f);
    env.release();
    EXPECT_EQ (env.getState(), veltrin::ADSR::releaseState);
    EXPECT_LT (env.getNextSample(), reached);
}

TEST (SineLFO, OneHertzCycleStartsNearZeroAndFallsFirst)
{
    veltrin::SineLFO lfo;
    lfo.setSampleRate (44100.0);
    lfo.setFrequency (1.0);

    std::vector<float> out (44100 * 2);
    for (auto& v : out)
        v = lfo.getNextSample();

    EXPECT_NEAR (out[0], 0.0f, 0.002f);
    EXPECT_GT (out[0], 0.0f);

    for (size_t i = 100; i < 22000; i += 100)
        EXPECT_LT (out[i], 0.0f) << i;
    for (size_t i = 22200; i < 44000; i += 100)
        EXPECT_GT (out[i], 0.0f) << i;

    // Close to the negated sine of the phase, with a period of 44100 steps (the phase
    // is a single-precision accumulator, so it may drift by a few samples per cycle).
    for (size_t i = 0; i < 44100; i += 441)
        EXPECT_NEAR (out[i], -std::sin (2.0 * pi * (double) (i + 1) / 44100.0), 6e-3) << i;

    std::vector<size_t> upCrossings;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
            upCrossings.push_back (i);
    ASSERT_EQ (upCrossings.size(), 2u);
    EXPECT_NEAR ((double) (upCrossings[1] - upCrossings[0]), 44100.0, 50.0);
}

TEST (InterpolatedDelay, FractionalReadsAndZeroDelay)
{
    struct Case { double delay; std::vector<float> expected; };
    // Input 1, 2, 3, ... ; expected outputs after the first samples.
    const std::vector<Case> cases = {
        { 2.25, { 0, 0, 0.75f * 1, 0.25f * 1 + 0.75f * 2, 0.25f * 2 + 0.75f * 3 } },
        { 0.0,  { 1, 2, 3, 4, 5 } },
        // Below one sample: a blend of the previous input (weight 0.5) and the current one.
        { 0.5,  { 0.5f * 1, 0.5f * 1 + 0.5f * 2, 0.5f * 2 + 0.5f * 3, 0.5f * 3 + 0.5f * 4, 0.5f * 4 + 0.5f * 5 } },
        { 3.0,  { 0, 0, 0, 1, 2 } },
    };

    for (const auto& c : cases)
    {
        veltrin::InterpolatedDelay d;
        d.setMaximumDelay (16);
        d.setDelay (c.delay);

        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ (d.processSample ((float) (i + 1)), c.expected[i]) << "delay " << c.delay << " step " << i;
    }
}

TEST (InterpolatedDelay, DelaysBeyondTheLineAreLimited)
{
    veltrin::InterpolatedDelay d;
    d.setMaximumDelay (100); // capacity 110
    d.setDelay (1.0e6);
    EXPECT_LE (d.getDelay(), 108.0);
    d.setDelay (std::numeric_limits<double>::quiet_NaN());
    EXPECT_LE (d.getDelay(), 108.0);

    for (int i = 0; i < 1000; ++i)
        d.processSample (1.0f); // must stay inside the line

    d.setDelay (-5.0);
    EXPECT_EQ (d.getDelay(), 0.0);
    EXPECT_EQ (d.processSample (0.25f), 0.25f);
}

TEST (EnvelopeFollower, JumpsToPeaksAndDecaysByItsCoefficient)
{
    veltrin::EnvelopeFollower f;
    f.setAttack (0.0f);
    f.setRelease (50.0f);

    EXPECT_EQ (f.process (0.8f), 0.8f);
    const double factor = std::exp (std::log (0.368) / 2205.0);
    EXPECT_FLOAT_EQ (f.releaseCoefficient, (float) factor);
    float value = 0.0f;
    for (int i = 0; i < 2205; ++i)
        value = f.process (0.0f);
    // One release time brings it to 0.368 of the peak.
    EXPECT_NEAR (value, 0.8 * 0.368, 1e-4);
    EXPECT_EQ (f.process (0.9f), 0.9f);
}

TEST (AudioComponent, MonoBuffersAreProcessedAsDualMonoAndTheBaseIsSilentPerSample)
{
    // A block that writes left = left + right: a mono buffer sees its own channel mirrored.
    struct Sum : veltrin::AudioComponent
    {
        void processStereo (float* l, float* r, int n) override
        {
            for (int i = 0; i < n; ++i)
                l[i] += r[i];
        }
    } sum;

    juce::AudioBuffer<float> mono (1, 5000);
    for (int i = 0; i < 5000; ++i)
        mono.setSample (0, i, (float) i);
    sum.process (mono);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (mono.getSample (0, i), 2.0f * (float) i);

    veltrin::AudioComponent base;
    float samples[4] = { 1, 2, 3, 4 };
    base.processMono (samples, 4);
    for (float s : samples)
        EXPECT_EQ (s, 0.0f);
}
