#pragma once

#include <JuceHeader.h>
#include "engine/sequencer/MidiGridListener.h"
#include "sequencer_ui/MidiGridItem.h"

class MidiGrid;

// The selected notes of a grid; each item keeps its own selected flag in step.
class MidiGridSelectedItems : public juce::SelectedItemSet<MidiGridItem*>
{
public:
    void itemSelected (MidiGridItem* item) override;
    void itemDeselected (MidiGridItem* item) override;
};

// The strip above a grid with beat (or bar) numbers; when clickable, a press, drag and
// release on it move the grid's play position.
class PianoGridHeader : public juce::Component
{
public:
    explicit PianoGridHeader (MidiGrid* owner);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // The fraction of the header's width under a pointer x, within [0, 1].
    float fractionAt (int x) const noexcept;

    MidiGrid* grid;
    bool barMode = false;
    bool clickable = false;
};

// A hidden playhead strip; the visible playhead is drawn by the grid itself.
class PianoGridIndicator : public juce::Component
{
public:
    explicit PianoGridIndicator (MidiGrid* owner);
    void paint (juce::Graphics&) override;

    MidiGrid* grid;
};

// The base of the note grids: beat lines, the header, the selection, the rubber band and
// the play-position listeners.
class MidiGrid : public juce::Component,
                 public juce::LassoSource<MidiGridItem*>
{
public:
    MidiGrid();
    ~MidiGrid() override;

    // Null and duplicates are ignored.
    void addListener (MidiGridListener* listener);
    void removeListener (MidiGridListener* listener);

    void setNumBeats (int beats);
    // divisionsPerBeat 0 turns snapping off.
    void setSnap (float divisionsPerBeat);
    // Tells every play-position listener, the last registered first.
    void sendPlayPosition (float fraction);
    void sendSeekStarted (float fraction);
    void sendSeekEnded (float fraction);

    void findLassoItemsInArea (juce::Array<MidiGridItem*>& results, const juce::Rectangle<int>& area) override;
    juce::SelectedItemSet<MidiGridItem*>& getLassoSelection() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    //==============================================================================
    // Geometry.
    int getHeaderHeight() const noexcept { return stepMode ? 20 : 32; }
    float getPixelsPerBeat() const noexcept;
    int getTotalBeats() const noexcept { return numBars * beatsPerBar; }
    // Index of the snap cell that holds a beat position (robust against float error).
    int getDivisionIndex (double beats) const noexcept;
    // Start in beats of snap cell k.
    float getDivisionStart (int k) const noexcept;

    bool labelMode = false;
    bool selectMode = false;
    bool stepMode = false;
    int numBeats = 8;
    juce::OwnedArray<MidiGridItem> items;
    int beatsPerBar = 4;
    int divisionsPerBar = 1;
    float defaultLength = 1.0f;
    int numBars = 1;
    int pixelsPerBar = 12;
    std::unique_ptr<PianoGridHeader> header;
    std::unique_ptr<PianoGridIndicator> indicator;
    MidiGridSelectedItems selection;
    std::unique_ptr<juce::LassoComponent<MidiGridItem*>> lasso;
    juce::Array<MidiGridListener*> listeners;

protected:
    void paintBeatLines (juce::Graphics&);

private:
    template <typename Fn>
    void callListeners (Fn&& fn)
    {
        for (int i = listeners.size(); --i >= 0;)
        {
            fn (*listeners.getUnchecked (i));
            i = juce::jmin (i, listeners.size());
        }
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiGrid)
};
