#pragma once

#include "AudioComponent.h"
#include "Compressor.h"
#include "LinkwitzRileyCrossover.h"
#include "LinearRamp.h"

// Three-band compressor ("Multiband"): the signal is split at 250 Hz and 2000 Hz, each
// band is compressed with a fixed release and given its own gain, and the bands are summed.
class MultibandCompressor : public veltrin::AudioComponent
{
public:
    enum Band { lowBand = 0, midBand = 1, highBand = 2 };

    MultibandCompressor();
    ~MultibandCompressor() override;

    // band is 0 (low), 1 (mid) or 2 (high); other band numbers are ignored.
    void setBandGain (int band, float dB);
    void setBandThreshold (int band, float dB);
    void setSampleRate (double newSampleRate) override;
    void setCrossoverFrequencies();
    void reset();

    void processStereo (float* left, float* right, int numSamples) override;

    static constexpr int maximumBlockSize = 8192;
    static constexpr double lowSplit = 250.0;
    static constexpr double highSplit = 2000.0;

    veltrin::Compressor<float>& getBand (int band) noexcept { return compressors[juce::jlimit (0, 2, band)]; }
    float getBandMeterDb (int band) const noexcept { return compressors[juce::jlimit (0, 2, band)].getMeterDb(); }
    void clearMeterReadings() noexcept
    {
        for (auto& c : compressors)
            c.clearMeterReading();
    }

private:
    void processChunk (float* left, float* right, int numSamples) noexcept;

    veltrin::Compressor<float> compressors[3];
    LinkwitzRileyCrossover lowSplitLeft, lowSplitRight, highSplitLeft, highSplitRight;
    // Band buffers: low, mid and high, left and right.
    std::unique_ptr<float[]> bandBuffers;
    LinearRamp bandGains[3];

    float* band (int b, int channel) noexcept { return bandBuffers.get() + (size_t) (b * 2 + channel) * maximumBlockSize; }
};
