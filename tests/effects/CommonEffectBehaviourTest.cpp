/*
 * Holds a table of ready-set effects up to four shared promises: the output does not depend on how
 * the audio is cut into blocks, a NaN or infinity in the input does not linger, processing
 * allocates nothing, and an unusable sample rate changes nothing. The tests walk the table and
 * call each entry's factory for a fresh instance, because an effect carries state from block to
 * block. Comparisons between instances are exact, so a factory must give the same settings and
 * noise at each call.
 */
#include <gtest/gtest.h>
#include "EffectTestUtils.h"
#include "support/AllocationCounter.h"
#include "effects/Clipper.h"
#include "effects/Compressor.h"
#include "effects/HighpassFilter.h"
#include "effects/LowpassFilter.h"
#include "effects/MegaAR1Reverb.h"
#include "effects/MultiSaturation.h"
#include "effects/MultibandCompressor.h"
#include "effects/TapeEffect.h"
#include "effects/VeltrinChorus.h"
#include "effects/VeltrinDelay.h"
#include "effects/VeltrinSaturator.h"

using namespace fxtest;

namespace
{
struct EffectCase
{
    const char* name;
    // Builds the effect prepared for the rate, with settings that make it work.
    std::function<std::unique_ptr<veltrin::AudioComponent> (double rate)> make;
};

// Sets the rate before running setUp, so the settings are made on an effect that already knows its
// rate. Callers spell out T because it cannot be deduced from a lambda passed as std::function.
// The return moves the pointer into one to the base class.
template <typename T>
std::unique_ptr<veltrin::AudioComponent> prepared (std::unique_ptr<T> fx, double rate, std::function<void (T&)> setUp)
{
    fx->setSampleRate (rate);
    setUp (*fx);
    return fx;
}

// The table is built on the first call and shared after that. Its lambdas capture nothing and
// build a new effect at each call, so no processing state passes from one test to another.
const std::vector<EffectCase>& allEffects()
{
    static const std::vector<EffectCase> cases = {
        { "Vodar-E", [] (double rate) {
              return prepared<MultiSaturation<2>> (std::make_unique<MultiSaturation<2>>(), rate,
                                                   [] (auto& fx) { fx.setAmount (0.6f); });
          } },
        { "ZI-DO1", [] (double rate) {
              return prepared<veltrin::Compressor<float>> (std::make_unique<veltrin::Compressor<float>>(), rate, [] (auto& fx) {
                  fx.setKnee (2.0f);
                  fx.setFixedRelease (false);
                  fx.setAttackExponent();
                  fx.setReleaseScale (0.024f);
                  fx.setRatio (4.0f);
                  fx.setThreshold (-20.0f);
                  fx.setMakeUp (6.0f);
              });
          } },
        { "Delay", [] (double rate) {
              return prepared<VeltrinDelay> (std::make_unique<VeltrinDelay>(), rate, [] (auto& fx) {
                  fx.setMaximumDelay (882000);
                  // Eight repeats a second at feedback 0.8: after one second an echo still has
                  // 0.8^8, about 0.17, of its level, so a bad value caught in the loop would still
                  // be there to see.
                  fx.setRate (8.0f);
                  fx.setFeedback (0.8f);
                  fx.setDamping (8000.0f);
                  fx.setLowCut (100.0f);
                  fx.setDetune (0.3f);
                  fx.setOutputGain (-3.0f);
              });
          } },
        { "Reverb", [] (double rate) {
              return prepared<MegaAR1Reverb> (std::make_unique<MegaAR1Reverb>(), rate, [] (auto& fx) {
                  fx.setPreDelay (10.0f);
                  fx.setSize (0.9f);
                  fx.setHighCut (12000.0f);
                  fx.setDamping (7000.0f);
                  fx.setWidth (0.5f);
                  fx.setMix (0.5f);
              });
          } },
        { "Chorus", [] (double rate) {
              return prepared<VeltrinChorus> (std::make_unique<VeltrinChorus>(), rate, [] (auto& fx) {
                  fx.setRate (2.0f);
                  fx.setDepth (8.0f);
                  fx.setMix (0.5f);
                  fx.setSplitFrequency (200.0f);
              });
          } },
        { "Lo-Fi", [] (double rate) {
              return prepared<TapeEffect> (std::make_unique<TapeEffect>(), rate, [] (auto& fx) {
                  fx.setWowRate (3.0f);
                  fx.setWowDepth (0.7f);
                  fx.setFlutterRate (6.0f);
                  fx.setFlutterDepth (0.5f);
                  fx.setNoiseGain (-12.0f);
                  juce::AudioBuffer<float> audio (2, 777);
                  // The fixed seed fills the recording with the same 777 samples per channel in
                  // each instance. With a varying seed, two instances could not be compared sample
                  // for sample.
                  juce::Random random (7);
                  for (int ch = 0; ch < 2; ++ch)
                      for (int i = 0; i < 777; ++i)
                          audio.setSample (ch, i, random.nextFloat() - 0.5f);
                  fx.setNoiseRecording (new NoiseRecording (std::move (audio), 44100.0));
              });
          } },
        { "Highcut", [] (double rate) {
              return prepared<LowpassFilter> (std::make_unique<LowpassFilter>(), rate, [] (auto& fx) {
                  fx.setCutoff (2000.0f);
                  fx.setResonance (0.9f);
              });
          } },
        { "Lowcut", [] (double rate) {
              return prepared<HighpassFilter> (std::make_unique<HighpassFilter>(), rate, [] (auto& fx) {
                  fx.setCutoff (500.0f);
                  fx.setResonance (0.9f);
              });
          } },
        { "Clipper", [] (double rate) {
              return prepared<Clipper> (std::make_unique<Clipper>(), rate, [] (auto& fx) {
                  fx.setThreshold (-6.0f);
                  fx.setGain (6.0f);
              });
          } },
        { "Saturate", [] (double rate) {
              return prepared<VeltrinSaturator<2, 2>> (std::make_unique<VeltrinSaturator<2, 2>>(), rate, [] (auto& fx) {
                  fx.setPositiveDrive (2.0f);
                  fx.setNegativeDrive (0.5f);
              });
          } },
        { "Multiband", [] (double rate) {
              return prepared<MultibandCompressor> (std::make_unique<MultibandCompressor>(), rate, [] (auto& fx) {
                  fx.setCrossoverFrequencies();
                  for (int b = 0; b < 3; ++b)
                  {
                      fx.setBandThreshold (b, -18.0f);
                      fx.setBandGain (b, 3.0f);
                  }
              });
          } },
    };
    return cases;
}
}

