/*
 * Tests the plate reverb at two levels: its line lengths, tap positions and coefficients are read
 * directly, and its sound is judged from noise bursts and impulses. makeReverb sets the rate and
 * all the controls, so a test changes just what it is about. A mix of 1 gives the wet signal
 * alone, which the tests of pre-delay, decay and width rely on. Where two outputs are compared,
 * each comes from its own fresh instance, because the tail of an earlier run would otherwise leak
 * into the next.
 */
#include <gtest/gtest.h>
#include "EffectTestUtils.h"
#include "effects/MegaAR1Reverb.h"

using namespace fxtest;

namespace
{
// Configured as the rack's defaults bind it.
std::unique_ptr<MegaAR1Reverb> makeReverb (double rate, float mix, float size = 0.6f, float preDelayMs = 10.0f)
{
    auto r = std::make_unique<MegaAR1Reverb>();
    r->setSampleRate (rate);
    r->setPreDelay (preDelayMs);
    r->setSize (size);
    r->setHighCut (12000.0f);
    r->setDamping (7000.0f);
    r->setWidth (0.5f);
    r->setMix (mix);
    return r;
}

double windowDb (const Stereo& s, double rate, double fromSeconds, double toSeconds)
{
    const auto from = (size_t) (fromSeconds * rate), to = (size_t) (toSeconds * rate);
    // Averages the power of both channels, then converts to dB. The added 1e-30 keeps the
    // logarithm finite: complete silence reads -600 dB.
    return gainToDb (std::sqrt (0.5 * (std::pow (rms (s.left, from, to), 2.0) + std::pow (rms (s.right, from, to), 2.0))) + 1e-30);
}
}

TEST (VeltrinPlateReverb, LineLengthsAndTapsFollowTheRate)
{
    auto r = std::make_unique<MegaAR1Reverb>();
    const auto& plate = r->getPlate();

    const float lengths[] = { 3120, 2320, 3295, 2752, 105, 79, 280, 205, 1965, 1332, 671, 497 };
    const int taps[] = { 197, 2200, 1415, 1477, 1472, 138, 789, 261, 2684, 908, 1978, 1562, 248, 89 };
    for (int i = 0; i < VeltrinPlateReverb::numLines; ++i)
    {
        EXPECT_EQ (plate.getLineLength (i), lengths[i]) << "line " << i + 1;
        EXPECT_EQ (plate.getLine (i).getDelay(), i >= 10 ? lengths[i] + 8.0 : (double) lengths[i]) << "line " << i + 1;
    }
    for (int i = 0; i < VeltrinPlateReverb::numTaps; ++i)
        EXPECT_EQ (plate.getTap (i), taps[i]) << "tap " << i;

    r->setSampleRate (48000.0);
    EXPECT_NEAR (plate.getLengthScale(), 0.5442177f, 1e-7f);
    EXPECT_EQ (plate.getLineLength (0), 3396.0f);
}

TEST (MegaAR1Reverb, MixZeroIsTheIdentityAndMixScalesTheWetPart)
{
    const auto input = noise (20000, 0.5f);

    auto dryOnly = makeReverb (44100.0, 0.0f);
    auto s = input;
    run (*dryOnly, s, 10000); // longer than the scratch channels
    // Exact equality, not a tolerance: at mix 0 the dry path may not even round a sample.
    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);

    // Mix 0.3 (the rack default): wet 0.6 and dry 1, exactly the mix-1 output scaled.
    auto wet = makeReverb (44100.0, 1.0f);
    auto part = makeReverb (44100.0, 0.3f);
    auto w = input, p = input;
    run (*wet, w, 1024);
    run (*part, p, 1024);
    for (size_t i = 0; i < input.size(); ++i)
    {
        // This sum works only because the mix-1 output holds no dry signal; any dry part in w
        // would be counted on top of the input.
        ASSERT_NEAR (p.left[i], input.left[i] + 0.6f * w.left[i], 1e-5f) << i;
        ASSERT_NEAR (p.right[i], input.right[i] + 0.6f * w.right[i], 1e-5f) << i;
    }
}

TEST (MegaAR1Reverb, PreDelayGivesExactSilenceFirst)
{
    auto r = makeReverb (44100.0, 1.0f, 0.6f, 100.0f);
    auto s = impulse (8000, 1.0f);
    run (*r, s, 1000);

    // 100 ms at 44100 Hz are 4410 samples, so the indexes 0 to 4409 must be exactly zero in both
    // channels.
    EXPECT_EQ (peak (s.left, 0, 4410), 0.0);
    EXPECT_EQ (peak (s.right, 0, 4410), 0.0);
    EXPECT_GT (peak (s.left, 4410, 8000), 1e-4);

    // Pre-delays beyond the 500 ms line are limited, not read outside it.
    r->setPreDelay (5000.0f);
    // 30000 samples are more than the 22050 that 500 ms take at this rate, so the run goes past
    // the line's full length.
    auto t = noise (30000);
    run (*r, t, 1000);
    EXPECT_TRUE (allFinite (t));
}

