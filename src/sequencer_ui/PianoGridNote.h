#pragma once

#include <JuceHeader.h>
#include "sequencer_ui/MidiGridItem.h"

class PianoGrid;

// One note of a pattern on a note grid: its left edge is the start, its width the length,
// its row the pitch. It answers the mouse (select, move, resize, velocity, delete) and
// reports every change through its grid.
class PianoGridNote : public MidiGridItem
{
public:
    explicit PianoGridNote (PianoGrid* owner);
    ~PianoGridNote() override = default;

    void continueDrag (const juce::MouseEvent& e) override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    bool isInResizeZone (int x) const noexcept { return ! stepMode && x >= getWidth() - 8; }

    bool labelMode = false;
    bool showsLabel = true;
    bool stepMode = false;
    int pitch = 0;
    float length = 0.0f;
    float velocity = 1.0f;
    float pan = 0.5f;
    bool slide = false;
    PianoGrid* grid;
    bool resizing = false;
    bool velocityDrag = false;

private:
    juce::Array<PianoGridNote*> selectedNotes() const;
    void deleteGestureSet (const juce::Array<PianoGridNote*>& set);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoGridNote)
};
