// Cost of each rack effect per second of stereo audio at 44.1 kHz, against a plain gain
// loop over the same buffers measured in the same run.
#include <JuceHeader.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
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

namespace
{
constexpr double rate = 44100.0;
constexpr int seconds = 10;
constexpr int blockSize = 512;
// The cast applies to rate before the multiplication, giving 441000 frames per channel.
constexpr int total = (int) rate * seconds;

// Shared by all measurements and processed in place, so each run overwrites its input and needs a
// fresh fill.
std::vector<float> left, right;

void fill()
{
    // The fixed seed gives the reference loop and each effect identical input. Samples lie between
    // -0.25 and 0.25, and both channels draw from the one generator in turn, so left and right
    // differ.
    juce::Random random (42);
    left.resize ((size_t) total);
    right.resize ((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        left[(size_t) i] = 0.5f * (random.nextFloat() - 0.5f);
        right[(size_t) i] = 0.5f * (random.nextFloat() - 0.5f);
    }
}

// Best of three runs, in microseconds per second of audio.
double measure (const std::function<void (float*, float*, int)>& process)
{
    // Larger than a real timing, so the first run replaces it.
    double best = 1e30;
    for (int run = 0; run < 3; ++run)
    {
        // Refilled before the clock starts: the fill is not counted, and no run processes the
        // output of the one before. The effect itself is not reset here, so its internal state
        // carries over between the three runs.
        fill();
        const auto start = std::chrono::steady_clock::now();
        // The last block is shorter, because 441000 is not a multiple of 512: after 861 full
        // blocks, 168 frames remain. The process callback must accept that length.
        for (int i = 0; i < total; i += blockSize)
            process (left.data() + i, right.data() + i, std::min (blockSize, total - i));
        const auto end = std::chrono::steady_clock::now();
        // Dividing by the length of the audio makes the figure independent of it: 5000
        // microseconds for the 10 seconds gives 500.
        best = std::min (best, std::chrono::duration<double, std::micro> (end - start).count() / seconds);
    }
    return best;
}
}

int main()
{
    // Runs through the same std::function call and block sizes as the effects, so that overhead is
    // present on both sides of each ratio.
    const double reference = measure ([] (float* l, float* r, int n) {
        for (int i = 0; i < n; ++i)
        {
            l[i] *= 0.999f;
            r[i] *= 0.999f;
        }
    });
    std::printf ("gain_loop_reference: %.2f us_per_audio_second\n", reference);

    // Owns the effect through its base class, so one loop can measure them all. The name becomes
    // the key of the printed lines.
    struct Entry { const char* name; std::unique_ptr<veltrin::AudioComponent> fx; };
    std::vector<Entry> entries;

    auto vodar = std::make_unique<MultiSaturation<2>>();
    vodar->setSampleRate (rate);
    vodar->setAmount (0.5f);
    // The move leaves the local pointer empty, so settings have to be made before this line. The
    // same holds for each effect below.
    entries.push_back ({ "vodar_e", std::move (vodar) });

    auto comp = std::make_unique<veltrin::Compressor<float>>();
    comp->setKnee (2.0f);
    comp->setFixedRelease (false);
    comp->setSampleRate (rate);
    comp->setAttackExponent();
    comp->setReleaseScale (0.024f);
    comp->setRatio (4.0f);
    comp->setThreshold (-20.0f);
    entries.push_back ({ "zi_do1", std::move (comp) });

    auto delay = std::make_unique<VeltrinDelay>();
    delay->setMaximumDelay (882000);
    delay->setSampleRate (rate);
    delay->setRate (4.0f);
    delay->setDetune (0.3f);
    entries.push_back ({ "delay_with_detune", std::move (delay) });

    auto reverb = std::make_unique<MegaAR1Reverb>();
    reverb->setSampleRate (rate);
    reverb->setSize (0.6f);
    reverb->setMix (0.3f);
    entries.push_back ({ "reverb", std::move (reverb) });

    auto chorus = std::make_unique<VeltrinChorus>();
    chorus->setSampleRate (rate);
    chorus->setRate (0.5f);
    chorus->setDepth (5.0f);
    chorus->setMix (0.5f);
    chorus->setSplitFrequency (200.0f);
    entries.push_back ({ "chorus", std::move (chorus) });

    auto tape = std::make_unique<TapeEffect>();
    tape->setSampleRate (rate);
    tape->setWowDepth (0.5f);
    tape->setFlutterDepth (0.5f);
    tape->setNoiseGain (-20.0f);
    // One second of stereo at the benchmark's rate. A new AudioBuffer holds uninitialised samples,
    // hence the clear before it is handed over.
    juce::AudioBuffer<float> noise (2, 44100);
    noise.clear();
    tape->setNoiseRecording (new NoiseRecording (std::move (noise), rate));
    entries.push_back ({ "lo_fi", std::move (tape) });

    auto low = std::make_unique<LowpassFilter>();
    low->setSampleRate (rate);
    low->setCutoff (2000.0f);
    entries.push_back ({ "highcut", std::move (low) });

    auto high = std::make_unique<HighpassFilter>();
    high->setSampleRate (rate);
    high->setCutoff (200.0f);
    entries.push_back ({ "lowcut", std::move (high) });

    auto clipper = std::make_unique<Clipper>();
    clipper->setSampleRate (rate);
    clipper->setThreshold (-1.0f);
    clipper->setGain (1.0f);
    entries.push_back ({ "clipper", std::move (clipper) });

    auto saturate = std::make_unique<VeltrinSaturator<2, 2>>();
    saturate->setPositiveDrive (1.0f);
    entries.push_back ({ "saturate", std::move (saturate) });

    auto multiband = std::make_unique<MultibandCompressor>();
    multiband->setSampleRate (rate);
    multiband->setCrossoverFrequencies();
    entries.push_back ({ "multiband", std::move (multiband) });

    for (auto& e : entries)
    {
        // A std::function needs a copyable callable, which rules out capturing the unique_ptr
        // itself. The entry keeps the effect alive during the measurement.
        auto* fx = e.fx.get();
        const double cost = measure ([fx] (float* l, float* r, int n) { fx->processStereo (l, r, n); });
        std::printf ("%s: %.2f us_per_audio_second\n", e.name, cost);
        // A cost of 1000 against a reference of 50 prints as 20.0. The ratio allows for the speed
        // of the machine better than the absolute figure does.
        std::printf ("%s_ratio: %.1f x_gain_loop\n", e.name, cost / reference);
    }
    return 0;
}
