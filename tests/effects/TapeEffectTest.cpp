/*
 * Takes the tape effect apart by feeding it signals from which one property can be read straight
 * off the output. An impulse shows the fixed delay, a ramp the wow, a constant the flutter gain,
 * and constant or numbered noise recordings the envelope and the play position. makeTape starts
 * with wow and flutter at depth 0 and the noise at the bottom of its range, so each test turns on
 * just the part it studies. The noise tests first play a signal above the gate's level, because
 * the gate opens the noise envelope.
 */
#include <gtest/gtest.h>
#include "EffectTestUtils.h"
#include "effects/TapeEffect.h"

using namespace fxtest;

namespace
{
std::unique_ptr<TapeEffect> makeTape (double rate)
{
    auto t = std::make_unique<TapeEffect>();
    t->setSampleRate (rate);
    t->setWowRate (1.0f);
    t->setWowDepth (0.0f);
    t->setFlutterRate (1.0f);
    t->setFlutterDepth (0.0f);
    t->setNoiseGain (-46.0f);
    return t;
}

// Both channels get the same values, with value called once for each channel at every index, so it
// should depend on the index alone.
NoiseRecording::Ptr makeRecording (int length, std::function<float (int)> value)
{
    juce::AudioBuffer<float> audio (2, length);
    for (int i = 0; i < length; ++i)
        audio.setSample (0, i, value (i)), audio.setSample (1, i, value (i));
    return new NoiseRecording (std::move (audio), 44100.0);
}
}

TEST (TapeEffect, WithoutWowAndFlutterTheInputIsDelayedBy4ms)
{
    auto t = makeTape (44100.0);
    auto s = impulse (400, 1.0f);
    run (*t, s, 64);

    // 176.4 samples: 0.6 of the impulse at 176, 0.4 at 177, nothing else.
    EXPECT_NEAR (s.left[176], 0.6f, 1e-4f);
    EXPECT_NEAR (s.left[177], 0.4f, 1e-4f);
    EXPECT_EQ (s.left, s.right);
    // With the two expected samples removed, the rest must be exactly zero.
    s.left[176] = s.left[177] = 0.0f;
    EXPECT_EQ (peak (s.left, 0, s.size()), 0.0);
}

TEST (TapeEffect, WowSwingsTheDelayBetween4And8ms)
{
    auto t = makeTape (44100.0);
    t->setWowRate (2.0f);
    t->setWowDepth (1.0f);

    // A linear ramp comes out as n - d(n): linear interpolation reads it exactly.
    const size_t n = 44100;
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = (float) i * 1.0e-3f;
    run (*t, s, 512);

    double lowest = 1e9, highest = 0;
    // The longest delay is 352.8 samples, so from index 1000 on each read falls inside the ramp
    // and not in the silence before it.
    for (size_t i = 1000; i < n; ++i)
    {
        // Turns the output back into a delay in samples: at i = 1000 an output of 0.8236 means (1
        // - 0.8236) * 1000 = 176.4.
        const double d = ((double) i * 1.0e-3 - s.left[i]) * 1000.0;
        lowest = std::min (lowest, d);
        highest = std::max (highest, d);
    }
    EXPECT_NEAR (lowest, 176.4, 0.1);
    EXPECT_NEAR (highest, 352.8, 0.1);
}

TEST (TapeEffect, FlutterKeepsTheGainWithinAQuarterAndSevenQuarters)
{
    auto t = makeTape (44100.0);
    t->setFlutterRate (8.0f);
    t->setFlutterDepth (1.0f);
    // With a constant input of 1 the output is the gain itself, and a varying delay would not
    // alter it.
    Stereo s (44100, 1.0f);
    run (*t, s, 512);
    double lowest = 10, highest = 0;
    // Starts after the 176.4 samples of delay, during which the output is still silent and would
    // count as the lowest gain.
    for (size_t i = 200; i < s.size(); ++i)
    {
        lowest = std::min (lowest, (double) s.left[i]);
        highest = std::max (highest, (double) s.left[i]);
    }
    EXPECT_NEAR (lowest, 0.25, 0.002);
    EXPECT_NEAR (highest, 1.75, 0.002);
}