TEST (Effects, AnyBlockLengthGivesTheSameOutput)
{
    // Longer than every internal buffer (4096, 8192, 16384), and awkward lengths.
    const auto input = noise (25000, 0.7f);

    for (const auto& c : allEffects())
    {
        auto whole = c.make (44100.0);
        auto reference = input;
        run (*whole, reference, (int) input.size());

        // 10000, 17 and 4097 do not divide 25000, so these blocks do not line up with the end of
        // the input; 4097 is also one more than the smallest buffer length named above.
        for (int blockSize : { 1000, 10000, 17, 4097 })
        {
            auto fx = c.make (44100.0);
            auto s = input;
            run (*fx, s, blockSize);
            EXPECT_EQ (s.left, reference.left) << c.name << ", blocks of " << blockSize;
            EXPECT_EQ (s.right, reference.right) << c.name << ", blocks of " << blockSize;
        }
    }
}

TEST (Effects, NonFiniteInputDoesNotStayInTheirState)
{
    const double rate = 44100.0;

    for (const auto& c : allEffects())
    {
        auto fx = c.make (rate);
        auto s = noise ((size_t) (2.5 * rate), 0.5f);
        // With blocks of 512, samples 1000, 1500 and 2000 fall in the second, third and fourth
        // block, so the effect meets each bad value in a block of its own.
        s.left[1000] = std::numeric_limits<float>::quiet_NaN();
        s.right[1500] = std::numeric_limits<float>::infinity();
        s.left[2000] = -std::numeric_limits<float>::infinity();
        run (*fx, s, 512);

        // The echoes of the delay (every 1/8 s) and the reverb tail would carry a kept
        // NaN far past the first second.
        const Stereo tail ([&] { Stereo t; t.left.assign (s.left.begin() + (long) rate, s.left.end());
                                  t.right.assign (s.right.begin() + (long) rate, s.right.end()); return t; }());
        EXPECT_TRUE (allFinite (tail)) << c.name;
        // The input noise runs to the end, so an effect that recovers must still give sound. This
        // catches one that stays finite only by muting itself.
        EXPECT_GT (rms (tail.left, 0, tail.size()), 1e-3) << c.name << " fell silent";
    }
}

TEST (Effects, ProcessingDoesNotAllocate)
{
    for (const auto& c : allEffects())
    {
        auto fx = c.make (48000.0);
        auto s = noise (20000, 0.5f);
        juce::AudioBuffer<float> mono (1, 10000);
        mono.clear();
        mono.setSample (0, 10, 1.0f);

        // Counts from here to the end of the loop body, so the effect and both buffers have to be
        // built above this line.
        testsupport::ScopedAllocationCounter counter;
        // 10000 comes first, so an effect that grew a buffer on its first long block would be
        // counted; 20000 is the full length of s and the largest block it can serve.
        for (int blockSize : { 10000, 512, 20000, 1 })
            fx->processStereo (s.left.data(), s.right.data(), blockSize);
        fx->process (mono);
        EXPECT_EQ (counter.getCount(), 0u) << c.name;
    }
}

TEST (Effects, UnusableSampleRatesAreIgnored)
{
    const auto input = noise (20000, 0.5f);

    for (const auto& c : allEffects())
    {
        auto reference = c.make (48000.0);
        auto r = input;
        run (*reference, r, 1000);

        auto fx = c.make (48000.0);
        // After these calls the effect must still run at 48000 Hz with its settings untouched, or
        // its output would leave the reference.
        for (double bad : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
            fx->setSampleRate (bad);
        auto s = input;
        run (*fx, s, 1000);
        EXPECT_EQ (s.left, r.left) << c.name;
    }
}
