/*
 * Checks the compressors against numbers worked out from their curves and time constants. The
 * helpers turn audio into gain: a constant level goes in, and output divided by input is the gain
 * at each sample. A compressor keeps its state between gainsFor calls, so two calls in a row make
 * a step in level, which is how attack and release are measured. Later tests check that the
 * multiband version is flat at neutral settings and acts band by band, and that the side-chain
 * version ducks one signal by the level of another.
 */
#include <gtest/gtest.h>
#include "EffectTestUtils.h"
#include "support/AllocationCounter.h"
#include "effects/Compressor.h"
#include "effects/MultibandCompressor.h"
#include "effects/SideChainCompressor.h"

using namespace fxtest;
using veltrin::Compressor;

namespace
{
// Set up as the rack sets up its "ZI-DO1", then prepared for the rate.
std::unique_ptr<Compressor<float>> makeRackCompressor (double rate, bool fixedRelease = false)
{
    auto c = std::make_unique<Compressor<float>>();
    c->setRatio (2.0f);
    c->setKnee (2.0f);
    c->updateGainCurve();
    c->setMakeUp (0.0f);
    c->setFixedRelease (fixedRelease);
    c->updateGainCurve();
    c->setSampleRate (rate);
    c->setAttackExponent();
    // Multiplied by the rate, this gives the release unit R of the tests below: 0.024 * 44100 =
    // 1058.4 samples.
    c->setReleaseScale (0.024f);
    return c;
}

// Runs a constant level (DC on both channels) and returns the per-sample output gains.
std::vector<float> gainsFor (Compressor<float>& c, float level, int numSamples)
{
    // The buffer is processed in place, so s holds the output afterwards. The level must not be
    // zero, as the gain is found by dividing by it.
    Stereo s ((size_t) numSamples, level);
    run (c, s, 512);
    std::vector<float> g ((size_t) numSamples);
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = s.left[i] / level;
    return g;
}

// The smoothed state in dB, recovered from an output gain (gain = sin (E * pi / 2)).
double smoothedDb (float gain)
{
    // Undoes the sine: a gain of 0.5 gives asin (0.5) * 2 / pi = 1/3, or -9.54 dB. Gains above 1
    // have no real arcsine and would give NaN.
    return gainToDb (std::asin ((double) gain) * 2.0 / pi);
}
}

TEST (Compressor, KneeAndStaticCurveAtKnownSettings)
{
    struct Case { float thresholdDb, ratio, curvature, kneeOutputDb, kneeTopDb, inDb, outDb; };
    // Above the knee top the output is the knee output plus the excess divided by the ratio: 1.45
    // + (6 - 2) / 2 = 3.45 in the first row, -18.55 + 18 / 2 = -9.55 in the last. The second row
    // lies below the threshold and passes unchanged, the third lies inside the knee.
    const Case cases[] = {
        { 0, 2, 2.921f, 1.450f, 2, 6.0f, 3.45f },
        { 0, 2, 2.921f, 1.450f, 2, -6.0f, -6.0f },
        { -20, 2, 29.22f, -18.55f, -18, -19.0f, -19.15f },
        { -20, 2, 29.22f, -18.55f, -18, 0.0f, -9.55f },
    };

    for (const auto& c : cases)
    {
        auto comp = makeRackCompressor (44100.0);
        comp->setThreshold (c.thresholdDb);
        comp->setRatio (c.ratio);

        EXPECT_NEAR (comp->getKneeCurvature(), c.curvature, 0.01f * c.curvature);
        EXPECT_NEAR (comp->getKneeOutputDb(), c.kneeOutputDb, 0.01f);
        EXPECT_NEAR (gainToDb (comp->getKneeTop()), c.kneeTopDb, 1e-4);

        const float in = (float) std::pow (10.0, c.inDb / 20.0);
        EXPECT_NEAR (gainToDb (in * comp->targetGain (in)), c.outDb, 0.01) << c.thresholdDb << " dB, in " << c.inDb;

        // The running compressor settles on the static curve.
        const auto g = gainsFor (*comp, in, 44100);
        EXPECT_NEAR (gainToDb (in * g.back()), c.outDb, 0.02) << c.thresholdDb << " dB, in " << c.inDb;
        EXPECT_NEAR (comp->getMeterDb(), gainToDb (g.back()), 0.02);
    }
}

