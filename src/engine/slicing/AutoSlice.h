#pragma once
// engine/slicing: slice modes, onset analysis and automatic slicing, zero crossings, slice settings.

#include <JuceHeader.h>
#include <atomic>
#include <functional>
#include "engine/slicing/AudioAnalyser.h"
#include "engine/slicing/SliceMode.h"
#include "engine/RealtimeAsyncUpdater.h"

// The loop sample's slicer: manual (start and end only), six beat grids computed at once
// from the loop's tempo, and seven onset modes analysed on the "Slicing Thread". The mode
// index is the position in the "sliceMode" list; the keyword at that position selects
// the work.
//
// Threads: setMode, getMode and requestThresholdSlice may be called from any thread
// (parameter callbacks) and neither lock nor allocate; everything else runs on the
// message thread.
class AutoSlice : public SliceMode,
                  private veltrin::RealtimeAsyncUpdater
{
public:
    static constexpr int numModes = 14;

    AutoSlice();
    ~AutoSlice() override;

    void slice (Sample& sample) override;
    void refresh (Sample& sample) override;
    void reset (Sample& sample) override;
    void sliceWithThreshold (float threshold, Sample& sample) override;
    void setMode (int index) override;
    int getMode() const override;

    // The keyword of a mode index; empty outside 0..13.
    static juce::String keywordFor (int index);
    // The keyword the next slicing uses.
    juce::String getKeyword() const;

    // Where the slicer reads the current threshold when it starts an onset analysis, so
    // that the analysis always follows the threshold control (a preset or a state may set
    // the control without telling anybody). Without a source the last threshold given to
    // sliceWithThreshold or requestThresholdSlice is used. Message thread.
    void setThresholdSource (std::function<float()> source);
    float getCurrentThreshold() const;

    // Any thread, no lock, no allocation, no message: remembers the threshold and has the
    // message thread re-slice the sample with the newest threshold
    // (Sample::applySliceThreshold); requests that come before the message thread gets to it
    // make one re-slice.
    void requestThresholdSlice (float threshold, Sample& sample);

    // The settings that the next analysis starts from (message thread).
    AnalysisSettings getSettings() const { return settings; }
    AudioAnalyser& getAnalyser() noexcept { return analyser; }
    bool isAnalysing() const noexcept { return analyser.isAnalysing(); }

private:
    void handleRealtimeUpdate() override;
    void sliceOnGrid (Sample& sample, double beats);
    void startAnalysis (Sample& sample);

    // Until setMode is first called the index reads 0 while the "complex" onset mode works.
    std::atomic<int> modeIndex { 0 };
    std::atomic<int> keywordIndex { 9 };

    std::atomic<float> threshold;
    std::function<float()> thresholdSource;
    std::atomic<Sample*> thresholdSample { nullptr };

    AnalysisSettings settings;
    AudioAnalyser analyser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoSlice)
};
