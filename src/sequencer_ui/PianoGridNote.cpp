/*
 * Turns mouse input on one grid note into edits of every selected note, and draws the note. A
 * press settles the selection, then picks a gesture by button: left moves or, at the right edge,
 * resizes; middle changes velocity; right deletes. The press sets flags on the selected notes, the
 * drag handler reads the pressed note's flags and applies the gesture to all of them, and the
 * release clears them. Moves are reported to the current sequence and to the lanes with both the
 * old and the new position.
 */
#include "sequencer_ui/PianoGridNote.h"
#include "sequencer_ui/PianoGrid.h"
#include <vector>

namespace
{
constexpr float gestureShade = 0.71428573f;

juce::Colour lighten (juce::Colour c, float k)
{
    // Shrinks each channel's distance to white by k: with gestureShade, 100 becomes 255 - 155 *
    // 0.714, truncated to 144. Alpha is kept.
    const auto ch = [k] (juce::uint8 v) { return (juce::uint8) (int) (255.0f - (255.0f - v) * k); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

juce::Colour darken (juce::Colour c, float k)
{
    // Scales each channel towards black: with gestureShade, 100 becomes 71.
    const auto ch = [k] (juce::uint8 v) { return (juce::uint8) (int) (v * k); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}
} // namespace

PianoGridNote::PianoGridNote (PianoGrid* owner) : grid (owner) {}

juce::Array<PianoGridNote*> PianoGridNote::selectedNotes() const
{
    // The result is a separate list of pointers, so a caller can walk it while its edits change
    // the grid's selection. Selected items that are not notes are skipped, and without a grid the
    // list is empty.
    juce::Array<PianoGridNote*> notes;
    if (grid != nullptr)
        for (auto* item : grid->selection)
            if (auto* note = dynamic_cast<PianoGridNote*> (item))
                notes.add (note);
    return notes;
}

void PianoGridNote::continueDrag (const juce::MouseEvent& e)
{
    // Must run first: the position read below is the one that the base class's drag leaves behind.
    MidiGridItem::continueDrag (e);

    if (grid == nullptr)
        return;

    int row = pitch;
    float beat = 0.0f;
    if (! grid->getCellAt (getX(), getY(), row, beat))
        return;

    // Kept in locals because the lanes are told the old pitch and start after both fields have
    // been overwritten.
    const int oldPitch = pitch;
    const float oldStart = start;
    const juce::int64 id = noteId;
    const float len = length;

    if (auto* sequence = grid->getCurrentSequence())
        sequence->noteMoved (oldPitch, oldStart, row, beat, len, id);
    pitch = row;
    start = juce::jlimit (0.0f, (float) grid->getTotalBeats(), beat);
    grid->callLanes ([&] (PianoGridListener& l) { l.noteMoved (oldPitch, oldStart, row, beat, len, id); });
    // Places the component from its stored pitch and start, replacing the free pixel position of
    // the drag.
    setBounds (grid->getNoteBounds (this, true));
}

void PianoGridNote::mouseMove (const juce::MouseEvent& e)
{
    // The resize zone is the last 8 pixels: on a note 40 wide it begins at x = 32. Step mode has
    // no such zone.
    setMouseCursor (isInResizeZone (e.x) ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void PianoGridNote::mouseDown (const juce::MouseEvent& e)
{
    if (grid == nullptr)
        return;

    // Pressing a note that is already selected keeps the whole group, so the gesture applies to
    // all of it; pressing any other note narrows the selection to that one.
    if (! selected)
        grid->selection.selectOnly (this);

    const auto set = selectedNotes();

    for (auto* note : set)
        if (! note->slide)
            grid->callLanes ([note] (PianoGridListener& l) { l.noteSelected (note->pitch, note->noteId); });

    // Step notes can only be deleted here; they start no drag, and mouseDrag ignores them too.
    if (stepMode)
    {
        if (e.mods.isRightButtonDown())
            deleteGestureSet (set);
        return;
    }

    if (e.mods.isLeftButtonDown())
    {
        if (! isInResizeZone (e.x))
        {
            // Each note needs the event in its own coordinates; this note's event already has
            // them.
            for (auto* note : set)
                note->beginDrag (note == this ? e : e.getEventRelativeTo (note));
        }
        else
        {
            for (auto* note : set)
            {
                // Set on the whole set: mouseDrag tests only the pressed note's flag, but paint
                // reads each note's own.
                note->resizing = true;
                note->toFront (true);
                note->repaint();
            }
        }
    }
    else if (e.mods.isMiddleButtonDown())
    {
        for (auto* note : set)
        {
            note->velocityDrag = true;
            note->setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
            note->toFront (true);
            note->repaint();
        }
    }
    else if (e.mods.isRightButtonDown())
    {
        deleteGestureSet (set);
    }
}

// Pointers in the set must not be used once this returns; both callers finish right after it.
void PianoGridNote::deleteGestureSet (const juce::Array<PianoGridNote*>& set)
{
    auto* owner = grid;

    // The other notes have no handler running, so they need no delayed deletion and go first.
    for (auto* note : set)
        if (note != this)
            owner->removeNote (note, true);

    // This note is inside its own mouse handler: the grid lets go of it now and deletes it
    // after the handler has returned.
    owner->removeNote (this, false);
    owner->retireNote (this);
}

void PianoGridNote::mouseDrag (const juce::MouseEvent& e)
{
    // A press that has not yet become a drag changes nothing.
    if (grid == nullptr || stepMode || ! e.mouseWasDraggedSinceMouseDown())
        return;

    const auto set = selectedNotes();

    if (e.mods.isLeftButtonDown())
    {
        if (resizing)
        {
            for (auto* n : set)
            {
                // The pointer's offset from the pressed note's left edge is applied to each note's
                // own left edge, so all ends sit equally far from their starts. An end at beat 3.0
                // for a start at 2.0 gives length 1.0. An end at or before the start is refused,
                // which keeps lengths above zero, and an unchanged length is not reported.
                int row = n->pitch;
                float beat = 0.0f;
                if (grid->getCellAt (n->getX() + e.x, n->getY() + e.y, row, beat) && beat > n->start
                    && beat - n->start != n->length)
                {
                    grid->changeNoteLength (n, n->start, beat - n->start);
                    n->setBounds (grid->getNoteBounds (n, false));
                }
            }
        }
        else if (dragging)
        {
            // Every note's event is taken before any note moves: this note's own move
            // would otherwise shift the pointer seen by the notes after it.
            std::vector<juce::MouseEvent> events;
            for (auto* n : set)
                events.push_back (e.getEventRelativeTo (n));
            for (int i = 0; i < set.size(); ++i)
                set.getUnchecked (i)->continueDrag (events[(size_t) i]);
        }
    }
    else if (e.mods.isMiddleButtonDown() && velocityDrag)
    {
        const int d = (int) std::nearbyint (e.position.y - e.mouseDownPosition.y);
        for (auto* n : set)
        {
            const float v = PianoGrid::clampVelocity (n->velocity + (float) d / 100.0f);
            // Compared after clamping, so a note already held at a limit is not reported again.
            if (v != n->velocity)
            {
                grid->changeNoteVelocity (n, v);
                n->repaint();
            }
        }
    }
}

void PianoGridNote::mouseUp (const juce::MouseEvent& e)
{
    if (grid == nullptr)
        return;

    const auto set = selectedNotes();

    // JUCE still lists the released button in a mouse-up event's modifiers, so the test matches
    // the one made on the press.
    if (e.mods.isLeftButtonDown())
    {
        if (resizing)
        {
            for (auto* n : set)
            {
                n->resizing = false;
                n->repaint();
            }
        }
        else if (dragging)
        {
            for (auto* n : set)
                n->endDrag();
        }
        repaint();
    }
    else if (e.mods.isMiddleButtonDown() && velocityDrag)
    {
        for (auto* n : set)
        {
            n->velocityDrag = false;
            n->setMouseCursor (juce::MouseCursor::NormalCursor);
            n->repaint();
        }
    }
}

void PianoGridNote::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (grid == nullptr)
        return;

    // Changes the selected notes, whether or not the one under the pointer is among them.
    for (auto* n : selectedNotes())
    {
        const float v = PianoGrid::clampVelocity (juce::jlimit (0.0f, 1.0f, n->velocity + wheel.deltaY));
        if (v != n->velocity)
        {
            grid->changeNoteVelocity (n, v);
            n->repaint();
        }
    }
}

void PianoGridNote::paint (juce::Graphics& g)
{
    auto fill = findColour (0x99002008);
    const auto selectedFill = findColour (0x99002010);
    auto outline = findColour (0x99002009);

    // Outside a gesture a selected note has the selected fill and a lighter outline. During one it
    // keeps that fill with the plain outline, while an unselected note has both colours lightened.
    if (! dragging && ! resizing)
    {
        if (selected)
        {
            fill = selectedFill;
            outline = lighten (outline, gestureShade);
        }
    }
    else if (selected)
    {
        fill = selectedFill;
    }
    else
    {
        fill = lighten (fill, gestureShade);
        outline = lighten (outline, gestureShade);
    }

    // Notes starting at or after the active beat count are dimmed: with 16 beats, a start of 16.0
    // is, 15.75 is not.
    if (grid != nullptr && start >= (float) grid->numBeats)
    {
        fill = darken (fill, gestureShade);
        outline = darken (outline, gestureShade);
    }

    const int w = getWidth(), h = getHeight();

    if (stepMode)
    {
        // Leaves the left pixel column and the bottom row free; jmax stops tiny components from
        // giving a negative size.
        const juce::Rectangle<float> cell (1.0f, 0.0f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0));
        g.setColour (lit ? juce::Colour (0xffd3d3d3) : fill);
        g.fillRoundedRectangle (cell, 2.0f);
        g.setColour (juce::Colour (0xff3a3a3a));
        g.drawRoundedRectangle (cell, 2.0f, 2.0f);
    }
    else
    {
        // The slide colour wins over label mode. In label mode, pitches outside 0 to 11 get an
        // outline but no fill.
        if (slide)
            g.fillAll (juce::Colour (0xffadff2f));
        else if (labelMode)
        {
            if (pitch >= 0 && pitch < 4)
                g.fillAll (juce::Colour (0xffaf64ca));
            else if (pitch >= 4 && pitch < 8)
                g.fillAll (juce::Colour (0xff63bb92));
            else if (pitch >= 8 && pitch < 12)
                g.fillAll (juce::Colour (0xffcab364));
        }
        else
            g.fillAll (fill);

        g.setColour (outline);
        g.drawRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), 4.0f, 2.0f);
    }

    if (showsLabel && grid != nullptr)
    {
        g.setColour (juce::Colours::black);
        g.setFont (22.0f);
        g.drawText (grid->rowLabels[pitch], 4, 0, w, h, juce::Justification::left, true);
    }

    if (! stepMode && ! slide && ! labelMode)
    {
        g.setColour (juce::Colour (0xff2a2a2a));
        // The bar's length shows velocity: a note 44 wide at 0.5 gets (44 - 4) * 0.5 = 20 pixels.
        // Notes narrower than 4 pixels would give a negative width, hence the outer jmax.
        g.fillRect (juce::Rectangle<float> (2.0f, (float) juce::jmax (h - 8, 0),
                                            juce::jmax ((float) (w - 4) * velocity, 0.0f), 4.0f));
    }

    if (slide)
    {
        g.setColour (juce::Colour (0xff808080));
        g.drawLine ((float) (w - 20), (float) (h - 8), (float) (w - 6), 8.0f, 2.0f);
    }
}