TEST (Compressor, RatioChangesRecomputeTheKnee)
{
    auto changed = makeRackCompressor (44100.0);
    changed->setThreshold (-20.0f);
    const float curvatureAtTwo = changed->getKneeCurvature();
    // The ratio is set last here and first in the other instance, so the curve must not depend on
    // the order of the setters.
    changed->setRatio (10.0f);

    auto fresh = makeRackCompressor (44100.0);
    fresh->setRatio (10.0f);
    fresh->setThreshold (-20.0f);

    EXPECT_NE (changed->getKneeCurvature(), curvatureAtTwo);
    EXPECT_FLOAT_EQ (changed->getKneeCurvature(), fresh->getKneeCurvature());
    EXPECT_FLOAT_EQ (changed->getKneeOutputDb(), fresh->getKneeOutputDb());
    EXPECT_FLOAT_EQ (changed->targetGain (1.0f), fresh->targetGain (1.0f));
    // The knee meets the 10:1 line: 1 dB more input above the knee gives 0.1 dB more output.
    EXPECT_NEAR (gainToDb (changed->staticCurve (1.0f) / changed->staticCurve (0.891251f)), 0.1, 1e-3);
}

TEST (Compressor, StartsAtUnityGainWithoutADip)
{
    for (bool fixedRelease : { false, true })
    {
        auto comp = makeRackCompressor (44100.0, fixedRelease);
        const auto g = gainsFor (*comp, 0.03f, 4410);
        // The check starts at the very first sample, where a smoothed gain that began at zero
        // would show as a fade-in.
        for (size_t i = 0; i < g.size(); ++i)
            ASSERT_NEAR (g[i], 1.0f, 1e-6f) << "sample " << i;
        EXPECT_NEAR (comp->getMeterDb(), 0.0f, 1e-4f);
    }
}

TEST (Compressor, AttackOnAStepUp)
{
    auto comp = makeRackCompressor (44100.0);
    comp->setThreshold (-20.0f);
    comp->setRatio (4.0f);

    gainsFor (*comp, 0.01f, 4410);               // quiet: no reduction
    const auto g = gainsFor (*comp, 1.0f, 44100); // 0 dBFS step
    const double finalDb = gainToDb (g.back());
    // A hard knee would leave 20 / 4 = 5 dB of the 20 dB above the threshold, a reduction of 15
    // dB; the soft knee takes a little off that.
    ASSERT_LT (finalDb, -12.0);

    // The gain follows the deep target quickly, then settles without overshooting it.
    int ninety = -1;
    for (size_t i = 0; i < g.size(); ++i)
    {
        EXPECT_GE (gainToDb (g[i]), finalDb - 0.05) << i;
        // Both sides are negative, so this finds the first sample with 90 percent of the final
        // reduction, for instance -13.5 dB out of -15.
        if (ninety < 0 && gainToDb (g[i]) <= 0.9 * finalDb)
            ninety = (int) i;
    }
    ASSERT_GE (ninety, 0);
    const double ms = ninety * 1000.0 / 44100.0;
    EXPECT_GT (ms, 0.5);
    EXPECT_LT (ms, 15.0);
}

