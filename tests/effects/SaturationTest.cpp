/*
 * Checks three waveshaping effects against values worked out from their curves. The clipper is
 * tested sample by sample, the multi-saturation by bit-exact pass-through, silence and peak level,
 * and the two-sided saturator by its harmonics and the shape of each half wave. Steady-state
 * measurements use the later part of a run, so filters and envelopes have settled. The larger
 * effects are created on the heap, and each case of the harmonic test gets a new one, so no state
 * carries over.
 */
#include <gtest/gtest.h>
#include "EffectTestUtils.h"
#include "effects/Clipper.h"
#include "effects/MultiSaturation.h"
#include "effects/VeltrinSaturator.h"

using namespace fxtest;

namespace
{
float clipOne (float thresholdDb, float gainDb, float x)
{
    Clipper clipper; // no rate set: the ramps take their targets at once
    clipper.setThreshold (thresholdDb);
    clipper.setGain (gainDb);
    // The right channel gets the mirrored sample, so one call also shows that the curve treats
    // both signs alike.
    float l = x, r = -x;
    clipper.processStereo (&l, &r, 1);
    EXPECT_EQ (r, -l);
    return l;
}

double dftMagnitude (const Signal& s, size_t from, size_t to, double hz, double rate)
{
    const Signal part (s.begin() + (long) from, s.begin() + (long) to);
    // Dividing by the length makes the result independent of the window: a sine of amplitude A
    // reads A / 2, a constant reads its own value.
    return std::abs (responseAt (part, hz, rate)) / (double) part.size();
}
}

TEST (Clipper, CurveTable)
{
    const float halfDb = (float) gainToDb (0.5);
    struct Case { float thresholdDb, gainDb, in, out; };
    // Above the threshold t the expected values follow t + (1 - t) * (1 - t / x), with x the input
    // after the gain. For t = 0.5, x = 1 gives 0.5 + 0.5 * 0.5 = 0.75 and x = 2 gives 0.5 + 0.5 *
    // 0.75 = 0.875. The defaults show that the gain comes first: 1 dB lifts 1.0 to 1.122, which t
    // = 0.891 turns into 0.9136.
    const Case cases[] = {
        { halfDb, 0, 1.0f, 0.75f },
        { halfDb, 0, -1.0f, -0.75f },
        { halfDb, 0, 2.0f, 0.875f },
        { halfDb, 0, 0.3f, 0.3f },          // below the threshold: unchanged
        { -1, 1, 1.0f, 0.913618f },         // the rack's defaults
        { 0, 0, 0.5f, 0.5f },
        { 0, 0, 0.999999f, 0.999999f },
        { 0, 0, 1.5f, Clipper::ceiling },    // at or above a 0 dB threshold: the ceiling
        { 0, 6, -3.0f, -Clipper::ceiling },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (clipOne (c.thresholdDb, c.gainDb, c.in), c.out, 2e-6f)
            << c.thresholdDb << " dB, gain " << c.gainDb << " dB, in " << c.in;
}

TEST (Clipper, OutputNeverExceedsTheCeilingAndStartsSilentBeforeAnySetting)
{
    Clipper fresh;
    auto s = noise (1000, 4.0f);
    run (fresh, s, 256);
    EXPECT_EQ (peak (s.left, 0, s.size()), 0.0);

    Clipper clipper;
    clipper.setSampleRate (48000.0);
    clipper.setThreshold (-6.0f);
    clipper.setGain (6.0f);
    // With 6 dB of gain, inputs up to 10 reach about 20 before the curve, far beyond the ceiling.
    auto loud = noise (48000, 10.0f);
    run (clipper, loud, 512);
    EXPECT_LE (peak (loud.left, 0, loud.size()), (double) Clipper::ceiling);
    EXPECT_LE (peak (loud.right, 0, loud.size()), (double) Clipper::ceiling);
}

TEST (MultiSaturation, AmountZeroIsABitExactPassThrough)
{
    auto fx = std::make_unique<MultiSaturation<2>>();
    fx->setSampleRate (44100.0);
    fx->setAmount (0.0f);

    const auto input = noise (20000, 0.9f);
    auto s = input;
    run (*fx, s, 20000); // longer than the oversampler's block
    // Equality to the bit means that no resampling filter may touch the signal at amount 0, even
    // when the input spans several internal blocks.
    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);
}

