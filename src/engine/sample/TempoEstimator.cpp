/*
 * Cuts audio into half-overlapping frames, reduces each to three numbers and searches the
 * resulting sequences for the period that repeats best. The constructor sizes the frames and fills
 * the band tables, and estimateTempo feeds frames through analyseFrame in time order, which
 * matters because a band compares each frame with the one before. computeTempo then works on the
 * collected sequences alone: it scores lags, picks a peak and refines it.
 */
#include "TempoEstimator.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int lowBandLow = 0, lowBandHigh = 550;
    constexpr int highBandLow = 9000, highBandHigh = 9001;
    constexpr double preferredTempo = 130.0;

    // The window of a comb multiplier m around m x lag: one frame for the beat itself,
    // m/4 + m/2 frames for the bar multiples.
    struct Window
    {
        int start, length;
    };

    // An integer lag can be off by part of a frame and m multiplies that error, so the window
    // widens: for lag 100, m = 4 covers 399 to 401 and m = 8 covers 798 to 803.
    Window combWindow (int lag, int m) noexcept
    {
        if (m == 1)
            return { lag, 1 };

        return { m * lag - m / 4, m / 4 + m / 2 };
    }

    int nextMultiplier (int m) noexcept
    {
        return m == 1 ? TempoEstimator::beatsPerBar : m * 2;
    }

    // Normalised autocorrelation of one sequence over lags 0 .. span-1.
    void addAutocorrelation (std::vector<double>& acf, const std::vector<double>& x, double weight)
    {
        const int span = (int) acf.size();
        const int length = (int) x.size();
        std::vector<double> a ((size_t) span, 0.0);
        double largest = 0.0;

        for (int k = 0; k < span; ++k)
        {
            double sum = 0.0;

            for (int i = 0; i < length - k; ++i)
                sum += x[(size_t) i] * x[(size_t) (i + k)];

            // Lag k has length - k products, so the mean keeps long lags from looking weaker. A
            // span above the length would divide by zero; computeTempo prevents that.
            a[(size_t) k] = sum / (double) (length - k);
            largest = k == 0 ? a[0] : std::max (largest, a[(size_t) k]);
        }

        // With each peak scaled to 1, the weights alone set how much a sequence counts.
        if (largest > 0.0)
            for (auto& v : a)
                v /= largest;

        for (int k = 0; k < span; ++k)
            acf[(size_t) k] += weight * a[(size_t) k];
    }
}

// An unusable rate gives frame size 0. At 44100 Hz a frame has 481 samples and the hop 240.
// hopSize is computed from frameSize, so frameSize must stay declared before it.
TempoEstimator::TempoEstimator (float sampleRate)
    : rate (sampleRate),
      frameSize (std::isfinite (sampleRate) && sampleRate > 0.0f ? (int) (sampleRate * 6.0f / 550.0f) : 0),
      hopSize (frameSize / 2)
{
    frame.assign ((size_t) std::max (0, frameSize), 0.0);

    if (hopSize >= 1)
    {
        initialiseBand (lowBand, lowBandLow, lowBandHigh);
        initialiseBand (highBand, highBandLow, highBandHigh);
    }
}

void TempoEstimator::initialiseBand (Band& band, int lowHz, int highHz)
{
    const int n = frameSize;
    // The casts cut to whole bins: at 44100 Hz the low band gets bins 0 to 5 and the high band
    // just bin 98.
    band.firstBin = (int) (std::floor ((double) n * lowHz) / rate);
    band.lastBin = (int) (std::ceil ((double) n * highHz) / rate);

    const int numBins = std::max (0, band.lastBin - band.firstBin + 1);
    band.sinTable.assign ((size_t) numBins, std::vector<double> ((size_t) n));
    band.cosTable.assign ((size_t) numBins, std::vector<double> ((size_t) n));
    band.previous.assign ((size_t) numBins, 0.0);

    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int b = 0; b < numBins; ++b)
    {
        const int bin = band.firstBin + b;

        for (int j = 0; j < n; ++j)
        {
            const double w = 0.5 - 0.5 * std::cos (twoPi * j / n);
            band.sinTable[(size_t) b][(size_t) j] = w * std::sin (twoPi * bin * j / n);
            band.cosTable[(size_t) b][(size_t) j] = w * std::cos (twoPi * bin * j / n);
        }
    }
}

double TempoEstimator::Band::onset (const std::vector<double>& x)
{
    double sum = 0.0;
    const size_t n = x.size();

    for (size_t b = 0; b < previous.size(); ++b)
    {
        double re = 0.0, im = 0.0;
        const auto& c = cosTable[b];
        const auto& s = sinTable[b];

        for (size_t j = 0; j < n; ++j)
        {
            re += x[j] * c[j];
            im += x[j] * s[j];
        }

        const double magnitude = std::sqrt (re * re + im * im);
        // A fall counts like a rise: magnitude 3 to 5 and 5 to 3 both add 4. The first frame is
        // compared with 0.
        sum += std::sqrt (std::abs (magnitude * magnitude - previous[b] * previous[b]));
        previous[b] = magnitude;
    }

    return sum;
}

