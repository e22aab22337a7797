/*
 * Gives each item a new note id and runs its drag: begun on press, followed without position
 * limits, ended by clearing the flag.
 */
#include "sequencer_ui/MidiGridItem.h"
#include "engine/sequencer/SequenceData.h"

MidiGridItem::MidiGridItem()
    : noteId (SequenceData::createNoteId())
{
}

void MidiGridItem::beginDrag (const juce::MouseEvent& e)
{
    dragging = true;
    startDraggingComponent (this, e);
    toFront (true);
    repaint();
}

void MidiGridItem::continueDrag (const juce::MouseEvent& e)
{
    dragComponent (this, e, nullptr);
}

void MidiGridItem::endDrag()
{
    dragging = false;
    repaint();
}
