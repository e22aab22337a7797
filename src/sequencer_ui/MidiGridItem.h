#pragma once

#include <JuceHeader.h>

// A draggable item of a note grid: one note, identified in the sequence model by its id.
class MidiGridItem : public juce::Component,
                     public juce::ComponentDragger
{
public:
    // Takes the next id of the process-wide note id counter.
    MidiGridItem();
    ~MidiGridItem() override = default;

    virtual void beginDrag (const juce::MouseEvent& e);
    virtual void continueDrag (const juce::MouseEvent& e);
    virtual void endDrag();

    bool lit = false;             // the playhead is over the item (step grids)
    juce::int64 noteId = 0;
    float start = 0.0f;           // beats
    bool selected = false;        // kept by the grid's selection
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiGridItem)
};