// Adds one value to each sequence, keeping their lengths equal; computeTempo measures just one of
// them.
void TempoEstimator::analyseFrame()
{
    double squares = 0.0;

    for (auto v : frame)
        squares += v * v;

    levelSequence.push_back (std::sqrt (squares / (double) frameSize));
    lowSequence.push_back (lowBand.onset (frame));
    highSequence.push_back (highBand.onset (frame));
}

double TempoEstimator::estimateTempo (const float* samples, int numSamples, const std::function<bool()>& shouldStop)
{
    // A rate so low that the hop is empty would never advance.
    if (hopSize < 1 || samples == nullptr)
        return 0.0;

    // The strict comparison needs a sample beyond the frame: at 44100 Hz, 481 samples give no
    // frame and 482 give one.
    for (int start = 0; start + frameSize < numSamples; start += hopSize)
    {
        if (shouldStop && (start / hopSize) % 256 == 0 && shouldStop())
            return 0.0;

        for (int j = 0; j < frameSize; ++j)
            frame[(size_t) j] = (double) samples[start + j];

        analyseFrame();
    }

    if (shouldStop && shouldStop())
        return 0.0;

    return computeTempo();
}

double TempoEstimator::computeTempo() const
{
    const int numFrames = (int) levelSequence.size();

    if (numFrames == 0)
        return 0.0;

    const float fps = rate / (float) hopSize;

    // Sixteen beats at the slowest tempo: 3207 frames at 44100 Hz, where fps is 183.75. With 1000
    // frames analysed, the loop below halves it to 801.
    int span = (int) (60.0 / (minimumTempo / (double) (beatsPerBar * 4)) * fps + 0.5);

    while (span > numFrames)
        span /= 2;

    const int minLag = (int) (60.0 / maximumTempo * fps + 0.5);
    const int maxLag = (int) (60.0 / minimumTempo * fps + 0.5);

    if (span < maxLag || span <= 0)
        return 0.0;

    std::vector<double> acf ((size_t) span, 0.0);
    addAutocorrelation (acf, lowSequence, 1.0);
    addAutocorrelation (acf, highSequence, 0.5);
    addAutocorrelation (acf, levelSequence, 0.1);

    // Comb scores; a lag whose beat window does not fit in the span gets no score, and
    // as lags only grow, the scored lags are a leading run.
    std::vector<double> scores;

    for (int p = minLag; p <= maxLag; ++p)
    {
        double sum = 0.0;
        int count = 0;

        for (int m = 1;; m = nextMultiplier (m))
        {
            const auto w = combWindow (p, m);

            if (w.start + w.length > span)
                break;

            double best = acf[(size_t) w.start];

            for (int k = w.start + 1; k < w.start + w.length; ++k)
                best = std::max (best, acf[(size_t) k]);

            sum += best;
            ++count;
        }

        if (count == 0)
            break;

        // The mean, not the sum, because short lags fit more windows into the span.
        scores.push_back (sum / count);
    }

    if (scores.size() < 3)
        return 0.0;

    const auto [smallestIt, largestIt] = std::minmax_element (scores.begin(), scores.end());
    const double smallest = *smallestIt, largest = *largestIt;

    if (largest > smallest)
        for (auto& s : scores)
            s = (s - smallest) / (largest - smallest);

    for (size_t i = 0; i < scores.size(); ++i)
    {
        const double bpm = 60.0 * fps / (double) (minLag + (int) i);
        const double d = std::abs (preferredTempo - bpm);
        // The two scales treat both ends of the range alike: 55 and 190 BPM each give x = 0.75 and
        // a factor of about 0.5.
        const double x = bpm < preferredTempo ? d / 100.0 : d / 80.0;
        scores[i] *= std::max (0.0, 1.0 - std::pow (x, 2.4));
    }

    int bestIndex = -1;

    for (size_t i = 1; i + 1 < scores.size(); ++i)
    {
        // A peak needs two lower neighbours, so the outermost lags cannot win. Equal peaks go to
        // the longer lag, the slower tempo.
        if (scores[i] > scores[i - 1] && scores[i] > scores[i + 1])
            if (bestIndex < 0 || scores[i] >= scores[(size_t) bestIndex])
                bestIndex = (int) i;
    }

    if (bestIndex < 0)
        return 0.0;

    const int p = minLag + bestIndex;
    double sum = 0.0;
    int count = 0;

    for (int m = 1;; m = nextMultiplier (m))
    {
        const auto w = combWindow (p, m);

        if (w.start + w.length > span)
            break;

        int position = -1;
        double best = 0.0;

        for (int k = w.start; k < w.start + w.length; ++k)
        {
            if (acf[(size_t) k] > 0.0 && (position < 0 || acf[(size_t) k] > best))
            {
                best = acf[(size_t) k];
                position = k;
            }
        }

        if (position >= 0)
        {
            // Dividing by m gives a period finer than one frame: a maximum at 401 for m = 4 means
            // 100.25. Averaged with 100 from m = 1 that is 100.125, about 110.1 BPM at 44100 Hz.
            sum += (double) position / (double) m;
            ++count;
        }
    }

    const double period = count > 0 ? sum / count : (double) p;
    return 60.0 * fps / period;
}
