/*
 * Checks the two filters through their impulse responses, whose Fourier sum gives the gain at a
 * chosen frequency, and through steady tones, DC and noise. Each filter gets its sample rate first
 * and its cutoff and resonance afterwards. The last test then lowers the rate under a cutoff that
 * no longer fits, and raises it again.
 */
#include <gtest/gtest.h>
#include "EffectTestUtils.h"
#include "effects/HighpassFilter.h"
#include "effects/LowpassFilter.h"

using namespace fxtest;

namespace
{
template <typename Filter>
Signal impulseResponse (Filter& f, size_t n = 8192)
{
    auto s = impulse (n);
    run (f, s, 512);
    EXPECT_EQ (s.left, s.right);
    return s.left;
}
}

TEST (LowpassFilter, ResponseAtTheCutoffAndAnOctaveAbove)
{
    struct Case { float setting; double hz, expectedDb, tolerance; };
    // Without resonance the figures match a two-pole Butterworth curve: 1/sqrt(2), or -3.01 dB, at
    // the cutoff and about 1/sqrt(17), or -12.3 dB, an octave above. The resonant case expects a
    // gain of about 4.1 at the cutoff.
    const Case cases[] = {
        { 0.0f, 1000.0, -3.01, 0.02 },
        { 0.0f, 2000.0, -12.4, 0.2 },
        { 0.0f, 100.0, 0.0, 0.01 },
        { 0.95f, 1000.0, 12.2, 0.1 },
    };

    for (const auto& c : cases)
    {
        LowpassFilter f;
        f.setSampleRate (44100.0);
        f.setCutoff (1000.0f);
        f.setResonance (c.setting);
        EXPECT_NEAR (magnitudeDb (impulseResponse (f), c.hz, 44100.0), c.expectedDb, c.tolerance)
            << "setting " << c.setting << " at " << c.hz << " Hz";
    }
}

TEST (LowpassFilter, CutoffChangesApplyAtOnce)
{
    LowpassFilter f;
    f.setSampleRate (44100.0);
    f.setCutoff (20000.0f);
    auto s = sine (5000.0, 44100.0, 4410, 0.5f);
    run (f, s, 2205);
    const double open = rms (s.left, 1000, 2205);
    f.setCutoff (200.0f);
    auto t = sine (5000.0, 44100.0, 4410, 0.5f);
    run (f, t, 4410);
    EXPECT_NEAR (open, 0.5 / std::sqrt (2.0), 0.01);
    // The window opens 200 samples, about 4.5 ms, after the change, so a slow glide down from 20
    // kHz would show up here.
    EXPECT_LT (rms (t.left, 200, 4410), 0.01);
}

TEST (HighpassFilter, RemovesDCAndPassesTheAudioBand)
{
    HighpassFilter f;
    f.setSampleRate (44100.0);
    f.setCutoff (50.0f);
    f.setResonance (0.0f);

    // One second of response lets the 50 Hz filter ring out; a shorter one would cut the sum that
    // gives the gain at 0 Hz.
    const auto h = impulseResponse (f, 44100);
    EXPECT_LT (magnitudeDb (h, 0.0, 44100.0), -100.0);
    EXPECT_NEAR (magnitudeDb (h, 50.0, 44100.0), -3.01, 0.05);
    for (double hz : { 200.0, 1000.0, 10000.0 })
        EXPECT_NEAR (magnitudeDb (h, hz, 44100.0), 0.0, 0.05) << hz;

    Stereo dc (44100, 0.5f);
    run (f, dc, 1000);
    EXPECT_LT (std::abs (dc.left.back()), 1e-4f);
}

TEST (Filters, CutoffsStayBelowHalfTheSampleRateAcrossRateChanges)
{
    LowpassFilter low;
    HighpassFilter high;
    for (veltrin::AudioComponent* f : { (veltrin::AudioComponent*) &low, (veltrin::AudioComponent*) &high })
        f->setSampleRate (44100.0);

    low.setCutoff (20000.0f);
    high.setCutoff (20000.0f);
    low.setResonance (0.95f);
    high.setResonance (0.95f);
    // Half of 32000 Hz is 16000 Hz, below the 20000 Hz setting, so the effective cutoff has to
    // drop.
    low.setSampleRate (32000.0);
    high.setSampleRate (32000.0);

    EXPECT_LT (low.getEffectiveCutoff(), 16000.0f);
    EXPECT_LT (high.getEffectiveCutoff(), 16000.0f);
    EXPECT_EQ (low.getCutoff(), 20000.0f); // the setting survives for a higher rate

    auto a = noise (32000, 0.9f);
    auto b = a;
    run (low, a, 1000);
    run (high, b, 1000);
    EXPECT_TRUE (allFinite (a));
    EXPECT_TRUE (allFinite (b));
    EXPECT_LT (peak (a.left, 0, a.size()), 10.0);
    EXPECT_LT (peak (b.left, 0, b.size()), 10.0);

    // Back at 44100 Hz the full 20 kHz cutoff returns.
    low.setSampleRate (44100.0);
    EXPECT_EQ (low.getEffectiveCutoff(), 20000.0f);
}