TEST (TapeEffect, NoiseSwellsInWithPlayingAndFadesAfterItStops)
{
    const double rate = 44100.0;
    auto t = makeTape (rate);
    // The recording is constant 1, so the noise in the output is just the envelope times the gain
    // r, about 0.501.
    t->setNoiseRecording (makeRecording (1000, [] (int) { return 1.0f; }));
    t->setNoiseGain (-6.0f);
    const double r = std::pow (10.0, -6.0 / 20.0);

    // 1 s of quiet playing (DC 0.01), then silence.
    const size_t total = (size_t) (9.0 * rate), stop = (size_t) rate;
    Stereo s (total);
    for (size_t i = 0; i < stop; ++i)
        s.left[i] = s.right[i] = 0.01f;

    std::vector<bool> gate (total);
    // Calls the effect directly instead of through run, to read the gate after each block. Its
    // state is thus known to within 441 samples, or 10 ms; the total of 396900 samples is exactly
    // 900 such blocks.
    for (size_t start = 0; start < total; start += 441)
    {
        t->processStereo (s.left.data() + start, s.right.data() + start, 441);
        for (size_t i = start; i < start + 441; ++i)
            gate[i] = t->isGateOpen();
    }

    // The noise envelope, once the delayed input is subtracted.
    const auto envelopeAt = [&] (double seconds) {
        const auto i = (size_t) (seconds * rate);
        // The input runs from 0 to stop and arrives 176.4 samples later; the seconds used below
        // keep clear of both edges.
        const double delayed = i >= 177 && i < stop + 176 ? 0.01 : 0.0;
        return (s.left[i] - delayed) / r;
    };

    // The attack takes about half a second: at 0.25 s it is still under way, and by 0.51 s it has
    // reached 1.
    EXPECT_GT (envelopeAt (0.25), 0.3);
    EXPECT_LT (envelopeAt (0.25), 0.9);
    EXPECT_NEAR (envelopeAt (0.51), 1.0, 1e-3);
    EXPECT_NEAR (envelopeAt (0.99), 1.0, 1e-3);

    // The gate closes once the follower falls below -96 dB, about 1.3 s after the stop;
    // the noise holds until then and fades over the 5 s release.
    size_t closed = stop;
    while (closed < total && gate[closed])
        ++closed;
    const double closedAt = (double) closed / rate;
    // The input of 0.01 is -40 dB, so the follower falls 56 dB in about 1.29 s.
    EXPECT_NEAR (closedAt - 1.0, 1.29, 0.05);
    EXPECT_NEAR (envelopeAt (closedAt - 0.02), 1.0, 1e-3);
    // The exponential release aims 0.0001 below zero and gets there after 5 s.
    const auto released = [] (double seconds) {
        // This gives about 0.158 after 1 s, 0.0099 after 2.5 s and 0.0005 after 4 s, which is why
        // the tolerance below is relative.
        return 1.0001 * std::pow (0.0001 / 1.0001, seconds / 5.0) - 0.0001;
    };
    for (double after : { 1.0, 2.5, 4.0 })
        EXPECT_NEAR (envelopeAt (closedAt + after), released (after), 0.05 * released (after)) << after;
    EXPECT_EQ (envelopeAt (closedAt + 5.05), 0.0);
    EXPECT_EQ (envelopeAt (8.9), 0.0);
}

TEST (TapeEffect, ShortNoiseLoopsAndANewRecordingRestartsIt)
{
    auto t = makeTape (44100.0);
    t->setNoiseGain (-6.0f);
    const float r = (float) std::pow (10.0, -6.0 / 20.0);
    // The samples count from 1 to 100, so a noise value names its own position in the recording.
    t->setNoiseRecording (makeRecording (100, [] (int i) { return (float) (i + 1); }));

    // Play long enough for the envelope to sit at 1, then read the positions.
    Stereo play (44100, 1.0e-3f);
    run (*t, play, 512);
    ASSERT_EQ (t->getEnvelope().getState(), veltrin::ADSR::sustainState);

    Stereo s (512, 0.0f);
    for (size_t i = 0; i < s.size(); ++i)
        s.left[i] = s.right[i] = 1.0e-3f; // keeps the gate open
    // Recovers the index of the last sample played: take off the input, divide by the gain, and
    // subtract 1 because the values start at 1.
    const int startPosition = (int) std::lround ((play.left.back() - 1.0e-3f) / r) - 1;
    t->processStereo (s.left.data(), s.right.data(), 512);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const int value = (int) std::lround ((s.left[i] - 1.0e-3f) / r);
        // The next block continues one position later and wraps: after index 99 the expected value
        // is 100 % 100 + 1 = 1.
        ASSERT_EQ (value, (startPosition + 1 + (int) i) % 100 + 1) << i;
    }

    // Another recording starts from its first sample and releases the envelope.
    t->setNoiseRecording (makeRecording (100, [] (int i) { return 1000.0f + (float) i; }));
    Stereo next (4, 1.0e-3f);
    t->processStereo (next.left.data(), next.right.data(), 4);
    EXPECT_EQ (t->getEnvelope().getState(), veltrin::ADSR::releaseState);
    // The release lasts 5 s, so over these first samples the envelope is still almost 1 and the
    // new recording's values 1000 and 1001 can be read directly.
    EXPECT_NEAR ((next.left[0] - 1.0e-3f) / r, 1000.0f, 1.0f);
    EXPECT_NEAR ((next.left[1] - 1.0e-3f) / r, 1001.0f, 1.0f);
}

TEST (TapeEffect, NoiseAtTheBottomOfItsRangeIsSilent)
{
    auto t = makeTape (44100.0);
    t->setNoiseRecording (makeRecording (1000, [] (int) { return 1.0f; }));
    t->setNoiseGain (-46.0f);

    auto withNoise = noise (44100, 0.5f);
    auto plain = withNoise;
    // The reference has no recording at all, so exact equality shows that the noise path adds
    // nothing.
    auto reference = makeTape (44100.0);
    run (*t, withNoise, 512);
    run (*reference, plain, 512);
    EXPECT_EQ (withNoise.left, plain.left);
    EXPECT_EQ (withNoise.right, plain.right);

    // Just above the bottom it plays.
    t->setNoiseGain (-45.0f);
    auto more = noise (44100, 0.5f);
    auto morePlain = more;
    run (*t, more, 512);
    // Both effects have had the same input so far and get the same again, so a difference can come
    // only from the noise.
    run (*reference, morePlain, 512);
    EXPECT_NE (more.left, morePlain.left);
}
