#pragma once

#include <JuceHeader.h>
#include <atomic>
#include "EditorThumbnailCache.h"
#include "LoadingDisplay.h"
#include "VeltrinAudioThumbnail.h"

class OfflineZTXStretch;
class Sample;

// Told by the sample display about slice previews and waveform changes.
struct SlicerListener
{
    virtual ~SlicerListener() = default;
    // A click in the play strip asks to hear the given slice.
    virtual void slicePlayRequested (int slice) = 0;
    // The waveform picture changed (new data arrived in the thumbnail).
    virtual void thumbnailChanged() {}
};

// The loop's waveform editor: draws the loop with its Start, End and slice markers and
// lets the user move, add and remove markers, move the Start-to-End region, zoom and
// scroll, preview a slice, drag a slice out as a WAV file and drop audio or loop files.
// Everything runs on the message thread except setStretcher.
class SampleDisplay : public juce::Component,
                      public juce::ChangeListener,
                      public juce::FileDragAndDropTarget,
                      public juce::ChangeBroadcaster,
                      public juce::ScrollBar::Listener,
                      public juce::Timer,
                      public juce::DragAndDropContainer,
                      public juce::DragAndDropTarget
{
public:
    static constexpr int regionBarHeight = 30;
    static constexpr int timerIntervalMs = 33;

    SampleDisplay (juce::AudioFormatManager& formatManager, juce::Slider& zoomSlider);
    ~SampleDisplay() override;

    //==============================================================================
    void setSample (Sample* newSample);
    Sample* getSample() const noexcept                 { return sample; }
    void setStartNote (int note);
    int getStartNote() const noexcept                  { return startNote; }
    void setSelectedSlice (int slice);
    int getSelectedSlice() const noexcept              { return selectedSlice; }
    void setThresholdOverlayVisible (bool shouldBeVisible);
    void applyZoom (double amount);

    void addSlicerListener (SlicerListener* listener);      // null ignored, no duplicates
    void removeSlicerListener (SlicerListener* listener);

    void setGateAmount (float amount);                       // repaints
    float getGateAmount() const noexcept               { return gateAmount; }
    void setThreshold (float newThreshold);                  // repaints
    float getThreshold() const noexcept                { return threshold; }
    // Any thread: the stretcher whose progress the timer shows; null = not stretching.
    void setStretcher (OfflineZTXStretch* stretcher);
    bool isStretching() const noexcept                 { return stretching.load(); }
    // Message thread: shows or hides the progress bar and the "Offline Processing..." label.
    void setStretchProgressVisible (bool shouldBeVisible);
    void setLoadingOverlayVisible (bool shouldBeVisible);
    // A load ended in failure: the "Analysing" message and the overlay go away.
    void loadFailed();
    bool isLoading() const noexcept                    { return loading; }

    juce::String getDroppedPath() const                { return droppedPath; }
    VeltrinAudioThumbnail& getThumbnail() noexcept     { return thumbnail; }
    // The thumbnail holds audio (a rate and a length above 0).
    bool showsAudio() const;

    //==============================================================================
    // View and geometry, for the owner and for tests.
    double getViewStart() const noexcept               { return viewStart; }
    double getViewEnd() const noexcept                 { return viewEnd; }
    void setViewRange (double start, double end);
    int timeToX (double seconds) const;
    double xToTime (int x) const;
    int getWaveformHeight() const;
    int getHoveredSlice() const noexcept               { return hoveredSlice; }
    int getPlayRequestSlice() const noexcept           { return playRequestSlice; }

    juce::ScrollBar& getScrollBar() noexcept           { return scrollBar; }
    juce::Slider& getProgressBar() noexcept            { return progressBar; }
    juce::Label& getOfflineLabel() noexcept            { return offlineLabel; }
    LoadingDisplay& getLoadingOverlay() noexcept       { return loadingOverlay; }

    // The note names by MIDI note: "C0" .. "B10" (note 60 is "C5").
    static const juce::StringArray& getNoteNames();
    // Whether a dropped path may be loaded: an existing file with an audio extension
    // (or, when allowLoopFiles, a ".cutwynLoop" file).
    static bool isLoadableAudioPath (const juce::String& path);
    static bool isLoadableDropPath (const juce::String& path, bool allowLoopFiles);

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void timerCallback() override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                               juce::StringArray& files, bool& canMoveFiles) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

private:
    int numPoints() const;
    double pointTime (int index) const;
    int sliceX (int index) const;
    int overviewX (double seconds) const;
    double totalLength() const;
    int markerAt (int x, int y) const;
    int sliceAt (int x, int y) const;
    bool regionBarAt (int x, int y) const;
    void setPoint (int index, double seconds);
    void selectSlice (int slice);
    void dragRegion (int x);
    void dragMarker (int x, int y);
    void startSliceDragOut (const juce::MouseEvent&);
    void showRange (double start, double end);
    void beginDropLoad (const juce::String& path);
    void paintWaveform (juce::Graphics&, int E);
    void paintMarkers (juce::Graphics&, int E);
    void paintOverlays (juce::Graphics&);

    bool loopFileDragOver = false;
    int playheadX = -1;
    bool regionBarHovered = false;
    juce::Rectangle<int> dragRepaintArea;
    juce::Rectangle<int> playheadArea, overviewPlayheadArea;
    juce::Label offlineLabel;
    double secondsPerSample = 1.0 / 44100.0;
    LoadingDisplay loadingOverlay;
    float gateAmount = 0.0f;
    juce::String dragName;
    bool dragOver = false;
    bool loading = false;
    bool playStripHovered = false;
    int playRequestSlice = -1;
    int hoveredSlice = -1, lastHoveredSlice = -1;
    bool sliceClicked = false;
    bool draggingMarker = false;
    int lastMouseX = 0;
    float threshold = 0.0f;
    bool thresholdOverlayVisible = false;
    juce::Array<SlicerListener*> listeners;
    bool markerRemoved = false;
    int startNote = 0;
    int selectedSlice = 0;
    int dragMarkerIndex = -1;
    Sample* sample = nullptr;
    juce::Slider* zoomSlider = nullptr;
    juce::ScrollBar scrollBar { false };
    EditorThumbnailCache::Holder thumbnailCache;
    VeltrinAudioThumbnail thumbnail;
    double viewStart = 0.0, viewEnd = 0.0;
    juce::String droppedPath;
    double playheadTime = -1.0;
    bool draggingRegion = false;
    int overviewPlayheadX = -1;
    double playPosition = 0.0, lastPlayPosition = 0.0;
    std::atomic<bool> stretching { false };
    juce::Slider progressBar;
    std::atomic<OfflineZTXStretch*> stretcher { nullptr };
    bool lastAnalysing = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleDisplay)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleDisplay)
};
