#pragma once

#include <JuceHeader.h>
#include <atomic>
#include <memory>

// A reduced picture of an audio signal (the lowest and highest level per block of samples
// and channel), built in the background on the cache's thread from an audio source, or fed
// directly by a writer. Drawing keeps a pixel column list for the last drawn range and paints
// a playhead over the waveform. The levels are stored in the "jatm" stream layout, so cache
// entries are interchangeable with the framework's own thumbnail.
//
// The channel count, length, loaded state and finished-sample count are read without the
// lock: they are quick tests whose value may change at once.
class VeltrinAudioThumbnail : public juce::AudioThumbnailBase
{
public:
    VeltrinAudioThumbnail (int samplesPerBlock,
                           juce::AudioFormatManager& formatManager,
                           juce::AudioThumbnailCache& cache);
    ~VeltrinAudioThumbnail() override;

    void clear() override;
    bool setSource (juce::InputSource* newSource) override;
    void setReader (juce::AudioFormatReader* newReader, juce::int64 hashCode) override;
    bool loadFrom (juce::InputStream& input) override;
    void saveTo (juce::OutputStream& output) const override;

    int getNumChannels() const noexcept override;
    double getTotalLength() const noexcept override;

    void drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area,
                      double startTimeSeconds, double endTimeSeconds,
                      int channelNum, float verticalZoomFactor) override;
    void drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area,
                       double startTimeSeconds, double endTimeSeconds,
                       float verticalZoomFactor) override;

    bool isFullyLoaded() const noexcept override;
    juce::int64 getNumSamplesFinished() const noexcept override;
    float getApproximatePeak() const override;
    void getApproximateMinMax (double startTime, double endTime, int channelIndex,
                               float& minValue, float& maxValue) const noexcept override;
    juce::int64 getHashCode() const override;

    void reset (int numChannels, double sampleRate, juce::int64 totalSamplesInSource = 0) override;
    void addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                   int startOffsetInBuffer, int numSamples) override;

    // The playhead that the next drawings paint: a time in seconds and a pixel x, -1 = none.
    // Both take the lock; callers already holding getLock() may call them too.
    void setPlayhead (double timeSeconds, int x);
    void setPlayheadX (int x);

    const juce::CriticalSection& getLock() const noexcept   { return lock; }

private:
    struct MinMaxValue;
    class ThumbData;
    class CachedWindow;
    class LevelDataSource;

    juce::AudioFormatManager& formatManager;
    juce::AudioThumbnailCache& cache;
    std::unique_ptr<LevelDataSource> source;
    std::unique_ptr<CachedWindow> window;
    juce::OwnedArray<ThumbData> channels;

    // Written under the lock; atomic because the quick getters and the background reader
    // read them without it.
    std::atomic<juce::int32> samplesPerBlock { 0 };
    std::atomic<juce::int64> totalSamples { 0 };
    std::atomic<juce::int64> numSamplesFinished { 0 };
    std::atomic<juce::int32> numChannels { 0 };
    std::atomic<double> sampleRate { 0.0 };

    juce::CriticalSection lock;

    void clearChannelData();
    bool setDataSource (LevelDataSource* newSource);
    void setLevels (const MinMaxValue* const* values, int firstBlock, int numChans, int numBlocks);
    void createChannels (int numBlocks);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltrinAudioThumbnail)
};