TEST (Compressor, ReleaseRates)
{
    const double rate = 44100.0, r = 0.024 * rate;

    // Fixed release (the multiband's bands): 1/R dB of the smoothed state per sample.
    {
        auto comp = makeRackCompressor (rate, true);
        comp->setThreshold (-45.0f);
        comp->setRatio (10.0f);
        gainsFor (*comp, 1.0f, 22050);
        // 0.001 is -60 dB, under the threshold of -45 dB, so the reduction is released. At the
        // expected rate 8000 samples regain only about 7.6 dB, which keeps the slope window far
        // from the target.
        const auto g = gainsFor (*comp, 0.001f, 8000);
        const double step = (smoothedDb (g[5000]) - smoothedDb (g[3000])) / 2000.0;
        EXPECT_NEAR (step, 1.0 / r, 0.01 / r);
    }

    // Programme-dependent release: 1/(0.09 R) dB per sample while 12 dB or more below
    // the target, slowing to 1/(0.98 R) at the target.
    {
        auto comp = makeRackCompressor (rate, false);
        comp->setThreshold (-45.0f);
        comp->setRatio (10.0f);
        gainsFor (*comp, 1.0f, 22050);
        const auto g = gainsFor (*comp, 0.001f, 44100);
        // From -30 dB or lower, 1000 samples at the fast rate regain about 10.5 dB, so the window
        // below ends at about -19.5 dB or lower, still more than 12 dB under unity.
        ASSERT_LT (smoothedDb (g[0]), -30.0);

        const double deepStep = (smoothedDb (g[1000]) - smoothedDb (g[500])) / 500.0;
        EXPECT_NEAR (deepStep, 1.0 / (0.09 * r), 0.02 / (0.09 * r));

        // Each step follows the cubic of E's distance below its target K = asin (D) * 2/pi,
        // from 1/(0.09 R) at 12 dB or more to 1/(0.98 R) at the target.
        const auto cubic = [r] (double n) {
            // p0 to p3 are samples per dB at distances of -12, -8, -4 and 0 dB, and the
            // coefficients make the cubic pass through them at n = 0, 1, 2 and 3.
            const double p0 = 0.09 * r, p1 = 0.16 * r, p2 = 0.42 * r, p3 = 0.98 * r;
            const double c0 = p0, c1 = (18 * p1 - 11 * p0 - 9 * p2 + 2 * p3) / 6,
                         c2 = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3, c3 = (3 * p1 - p0 - 3 * p2 + p3) / 6;
            return ((c3 * n + c2) * n + c1) * n + c0;
        };

        gainsFor (*comp, 1.0f, 22050);
        int checked = 0;
        float quiet = 0.001f;
        for (int i = 0; i < 20000; ++i)
        {
            // Target and state are read before the sample is processed, because the step it causes
            // is worked out from these older values.
            const double k = std::asin ((double) comp->getGainState()) * 2.0 / pi;
            const double before = gainToDb (comp->getSmoothedState());
            const double distance = before - gainToDb (k);
            float l = quiet, rr = quiet;
            comp->processStereo (&l, &rr, 1);
            const double after = gainToDb (comp->getSmoothedState());

            if (distance < -0.05)
            {
                const double expected = 1.0 / cubic ((juce::jlimit (-12.0, 0.0, distance) + 12.0) / 4.0);
                ASSERT_NEAR (after - before, expected, 1e-3 * expected + 2e-6) << "at " << distance << " dB";
                ++checked;
            }
        }
        // Makes sure the loop did compare steps; with no sample below its target it would pass
        // without testing anything.
        EXPECT_GT (checked, 10);
    }
}

TEST (MultibandCompressor, NeutralSettingsAreFlatFrom20HzTo20kHz)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        auto mb = std::make_unique<MultibandCompressor>();
        mb->setSampleRate (rate);
        mb->setCrossoverFrequencies();
        for (int b = 0; b < 3; ++b)
        {
            mb->setBandGain (b, 0.0f);
            mb->setBandThreshold (b, 0.0f);
        }

        // The impulse peaks at -20 dB, under the band thresholds of 0 dB, so the response measured
        // is that of the recombined bands without gain reduction.
        auto s = impulse (16384, 0.1f);
        run (*mb, s, 16384);

        for (double hz = 20.0; hz <= 20000.0; hz *= 1.1)
            EXPECT_NEAR (magnitudeDb (s.left, hz, rate) - gainToDb (0.1), 0.0, 0.2) << hz << " Hz at " << rate;
    }
}

