/*
 * Builds stereo test signals (impulse, sine, seeded noise), pushes them through an object that has
 * a processStereo method, and measures the outcome as frequency response, RMS, peak or finiteness.
 * The signals are plain float vectors that run overwrites in place, so a test that compares output
 * with input keeps its own copy. RMS and peak take a half-open range of sample indexes, which lets
 * a test leave out the settling time at the start.
 */
#pragma once

#include <JuceHeader.h>
#include <complex>
#include <vector>

namespace fxtest
{
using Signal = std::vector<float>;

inline constexpr double pi = 3.14159265358979323846;

struct Stereo
{
    Signal left, right;

    explicit Stereo (size_t n = 0, float value = 0.0f) : left (n, value), right (n, value) {}
    size_t size() const { return left.size(); }
};

inline Stereo impulse (size_t n, float amplitude = 1.0f, bool leftOnly = false)
{
    Stereo s (n);
    s.left[0] = amplitude;
    if (! leftOnly)
        s.right[0] = amplitude;
    return s;
}

inline Stereo sine (double hz, double rate, size_t n, float amplitude, float rightAmplitude)
{
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double v = std::sin (2.0 * pi * hz * (double) i / rate);
        s.left[i] = (float) (amplitude * v);
        s.right[i] = (float) (rightAmplitude * v);
    }
    return s;
}

inline Stereo sine (double hz, double rate, size_t n, float amplitude = 0.5f)
{
    return sine (hz, rate, n, amplitude, amplitude);
}

// Deterministic white noise in -amplitude ... amplitude.
inline Stereo noise (size_t n, float amplitude = 0.5f, juce::int64 seed = 1234)
{
    juce::Random random (seed);
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = amplitude * (2.0f * random.nextFloat() - 1.0f);
        s.right[i] = amplitude * (2.0f * random.nextFloat() - 1.0f);
    }
    return s;
}

// Runs a stereo processor over the signal in blocks of the given size.
template <typename Effect>
void run (Effect& fx, Stereo& s, int blockSize)
{
    const int n = (int) s.size();
    // The last block is cut to what is left: 20000 samples in blocks of 512 make 39 full blocks
    // and one of 32.
    for (int start = 0; start < n; start += blockSize)
        fx.processStereo (s.left.data() + start, s.right.data() + start, juce::jmin (blockSize, n - start));
}

// Complex response at a frequency of an impulse response (its discrete-time Fourier transform).
inline std::complex<double> responseAt (const Signal& h, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * pi * hz / rate;
    // The direct sum works at arbitrary frequencies, not just at FFT bins; at 0 Hz it is the sum
    // of the samples, which is the DC gain.
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -w * (double) n);
    return sum;
}

inline double magnitudeDb (const Signal& h, double hz, double rate)
{
    return 20.0 * std::log10 (std::abs (responseAt (h, hz, rate)));
}

inline double rms (const Signal& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) s[i] * s[i];
    // An empty range divides 0 by 0 and gives NaN.
    return std::sqrt (sum / (double) (to - from));
}

// A NaN sample is passed over, because std::max keeps p when the comparison with NaN is false;
// allFinite is the check for that.
inline double peak (const Signal& s, size_t from, size_t to)
{
    double p = 0.0;
    for (size_t i = from; i < to; ++i)
        p = std::max (p, (double) std::abs (s[i]));
    return p;
}

inline bool allFinite (const Stereo& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (! std::isfinite (s.left[i]) || ! std::isfinite (s.right[i]))
            return false;
    return true;
}

inline double gainToDb (double g) { return 20.0 * std::log10 (g); }
} // namespace fxtest
