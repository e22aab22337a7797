// Cost of a full effect rack per second of stereo audio at 44.1 kHz in 512-frame blocks,
// as a percentage of one core, beside JUCE's own effects of the same kind measured in
// the same run as the reference.
#include <JuceHeader.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>
#include "core/VeltrinCutwynAudioProcessor.h"

namespace
{
constexpr double rate = 44100.0;
constexpr int seconds = 5;
constexpr int blockSize = 512;
// The cast applies to rate before the multiplication, giving 44100 * 5 = 220500 frames a channel.
// That is 430 blocks of 512 and a last one of 340.
constexpr int total = (int) rate * seconds;

// Best of three runs, as a percentage of one core's real time.
double percentOfCore (const std::function<void (float*, float*, int)>& process)
{
    std::vector<float> left ((size_t) total), right ((size_t) total);
    double best = 1.0e30;

    for (int run = 0; run < 3; ++run)
    {
        // Processing happens in place, so the buffers hold output after a run. Seeding again with
        // the same number gives all three runs identical noise, between -0.15 and 0.15; state
        // inside the processor still carries over from run to run.
        juce::Random random (42);
        for (int i = 0; i < total; ++i)
        {
            left[(size_t) i] = 0.3f * (random.nextFloat() - 0.5f);
            right[(size_t) i] = 0.3f * (random.nextFloat() - 0.5f);
        }

        // The clock starts after the noise is written, so only the calls to process are timed.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; i += blockSize)
            process (left.data() + i, right.data() + i, std::min (blockSize, total - i));
        const auto end = std::chrono::steady_clock::now();
        // Five seconds of audio processed in 0.05 s gives 0.05 / 5 * 100 = 1 %. Keeping the
        // minimum drops runs that other work on the machine slowed down.
        best = std::min (best, std::chrono::duration<double> (end - start).count() / seconds * 100.0);
    }

    return best;
}

void setPlain (veltrin::PluginState& s, const juce::String& id, float plain)
{
    // The id has to name an existing parameter, because the pointer is used without a check.
    auto* p = s.getParameter (id);
    p->setValue (p->convertToNormalised (plain));
}

template <typename Process>
double juceReference (Process& processor)
{
    // The spec is sample rate, largest block and channel count. No block from percentOfCore
    // exceeds 512 frames, so the prepared size holds.
    processor.prepare ({ rate, (juce::uint32) blockSize, 2 });
    return percentOfCore ([&] (float* l, float* r, int n)
    {
        float* channels[] = { l, r };
        // The block refers to the caller's channels without copying them, and the replacing
        // context writes the result over the input.
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        processor.process (juce::dsp::ProcessContextReplacing<float> (block));
    });
}

void print (const char* name, double ours, double reference)
{
    std::printf ("%s: %.3f %%core\n", name, ours);
    std::printf ("%s_reference: %.3f %%core\n", name, reference);
    // A reference of zero prints a ratio of 0 instead of dividing by it; 1.2 % against 0.8 %
    // prints 1.50.
    std::printf ("%s_ratio: %.2f x\n", name, reference > 0.0 ? ours / reference : 0.0);
}
}

int main()
{
    // Declared first so that it is destroyed last, after the processor that relies on JUCE being
    // initialised.
    juce::ScopedJuceInitialiser_GUI juce;
    VeltrinCutwynAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    auto& s = processor.getPluginState();
    auto& rack = processor.racks.getRack (0);

    // (a) ten different effects, each with audible settings.
    for (int n = 1; n <= 10; ++n)
    {
        // Slots 1 to 10 get the values 2 to 11. The value 1 is left out here; single gives it to
        // the slots it switches off.
        setPlain (s, "MfxS" + juce::String (n) + "fx", (float) (n + 1));
        setPlain (s, "MfxS" + juce::String (n) + "On", 1.0f);
    }
    setPlain (s, "MdistAmt", 0.5f);
    setPlain (s, "MverbMix", 0.5f);
    setPlain (s, "MchorMix", 0.4f);
    setPlain (s, "MflutDepth", 0.5f);
    setPlain (s, "MwowDepth", 0.5f);
    const double full = percentOfCore ([&] (float* l, float* r, int n) { rack.process (l, r, n); });

    // (b) ten slots on "Multiband" (the rack runs the one instance once per block).
    for (int n = 1; n <= 10; ++n)
        setPlain (s, "MfxS" + juce::String (n) + "fx", 12.0f);
    const double multiband = percentOfCore ([&] (float* l, float* r, int n) { rack.process (l, r, n); });

    // JUCE counterparts, in the same run.
    juce::dsp::Reverb reverb;
    const double juceReverb = juceReference (reverb);
    juce::dsp::Chorus<float> chorus;
    const double juceChorus = juceReference (chorus);
    juce::dsp::StateVariableTPTFilter<float> filter;
    const double juceFilter = juceReference (filter);
    // The second argument is an exponent: two doublings make 4x, so 512 frames become 2048 for the
    // tanh loop.
    juce::dsp::Oversampling<float> oversampling (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR);
    oversampling.initProcessing ((size_t) blockSize);
    const double juceSaturation = percentOfCore ([&] (float* l, float* r, int n)
    {
        float* channels[] = { l, r };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        // The returned block refers to the oversampler's own buffer. The shaped samples have to be
        // written there, since processSamplesDown filters that buffer back into the original
        // block.
        auto up = oversampling.processSamplesUp (block);
        for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                up.setSample ((int) ch, (int) i, std::tanh (up.getSample ((int) ch, (int) i)));
        oversampling.processSamplesDown (block);
    });

    // Rewrites effect and switch of all ten slots on each call, so the result does not depend on
    // the slots left by an earlier measurement. The amounts and mixes set for the ten-effect rack
    // stay in force.
    auto single = [&] (int item)
    {
        for (int n = 1; n <= 10; ++n)
        {
            setPlain (s, "MfxS" + juce::String (n) + "fx", n == 1 ? (float) item : 1.0f);
            setPlain (s, "MfxS" + juce::String (n) + "On", n == 1 ? 1.0f : 0.0f);
        }
        return percentOfCore ([&] (float* l, float* r, int n) { rack.process (l, r, n); });
    };

    std::printf ("rack_ten_effects: %.3f %%core\n", full);
    std::printf ("rack_ten_multiband: %.3f %%core\n", multiband);
    print ("reverb", single (5), juceReverb);
    print ("chorus", single (6), juceChorus);
    print ("highcut", single (8), juceFilter);
    print ("vodar_e", single (2), juceSaturation);
    return 0;
}