TEST (MultibandCompressor, BandGainsAndThresholdsActOnTheirBand)
{
    const double rate = 44100.0;
    const auto levelOut = [rate] (float lowGainDb, float lowThresholdDb, double hz) {
        auto mb = std::make_unique<MultibandCompressor>();
        mb->setSampleRate (rate);
        mb->setCrossoverFrequencies();
        mb->setBandGain (MultibandCompressor::lowBand, lowGainDb);
        mb->setBandThreshold (MultibandCompressor::lowBand, lowThresholdDb);
        auto s = sine (hz, rate, 44100, 0.5f);
        run (*mb, s, 1000);
        // The first half second is skipped as settling time. Dividing by the RMS of the input
        // sine, 0.5 / sqrt (2), makes 0 dB mean unchanged.
        return gainToDb (rms (s.left, 22050, 44100) / (0.5 / std::sqrt (2.0)));
    };

    EXPECT_NEAR (levelOut (-24.0f, 0.0f, 60.0), -24.0, 0.5);
    EXPECT_NEAR (levelOut (-24.0f, 0.0f, 6000.0), 0.0, 0.2);
    EXPECT_LT (levelOut (0.0f, -24.0f, 60.0), -6.0);
    EXPECT_NEAR (levelOut (0.0f, -24.0f, 6000.0), 0.0, 0.2);
}

TEST (SideChainCompressor, DucksByTheSideChainLevelOnlyWhileSwitchedOn)
{
    SideChainCompressor sc;
    sc.setSampleRate (44100.0);
    sc.setThreshold (-20.0f);
    sc.setRelease (100.0f);

    const float side = (float) std::pow (10.0, -10.0 / 20.0);
    const Stereo sideChain (22050, side);

    Stereo bass (22050, 0.5f);
    sc.setEnabled (false);
    sc.processWithSideChain (bass.left.data(), bass.right.data(), sideChain.left.data(), sideChain.right.data(), 22050);
    // Switched off, the bass must come out untouched, which also leaves it at 0.5 for the second
    // pass.
    EXPECT_EQ (peak (bass.left, 0, bass.size()), 0.5);

    sc.setEnabled (true);
    {
        testsupport::ScopedAllocationCounter counter;
        sc.processWithSideChain (bass.left.data(), bass.right.data(), sideChain.left.data(), sideChain.right.data(), 22050);
        EXPECT_EQ (counter.getCount(), 0u);
    }
    // (-10 - (-20)) dB above the threshold at 10:1: 9 dB of reduction.
    EXPECT_NEAR (gainToDb (bass.left.back() / 0.5), -9.0, 0.01);
    EXPECT_NEAR (gainToDb (bass.right.back() / 0.5), -9.0, 0.01);
    EXPECT_NEAR (sc.getMeterDb(), -9.0f, 0.05f);
}

TEST (SideChainCompressor, RecoversAfterTheDrumsStopAtTheSameSpeedAtAnyRate)
{
    const auto recoveryMs = [] (double rate) {
        SideChainCompressor sc;
        sc.setRelease (100.0f);
        sc.setThreshold (-30.0f);
        sc.setSampleRate (rate); // after the release: the followers follow the rate
        sc.setEnabled (true);

        const int n = (int) rate; // 0.5 s of drums, then 0.5 s of silence
        Stereo side ((size_t) n);
        for (int i = 0; i < n / 2; ++i)
            side.left[(size_t) i] = side.right[(size_t) i] = 0.5f;
        Stereo bass ((size_t) n, 0.25f);
        sc.processWithSideChain (bass.left.data(), bass.right.data(), side.left.data(), side.right.data(), n);

        // 0.5 is about -6 dB, 24 dB above the threshold; at 10:1 that makes a reduction of about
        // 21.6 dB.
        EXPECT_LT (gainToDb (bass.left[(size_t) n / 2 - 1] / 0.25), -20.0);
        EXPECT_NEAR (bass.left.back(), 0.25f, 1e-4f);

        for (int i = n / 2; i < n; ++i)
            if (gainToDb (bass.left[(size_t) i] / 0.25) > -1.0)
                return (i - n / 2) * 1000.0 / rate;
        return -1.0;
    };

    const double at44 = recoveryMs (44100.0);
    const double at96 = recoveryMs (96000.0);
    EXPECT_GT (at44, 50.0);
    // Coefficients that ignored the rate would recover in the same number of samples, which at 96
    // kHz takes only 46 percent of the time.
    EXPECT_NEAR (at96, at44, 0.02 * at44);
}
