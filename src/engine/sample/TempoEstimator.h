#pragma once

#include <JuceHeader.h>
#include <functional>
#include <vector>

// Finds the tempo of a loop from one channel of audio: per-frame onset strengths of a
// low and a high band and the frame level are autocorrelated, combined, scored over the
// beat periods of 55 to 190 BPM at the beat and its bar multiples, weighted toward
// 130 BPM, and the strongest peak's refined period gives the tempo.
// Plain computation: no threads, no locks. The sequences continue across calls, so a
// second call on the same object analyses the frames of both calls in sequence.
class TempoEstimator
{
public:
    explicit TempoEstimator (float sampleRate);

    // Tempo in BPM, 0 when none is found (or when shouldStop answers true).
    double estimateTempo (const float* samples, int numSamples,
                          const std::function<bool()>& shouldStop = {});

    int getFrameSize() const noexcept   { return frameSize; }
    int getHopSize() const noexcept     { return hopSize; }
    int getNumFramesAnalysed() const noexcept { return (int) levelSequence.size(); }

    static constexpr double minimumTempo = 55.0;
    static constexpr double maximumTempo = 190.0;
    static constexpr int beatsPerBar = 4;

private:
    struct Band
    {
        int firstBin = 0, lastBin = -1;
        std::vector<std::vector<double>> sinTable, cosTable; // per bin: window x sin / cos
        std::vector<double> previous;                        // previous magnitudes

        double onset (const std::vector<double>& frame);
    };

    void initialiseBand (Band& band, int lowHz, int highHz);
    void analyseFrame();
    double computeTempo() const;

    const float rate;
    const int frameSize;
    const int hopSize;

    Band lowBand, highBand;
    std::vector<double> frame;
    std::vector<double> lowSequence, highSequence, levelSequence;
};
