#pragma once

#include <JuceHeader.h>

#include "engine/stretch/StretchAudioSource.h"
#include "engine/stretch/ZtxKit.h"

#include <vector>

namespace stretchtest
{
// Plays a buffer once through the read-callback protocol of the kit.
struct BufferReader
{
    const juce::AudioBuffer<float>* buffer = nullptr;
    int position = 0;
    int calls = 0;
    // It told the kit that the input ended.
    bool toldTheEnd = false;

    static int read (float* const* channels, int frames, void* user)
    {
        auto& r = *static_cast<BufferReader*> (user);
        ++r.calls;
        const int n = juce::jmin (frames, r.buffer->getNumSamples() - r.position);

        if (n <= 0)
        {
            r.toldTheEnd = true;
            return 0;
        }

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (channels[c], r.buffer->getReadPointer (juce::jmin (c, r.buffer->getNumChannels() - 1), r.position), n);

        r.position += n;
        return n;
    }
};

// A source for the real-time stretcher that plays a buffer once and then reports its end.
struct BufferSource : StretchAudioSource
{
    explicit BufferSource (const juce::AudioBuffer<float>& b) : buffer (b) {}

    int getNextAudioBlock (float* const* channels, int startSample, int numSamples) override
    {
        const int n = juce::jmin (numSamples, buffer.getNumSamples() - position);

        if (n <= 0)
            return 0;

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (channels[c] + startSample, buffer.getReadPointer (c, position), n);

        position += n;
        return n;
    }

    const juce::AudioBuffer<float>& buffer;
    int position = 0;
};

// Pulls `block` frames per call from a kit instance until it has nothing more, and gives every
// frame it delivered.
inline juce::AudioBuffer<float> runKit (ZtxInstance* kit, int block, int maxFrames = 1 << 22)
{
    juce::AudioBuffer<float> out (2, maxFrames);
    out.clear();
    juce::AudioBuffer<float> scratch (2, block);
    int written = 0;

    for (;;)
    {
        float* ch[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
        const int got = ZtxProcess (ch, block, kit);

        if (got <= 0 || written + got > maxFrames)
            break;

        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, written, scratch, c, 0, got);

        written += got;
    }

    out.setSize (2, written, true);
    return out;
}

// Frequency of a steady tone from the positive zero crossings (linearly interpolated) over
// the part of the channel from `from` to `to` (fractions of its length).
inline double toneFrequency (const juce::AudioBuffer<float>& b, double sampleRate, double from = 0.25, double to = 0.75)
{
    const float* x = b.getReadPointer (0);
    const int start = (int) (b.getNumSamples() * from), end = (int) (b.getNumSamples() * to);
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = start + 1; i < end; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + (double) -x[i - 1] / (double) (x[i] - x[i - 1]);

            if (first < 0.0)
                first = t;

            last = t;
            ++crossings;
        }
    }

    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

// Mean magnitude spectrum (4096-point frames with a Hann window) of channel 0 between the
// given fractions of the buffer; bin k is k x sampleRate / 4096.
inline std::vector<double> averageSpectrum (const juce::AudioBuffer<float>& b, double from = 0.2, double to = 0.8)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<double> sum (size / 2, 0.0);
    std::vector<float> frame (2 * size);
    const int start = (int) (b.getNumSamples() * from), end = (int) (b.getNumSamples() * to);
    int frames = 0;

    for (int pos = start; pos + size <= end; pos += size / 2, ++frames)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy (b.getReadPointer (0, pos), b.getReadPointer (0, pos) + size, frame.begin());
        window.multiplyWithWindowingTable (frame.data(), size);
        fft.performFrequencyOnlyForwardTransform (frame.data());

        for (int k = 0; k < size / 2; ++k)
            sum[(size_t) k] += frame[(size_t) k];
    }

    for (auto& v : sum)
        v /= juce::jmax (1, frames);

    return sum;
}

// Power-weighted mean frequency of a spectrum up to maxHz.
inline double spectralCentroid (const std::vector<double>& spectrum, double sampleRate, double maxHz = 6000.0)
{
    const double binHz = sampleRate / (2.0 * (double) spectrum.size());
    double weighted = 0.0, total = 0.0;

    for (size_t k = 1; k < spectrum.size() && k * binHz <= maxHz; ++k)
    {
        const double p = spectrum[k] * spectrum[k];
        weighted += p * k * binHz;
        total += p;
    }

    return total > 0.0 ? weighted / total : 0.0;
}

// A sung "ah": harmonics of f0 shaped by three formant resonances (700, 1220, 2600 Hz).
inline juce::AudioBuffer<float> makeVowel (double f0, double sampleRate, double seconds)
{
    const int frames = (int) std::round (seconds * sampleRate);
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    const double formants[3][3] = { { 700.0, 110.0, 1.0 }, { 1220.0, 120.0, 0.5 }, { 2600.0, 160.0, 0.25 } };

    for (int k = 1; k * f0 < 5000.0; ++k)
    {
        const double f = k * f0;
        double a = 0.0;

        for (auto& fm : formants)
        {
            const double d = (f - fm[0]) / fm[1];
            a += fm[2] / (1.0 + d * d);
        }

        const double w = juce::MathConstants<double>::twoPi * f / sampleRate;

        for (int i = 0; i < frames; ++i)
        {
            const float v = (float) (0.1 * a * std::sin (w * i + k));
            b.addSample (0, i, v);
            b.addSample (1, i, v);
        }
    }

    return b;
}
} // namespace stretchtest