TEST (MegaAR1Reverb, TailDecays)
{
    const double rate = 44100.0;
    // Default size: more than 50 dB down within 5 s.
    {
        auto r = makeReverb (rate, 1.0f, 0.6f);
        auto s = noise ((size_t) (5.2 * rate), 0.5f);
        // Leaves a 50 ms noise burst at the start; everything measured from 0.05 s on is tail.
        for (size_t i = (size_t) (0.05 * rate); i < s.size(); ++i)
            s.left[i] = s.right[i] = 0.0f;
        run (*r, s, 512);
        const double early = windowDb (s, rate, 0.05, 0.15);
        EXPECT_GT (early, -40.0);
        EXPECT_LT (windowDb (s, rate, 5.0, 5.1), early - 50.0);
    }
    // Size 1: finite, and still decaying.
    {
        auto r = makeReverb (rate, 1.0f, 1.0f);
        auto s = noise ((size_t) (12.0 * rate), 0.5f);
        for (size_t i = (size_t) (0.05 * rate); i < s.size(); ++i)
            s.left[i] = s.right[i] = 0.0f;
        run (*r, s, 512);
        EXPECT_TRUE (allFinite (s));
        // The largest size decays slowly, so this asks for just 10 dB over 10 s, enough to rule
        // out a tail that holds or grows.
        EXPECT_LT (windowDb (s, rate, 11.0, 11.1), windowDb (s, rate, 1.0, 1.1) - 10.0);
    }
}

TEST (MegaAR1Reverb, WidthSetsDirectAndCrossWetGains)
{
    struct Case { float width, direct, cross; };
    for (const auto& c : { Case { 1.0f, 1.0f, 0.0f }, Case { 0.0f, 0.5f, 0.5f }, Case { 0.5f, 0.75f, 0.25f } })
    {
        auto r = makeReverb (44100.0, 0.3f);
        r->setWidth (c.width);
        // The targets follow 0.5 + width / 2 for the direct path and 0.5 - width / 2 for the cross
        // path, so they add up to 1. They do not depend on the mix, which is 0.3 here, and the
        // plate adds no dry signal of its own.
        EXPECT_FLOAT_EQ (r->getPlate().getDirectWetRamp().getTarget(), c.direct);
        EXPECT_FLOAT_EQ (r->getPlate().getCrossWetRamp().getTarget(), c.cross);
        EXPECT_FLOAT_EQ (r->getPlate().getDryRamp().getTarget(), 0.0f);
    }

    // Width 0: both outputs get the same mixture.
    auto r = makeReverb (44100.0, 1.0f);
    r->setWidth (0.0f);
    // Only the left input gets the impulse, so equal outputs must come from the width setting and
    // not from equal inputs.
    auto s = impulse (20000, 1.0f, true);
    run (*r, s, 512);
    for (size_t i = 10000; i < s.size(); ++i)
        ASSERT_NEAR (s.left[i], s.right[i], 1e-6f);
}

TEST (MegaAR1Reverb, HighCutAndDampingFollowTheRateAndStayStable)
{
    auto r = makeReverb (44100.0, 1.0f);
    const auto& plate = r->getPlate();
    // With half the rate at 22050 Hz this is 1 - 0.544 = 0.456; the damping coefficient is 0.683
    // squared, about 0.466.
    EXPECT_FLOAT_EQ (plate.getBandwidthCoefficient(), 1.0f - 12000.0f / 22050.0f);
    EXPECT_FLOAT_EQ (plate.getDampingCoefficient(), std::pow (1.0f - 7000.0f / 22050.0f, 2.0f));

    r->setSampleRate (96000.0);
    EXPECT_FLOAT_EQ (plate.getBandwidthCoefficient(), 1.0f - 12000.0f / 48000.0f);
    EXPECT_FLOAT_EQ (plate.getDampingCoefficient(), std::pow (1.0f - 7000.0f / 48000.0f, 2.0f));

    // Frequencies above half a low rate keep the one-pole filters stable.
    r->setSampleRate (22050.0);
    // Half the rate is now 11025 Hz. Unlimited, 21000 Hz would give 1 - 1.905 = -0.905. For the
    // damping the square would hide the sign, (1 - 2.721) squared being about 2.96, so the bounded
    // noise run below backs up the two sign checks.
    r->setHighCut (21000.0f);
    r->setDamping (30000.0f);
    EXPECT_GE (plate.getBandwidthCoefficient(), 0.0f);
    EXPECT_GE (plate.getDampingCoefficient(), 0.0f);
    auto s = noise (22050);
    run (*r, s, 512);
    EXPECT_TRUE (allFinite (s));
    EXPECT_LT (peak (s.left, 0, s.size()), 4.0);
}