TEST (MultiSaturation, SilenceStaysSilentAndATinyAmountAlreadyShapes)
{
    auto fx = std::make_unique<MultiSaturation<2>>();
    fx->setSampleRate (44100.0);
    fx->setAmount (1.0f);

    Stereo silence (10000);
    run (*fx, silence, 1000);
    // This check must stand beside the next one, since peak skips NaN samples and would report 0
    // for them.
    EXPECT_TRUE (allFinite (silence));
    EXPECT_EQ (peak (silence.left, 0, silence.size()), 0.0);

    // With a tiny amount the drive is about 1, so a sample at the envelope's level enters
    // the tanh at 1: the peaks come out at tanh (1) * peak, plus about 1 dB of output gain.
    fx->setAmount (1.0e-4f);
    EXPECT_NEAR (gainToDb (fx->getOutputGain()), 1.0, 0.01);
    auto s = sine (1000.0, 44100.0, 22050, 0.5f);
    run (*fx, s, 512);
    const double outPeak = peak (s.left, 11025, 22050);
    // The expected peak is 0.762 * 0.5 * 1.122, about 0.427. The first quarter second is left out
    // of the measurement.
    EXPECT_NEAR (outPeak, std::tanh (1.0) * 0.5 * std::pow (10.0, 1.0 / 20.0), 0.02);
}

TEST (MultiSaturation, OutputGainFollowsTheAmount)
{
    auto fx = std::make_unique<MultiSaturation<2>>();
    for (float a : { 0.0f, 0.2f, 0.5f, 1.0f })
    {
        fx->setAmount (a);
        // The gain falls in a straight line in dB, from +1 dB at amount 0 through 0 dB at 0.2 to
        // -4 dB at 1.
        EXPECT_NEAR (gainToDb (fx->getOutputGain()), 1.0 - 5.0 * a, 1e-4) << a;
    }
}

TEST (VeltrinSaturator, SymmetricDrivesMakeOnlyOddHarmonicsAsymmetricOnesMakeEvenAndDC)
{
    const double rate = 48000.0, hz = 1000.0;
    struct Case { float positive, negative; bool symmetric; };
    // Equal drives are tried at a low and a high setting, and unequal ones with either side the
    // stronger, so the outcome depends on the symmetry and not on the amount of drive.
    const Case cases[] = { { 0.5f, 0.5f, true }, { 2.0f, 2.0f, true }, { 2.0f, 0.25f, false }, { 0.25f, 1.5f, false } };

    for (const auto& c : cases)
    {
        auto fx = std::make_unique<VeltrinSaturator<2, 2>>();
        fx->setPositiveDrive (c.positive);
        fx->setNegativeDrive (c.negative);
        auto s = sine (hz, rate, 48000, 0.9f);
        run (*fx, s, 480);

        // The window of 24000 samples holds exactly 500 cycles of 1000 Hz, so the fundamental does
        // not leak into the readings at DC and the harmonics.
        const double h1 = dftMagnitude (s.left, 24000, 48000, hz, rate);
        const double dc = dftMagnitude (s.left, 24000, 48000, 0.0, rate);
        const double h2 = dftMagnitude (s.left, 24000, 48000, 2 * hz, rate);
        const double h3 = dftMagnitude (s.left, 24000, 48000, 3 * hz, rate);

        if (c.symmetric)
        {
            EXPECT_LT (gainToDb (h2 / h1), -90.0) << c.positive << "/" << c.negative;
            EXPECT_LT (dc, 1.0e-5) << c.positive << "/" << c.negative;
            EXPECT_GT (gainToDb (h3 / h1), -60.0) << c.positive << "/" << c.negative;
        }
        else
        {
            // Unequal halves no longer cancel: the mean moves away from zero and even harmonics
            // appear.
            EXPECT_GT (gainToDb (h2 / h1), -50.0) << c.positive << "/" << c.negative;
            EXPECT_GT (dc, 1.0e-2) << c.positive << "/" << c.negative;
        }
    }
}

TEST (VeltrinSaturator, FullScaleHalfWavesPeakNearOne)
{
    auto fx = std::make_unique<VeltrinSaturator<2, 2>>();
    fx->setPositiveDrive (2.0f);
    fx->setNegativeDrive (0.25f);
    auto s = sine (500.0, 48000.0, 9600, 1.0f);
    run (*fx, s, 960);

    float top = 0.0f, bottom = 0.0f;
    // A cycle is 96 samples long, so the range from 4800 to 9600 covers exactly 50 whole cycles
    // after the start-up.
    for (size_t i = 4800; i < s.size(); ++i)
    {
        top = std::max (top, s.left[i]);
        bottom = std::min (bottom, s.left[i]);
    }
    EXPECT_NEAR (top, 1.0f, 0.03f);
    EXPECT_NEAR (bottom, -1.0f, 0.03f);

    // Squarer positive half: it spends far more time near its peak than a sine (0.29 of
    // each half cycle above 0.9); the nearly linear negative half does not.
    int nearTop = 0, nearBottom = 0, positive = 0, negative = 0;
    for (size_t i = 4800; i < s.size(); ++i)
    {
        (s.left[i] >= 0.0f ? positive : negative)++;
        nearTop += s.left[i] > 0.9f ? 1 : 0;
        nearBottom += s.left[i] < -0.9f ? 1 : 0;
    }
    // Each count is divided by the samples of its own half, so a DC shift that makes one half
    // longer does not distort the comparison.
    EXPECT_GT ((double) nearTop / positive, 0.45);
    EXPECT_LT ((double) nearBottom / negative, 0.33);
}
