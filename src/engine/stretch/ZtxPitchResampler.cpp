/*
 * Resamples audio by reading a per-channel history at a fractional position that moves on by the
 * ratio for each output frame, weighting the frames around it with a windowed sinc from one shared
 * table. A caller prepares once, then asks how many frames are missing, writes them into the input
 * space, commits them and processes. The read position and the fill count serve all channels at
 * once, so the channels stay in step.
 */
#include "ZtxPitchResampler.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr int tableResolution = 256;   // kernel values per unit of its argument
// Interpolation reads entry i + 1, and i reaches at most 8 x 256 - 1 = 2047, so entry 2048 must
// exist; it stays zero.
constexpr int tableSize = ZtxPitchResampler::zeroCrossings * tableResolution + 2;

// Half of a Kaiser-windowed sinc (beta 8, about 80 dB stop band) over [0, zeroCrossings].
const std::array<float, tableSize>& kernelTable()
{
    static const auto table = []
    {
        std::array<float, tableSize> t {};
        const double pi = 3.14159265358979323846, beta = 8.0;
        auto bessel0 = [] (double x)
        {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 30; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };

        const double z = ZtxPitchResampler::zeroCrossings;

        for (int i = 0; i < tableSize; ++i)
        {
            const double y = (double) i / tableResolution;

            if (y >= z)
                continue;

            const double sinc = y == 0.0 ? 1.0 : std::sin (pi * y) / (pi * y);
            const double r = y / z;
            t[(size_t) i] = (float) (sinc * bessel0 (beta * std::sqrt (1.0 - r * r)) / bessel0 (beta));
        }

        return t;
    }();

    return table;
}
} // namespace

double ZtxPitchResampler::cutoffFor (double ratio)
{
    // Reading faster than the input folds everything above the new Nyquist frequency back:
    // the cutoff moves down with the ratio (a little below it, for the window's transition).
    return ratio > 1.0 ? 0.95 / ratio : 1.0;
}

// A lower cutoff spreads the kernel over more input: ratio 1 gives 8 frames, ratio 2 gives ceil (8
// / 0.475) = 17. The cap keeps process() within its weights array.
int ZtxPitchResampler::halfWidthFor (double ratio)
{
    return std::min (maxHalfWidth, (int) std::ceil (zeroCrossings / cutoffFor (ratio)));
}

void ZtxPitchResampler::prepare (int numChannels, int inputBlockFrames)
{
    // Builds the shared table here, so that the first process() call does not pay for it.
    kernelTable();
    channels = numChannels;
    capacity = inputBlockFrames + 4 * maxHalfWidth + 8;
    history.assign ((size_t) channels, std::vector<float> ((size_t) capacity, 0.0f));
    writePointers.assign ((size_t) channels, nullptr);
    reset();
}

void ZtxPitchResampler::reset()
{
    // The first output frame sits on the first input frame, with silence on its left.
    for (auto& h : history)
        std::fill (h.begin(), h.begin() + maxHalfWidth, 0.0f);

    fill = maxHalfWidth;
    phase = maxHalfWidth;
}

int ZtxPitchResampler::missingFrames (double ratio) const
{
    // Must match the test in process(): right after a reset, ratio 1 asks for 136 + 8 + 1 - 136 =
    // 9 frames.
    const int needed = (int) std::floor (phase) + halfWidthFor (ratio) + 1;
    return std::max (0, needed - fill);
}

void ZtxPitchResampler::compact()
{
    // Keeps the left half of the widest kernel, whatever the ratio is now, because the next call
    // may use a higher one.
    const int keepFrom = std::max (0, (int) std::floor (phase) - maxHalfWidth);

    if (keepFrom == 0)
        return;

    for (auto& h : history)
        std::copy (h.begin() + keepFrom, h.begin() + fill, h.begin());

    fill -= keepFrom;
    phase -= keepFrom;
}

float* const* ZtxPitchResampler::inputSpace (int& frames)
{
    if (capacity - fill < capacity / 2)
        compact();

    for (int c = 0; c < channels; ++c)
        writePointers[(size_t) c] = history[(size_t) c].data() + fill;

    frames = capacity - fill;
    return writePointers.data();
}

void ZtxPitchResampler::commitInput (int frames)
{
    fill = std::min (capacity, fill + std::max (0, frames));
}

void ZtxPitchResampler::appendSilence (int frames)
{
    int space = 0;
    inputSpace (space);
    const int n = std::min (frames, space);

    for (auto& h : history)
        std::fill (h.begin() + fill, h.begin() + fill + n, 0.0f);

    fill += n;
}

int ZtxPitchResampler::process (float* const* out, int offset, int maxFrames, double ratio)
{
    const auto& table = kernelTable();
    const float cutoff = (float) cutoffFor (ratio);
    const int halfWidth = halfWidthFor (ratio);
    const int taps = 2 * halfWidth;
    const float limit = (float) zeroCrossings * tableResolution;
    float weights[2 * maxHalfWidth];
    int made = 0;

    while (made < maxFrames)
    {
        const int centre = (int) std::floor (phase);

        if (centre + halfWidth + 1 > fill)
            break;

        const float frac = (float) (phase - centre);
        const int first = centre - halfWidth + 1;

        // On a whole position at full cutoff the sinc is zero at all frames but the centre, so a
        // plain copy gives the same result.
        if (frac == 0.0f && cutoff == 1.0f)
        {
            for (int c = 0; c < channels; ++c)
                out[c][offset + made] = history[(size_t) c][(size_t) centre];
        }
        else
        {
            // Kernel weights for this position, then one dot product per channel.
            const float scale = cutoff * tableResolution;

            for (int j = 0; j < taps; ++j)
            {
                const float pos = std::abs ((float) (j - halfWidth + 1) - frac) * scale;

                // The half-width is rounded up, so outer taps can fall past the kernel: at ratio 2
                // a distance of 17 gives 17 x 0.475 x 256 = 2067, beyond the table.
                if (pos >= limit)
                {
                    weights[j] = 0.0f;
                    continue;
                }

                const int i = (int) pos;
                const float a = table[(size_t) i], b = table[(size_t) i + 1];
                // Scaling by the cutoff makes up for the wider kernel, so the level stays about
                // the same when the ratio rises.
                weights[j] = cutoff * (a + (pos - (float) i) * (b - a));
            }

            for (int c = 0; c < channels; ++c)
            {
                const float* x = history[(size_t) c].data() + first;
                float sum = 0.0f;

                for (int j = 0; j < taps; ++j)
                    sum += weights[j] * x[j];

                out[c][offset + made] = sum;
            }
        }

        phase += ratio;
        ++made;
    }

    return made;
}
