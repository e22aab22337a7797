/*
 * Gives the benchmark programs one output format for their figures and a test signal computed
 * entirely from its arguments. The same sample rate and tempo give the same audio on every run, so
 * figures from different runs can be compared.
 */
#pragma once

// What the benchmark programs share: the figure printer and a test loop.
#include <JuceHeader.h>
#include <cmath>
#include <cstdio>

namespace bench
{
inline void print (const juce::String& name, double value, const char* unit)
{
    // Four significant digits, so 1234.56 prints as 1235.
    std::printf ("%s: %.4g %s\n", name.toRawUTF8(), value, unit);
    std::fflush (stdout);
}

// Eight bars of drums (32 beats) over a held chord.
inline juce::AudioBuffer<float> makeLoop (double sampleRate, double loopBpm)
{
    // Truncated to whole frames, so each beat starts exactly on a sample: 44100 Hz at 100 BPM
    // gives 26460.
    const int beat = (int) (sampleRate * 60.0 / loopBpm);
    const int frames = beat * 32;
    juce::AudioBuffer<float> b (2, frames);
    juce::Random rng (7);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < frames; ++i)
    {
        double v = 0.0;
        for (double f : { 220.0, 277.18, 329.63 })
            v += 0.08 * std::sin (twoPi * f * i / sampleRate);

        const int inBeat = i % beat;
        const double t = inBeat / sampleRate;

        // Even beats get a decaying sine that falls from 130 Hz towards 50 Hz, odd beats a noise
        // burst.
        if ((i / beat) % 2 == 0)
            v += 0.6 * std::exp (-t * 25.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-t * 40.0)) * t);
        else
            v += 0.4 * std::exp (-t * 30.0) * (rng.nextFloat() * 2.0 - 1.0);

        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (v * 0.9));
    }

    return b;
}
} // namespace bench
