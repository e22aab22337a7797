/*
 * Turns mouse gestures and stored notes into note components, and reports edits to the current
 * pattern's sequence and to the lanes. A press creates a note through addNote, a drag stretches it
 * or, in step mode, paints more hits, and the release reports the final length through
 * changeNoteLength. Notes in items belong to the grid; one let go by removeNote can be handed to
 * retireNote for later deletion. Lanes look notes up in the grid, so a new note enters items
 * before they hear of it.
 */
#include "sequencer_ui/PianoGrid.h"
#include "sequencer_ui/MidiFileDragButton.h"
#include "sequencer_ui/PianoGridNote.h"
#include "engine/sequencer/SequenceData.h"

namespace
{
// Nearest integer, halves to even.
int roundHalfEven (double v)
{
    return (int) std::nearbyint (v);
}

juce::Colour lineColourFrom (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v) {
        const int lightened = (int) (255.0 - (255.0 - v) * 0.5);
        return (juce::uint8) (int) (lightened * 0.9090909);
    };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

constexpr int reachableRows = 24;
constexpr int paintedRows = 25;
} // namespace

PianoGrid::PianoGrid()
{
    for (int row = 0; row < 120; ++row)
        rowLabels.add (noteNames[row % 12] + juce::String (row / 12));

    setOpaque (true);
    // The grid listens to itself, so a sent play position also moves its own playhead.
    addListener (this);
}

PianoGrid::~PianoGrid()
{
    // The selection holds raw pointers into items and calls back with each item it lets go, so it
    // is emptied while the notes still exist.
    cancelPendingUpdate();
    pendingNote = nullptr;
    selection.deselectAll();
    items.clear();
    retiredNotes.clear();
}

//==============================================================================
void PianoGrid::addSequenceListener (PianoGridListener* listener)
{
    // The position in this array is the pattern number, so patterns have to be added in order. A
    // null entry keeps its place, and getCurrentSequence then returns null.
    sequenceListeners.add (listener);
}

void PianoGrid::addLaneListener (PianoGridListener* listener)
{
    if (listener != nullptr)
        laneListeners.addIfNotAlreadyThere (listener);
}

void PianoGrid::removeLaneListener (PianoGridListener* listener)
{
    laneListeners.removeFirstMatchingValue (listener);
}

void PianoGrid::addDropListener (MidiFileDropListener* listener)
{
    if (listener != nullptr)
        dropListeners.addIfNotAlreadyThere (listener);
}

bool PianoGrid::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! dropListeners.isEmpty() && ! files.isEmpty() && MidiFileDragButton::isMidiFilePath (files[0]);
}

void PianoGrid::filesDropped (const juce::StringArray& files, int, int)
{
    if (! isInterestedInFileDrag (files))
        return;

    const auto path = files[0];

    for (int i = dropListeners.size(); --i >= 0;)
    {
        dropListeners.getUnchecked (i)->midiFileDropped (path);
        // A callback may remove listeners, so the index is pulled back to the new size: if three
        // shrink to none at index 2, i becomes 0 and the loop ends.
        i = juce::jmin (i, dropListeners.size());
    }
}

void PianoGrid::setPatternRows()
{
    labelMode = true;
    header->clickable = true;
    rowLabels = { "Slice 1", "Slice 2", "Slice 3", "Slice 4", "Drum 1", "Drum 2",
                  "Drum 3",  "Drum 4",  "Bass 1",  "Bass 2",  "Bass 3", "Bass 4" };
}

PianoGridListener* PianoGrid::getCurrentSequence() const noexcept
{
    return juce::isPositiveAndBelow (currentPattern, sequenceListeners.size()) ? sequenceListeners.getUnchecked (currentPattern)
                                                                               : nullptr;
}

//==============================================================================
void PianoGrid::showNote (PianoGridNote* note)
{
    note->stepMode = stepMode;
    note->showsLabel = ! stepMode;
    note->labelMode = labelMode;
    addAndMakeVisible (note);
    note->toFront (false);
    header->toFront (false);
    items.add (note);
}

PianoGridNote* PianoGrid::addNoteItem (int pitch, float start, float length, float velocity, bool slide, float pan,
                                       juce::int64 id)
{
    auto* note = new PianoGridNote (this);
    note->pitch = pitch;
    note->start = start;
    note->length = length;
    note->velocity = velocity;
    note->noteId = id;
    // Later notes must never take an id that a restored note already has.
    SequenceData::raiseNoteIdCounter (id);
    note->slide = slide;
    note->pan = pan;
    note->setBounds (getNoteBounds (note, true));
    showNote (note);

    callLanes ([&] (PianoGridListener& l) { l.noteAdded (pitch, start, length, velocity, id); });
    return note;
}

// Expects pitch, start, velocity and bounds to be set already. The sequence hears first, then the
// note enters items, and only then the lanes, whose bars take their x from the grid's notes.
void PianoGrid::addNote (PianoGridNote* note)
{
    // The sequence is only ever told a length the grid keeps.
    note->length = clampLength (note->start, note->length);
    auto* sequence = getCurrentSequence();

    // A slide note is reported through its own call and only to the sequence; the lanes get no
    // noteAdded or noteSelected for it.
    if (slideMode)
    {
        if (sequence != nullptr)
            sequence->slideNoteAdded (note->pitch, note->start, note->length, note->velocity, note->noteId);
        note->slide = true;
        showNote (note);
        selection.selectOnly (note);
        return;
    }

    if (sequence != nullptr)
        sequence->noteAdded (note->pitch, note->start, note->length, note->velocity, note->noteId);
    showNote (note);
    selection.selectOnly (note);

    callLanes ([note] (PianoGridListener& l) {
        l.noteAdded (note->pitch, note->start, note->length, note->velocity, note->noteId);
    });
    callLanes ([note] (PianoGridListener& l) { l.noteSelected (note->pitch, note->noteId); });
}

void PianoGrid::removeNote (PianoGridNote* note, bool deleteIt)
{
    // The search compares pointers only, so a pointer to an already deleted note is turned away
    // without being read.
    if (note == nullptr || ! items.contains (note))
        return;

    if (auto* sequence = getCurrentSequence())
        sequence->noteRemoved (note->pitch, note->start, note->length, note->noteId);
    callLanes ([note] (PianoGridListener& l) { l.noteRemoved (note->pitch, note->start, note->length, note->noteId); });

    // Selection and pendingNote let go before the removal, or they would keep a dangling pointer
    // once the note is deleted. The reports above come earlier still, as they read the note's
    // fields.
    selection.deselect (note);
    if (pendingNote == note)
        pendingNote = nullptr;

    items.removeObject (note, deleteIt);
}

void PianoGrid::retireNote (PianoGridNote* note)
{
    // A note still in items or already retired has an owner; taking it again would delete it
    // twice.
    if (note == nullptr || items.contains (note) || retiredNotes.contains (note))
        return;

    // The note leaves the screen at once, but its memory lasts until the message loop runs
    // handleAsyncUpdate.
    note->setVisible (false);
    removeChildComponent (note);
    retiredNotes.add (note);
    triggerAsyncUpdate();
}

void PianoGrid::deleteRetiredNotes()
{
    cancelPendingUpdate();
    retiredNotes.clear();
}

void PianoGrid::handleAsyncUpdate()
{
    retiredNotes.clear();
}

void PianoGrid::deleteSelectedNotes()
{
    // A copy, because removeNote takes each note out of the selection during the loop.
    const auto copy = selection.getItemArray();
    for (auto* item : copy)
        if (auto* note = dynamic_cast<PianoGridNote*> (item))
            removeNote (note, true);
}

void PianoGrid::deleteNotesInRow (int row)
{
    selection.deselectAll();
    for (auto* item : items)
        if (auto* note = dynamic_cast<PianoGridNote*> (item); note != nullptr && note->pitch == row)
            selection.addToSelection (note);
    deleteSelectedNotes();
}

// With notify false neither the sequence nor the lanes are told, so a refill leaves the stored
// pattern alone. Lane bars then stay until the lane itself is cleared or rebuilt.
void PianoGrid::clear (bool notify)
{
    selection.deselectAll();
    pendingNote = nullptr;
    items.clear();

    if (notify)
    {
        if (auto* sequence = getCurrentSequence())
            sequence->clearNotes();
        callLanes ([] (PianoGridListener& l) { l.clearNotes(); });
    }
}

// The lower limit is applied last and wins over the end of the grid: with divisionsPerBar 4 and 8
// beats in total, start 7.9 and length 1 give about 0.1, then 0.25. A non-finite length becomes
// the minimum first; infinity would otherwise fill the rest of the grid.
float PianoGrid::clampLength (float start, float length) const noexcept
{
    const float minimum = divisionsPerBar < 1 ? 0.0625f : 1.0f / (float) divisionsPerBar;
    if (! std::isfinite (length))
        length = minimum;
    return juce::jmax (minimum, juce::jmin (length, (float) getTotalBeats() - start));
}

void PianoGrid::changeNoteLength (PianoGridNote* note, float start, float length)
{
    if (note == nullptr)
        return;

    // Clamped first, so the sequence and the lanes hear the one length the grid keeps.
    const float clamped = clampLength (start, length);
    note->length = clamped;
    // The next drawn note starts with this length. The bounds are not updated here.
    defaultLength = clamped;

    if (auto* sequence = getCurrentSequence())
        sequence->noteLengthChanged (note->pitch, start, clamped, note->noteId);
    callLanes ([note] (PianoGridListener& l) { l.noteLengthChanged (note->pitch, note->start, note->length, note->noteId); });
}

void PianoGrid::changeNoteVelocity (PianoGridNote* note, float velocity)
{
    if (note == nullptr || note->slide)
        return;

    // A velocity outside the range would play as a wrong gain (or as a note-off at 0).
    const float v = clampVelocity (velocity);
    note->velocity = v;

    if (auto* sequence = getCurrentSequence())
        sequence->noteVelocityChanged (note->pitch, note->start, note->length, v, note->noteId);
    // The velocity lane may be the source of this edit; its handler only resizes the bar, so the
    // report does not loop.
    callLanes ([note, v] (PianoGridListener& l) { l.noteVelocityChanged (note->pitch, note->start, note->length, v, note->noteId); });
}

void PianoGrid::changeNotePan (PianoGridNote* note, float pan)
{
    if (note == nullptr || note->slide)
        return;

    const float p = juce::jlimit (0.0f, 1.0f, std::isfinite (pan) ? pan : 0.5f);
    note->pan = p;

    if (auto* sequence = getCurrentSequence())
        sequence->notePanChanged (note->pitch, note->start, note->length, p, note->noteId);
    callLanes ([note, p] (PianoGridListener& l) { l.notePanChanged (note->pitch, note->start, note->length, p, note->noteId); });
}

//==============================================================================
int PianoGrid::getRowTop (int row) const noexcept
{
    // Rows above firstRow are one pixel shorter than it: with height 600, baseRowHeight 24 and
    // firstRow 0, row 0 starts at 576, row 1 at 553 and row 2 at 530.
    return getHeight() - baseRowHeight - (baseRowHeight - 1) * (row - firstRow);
}

int PianoGrid::getRowHeight (int row) const noexcept
{
    return row == firstRow ? baseRowHeight : baseRowHeight - 1;
}

// Both outputs are written even when the result is false: beat is clamped to the grid, and row
// keeps the caller's value, limited to 0..endRow - 1. So row must be initialised before the call.
bool PianoGrid::getCellAt (int x, int y, int& row, float& beat) const
{
    // With 192 pixels and 16 divisions per bar, x = 30 gives 2.5 and so cell 2. The small addition
    // keeps an x on a cell's left edge from falling into the previous cell through rounding.
    if (divisionsPerBar != 0 && pixelsPerBar > 0)
        beat = getDivisionStart ((int) std::floor ((double) x * divisionsPerBar / pixelsPerBar + 1.0e-4));
    else
        beat = getPixelsPerBeat() > 0.0f ? (float) x / getPixelsPerBeat() : 0.0f;

    beat = juce::jlimit (0.0f, (float) getTotalBeats(), beat);

    bool found = false;

    // The header is not a row.
    if (y >= getHeaderHeight())
    {
        for (int r = firstRow; r < firstRow + reachableRows; ++r)
        {
            const int top = getRowTop (r);
            // Both edges count, so neighbouring rows share a pixel and the lower row wins: with
            // height 600 and row 0 starting at 576, y = 576 is row 0, not row 1.
            if (top <= y && y <= top + getRowHeight (r))
            {
                row = r;
                found = true;
                break;
            }
        }
    }

    row = juce::jlimit (0, juce::jmax (0, endRow - 1), row);
    return found;
}

PianoGridNote* PianoGrid::findNoteAt (int row, float beat) const
{
    // Searched from the end, so where notes overlap the one added last wins. Both ends count: at
    // beat 1, notes over 0..1 and 1..2 both match.
    for (int i = items.size(); --i >= 0;)
        if (auto* note = dynamic_cast<PianoGridNote*> (items.getUnchecked (i)))
            if (note->pitch == row && note->start <= beat && beat <= note->start + note->length)
                return note;
    return nullptr;
}

juce::Rectangle<int> PianoGrid::getNoteBounds (const PianoGridNote* note, bool ignoreSnap) const
{
    int x = 0, width = 0;

    if (divisionsPerBar == 0 || ignoreSnap)
    {
        x = roundHalfEven (note->start * getPixelsPerBeat());
        width = roundHalfEven (juce::jmax (note->length, 0.0625f) * getPixelsPerBeat());
    }
    else
    {
        // Start and length are each cut to whole snap cells. At 12 pixels per cell and 4 cells per
        // beat, a length of 0.6 beats is 2 cells, 24 pixels; a length under one cell gets width 0.
        const double pixelsPerDivision = (double) pixelsPerBar / divisionsPerBar;
        x = roundHalfEven (getDivisionIndex (note->start) * pixelsPerDivision);
        width = roundHalfEven (getDivisionIndex (note->length) * pixelsPerDivision);
    }

    for (int r = firstRow; r < endRow; ++r)
    {
        const int top = getRowTop (r);
        // Ends the search at rows that lie off the top: where the row below is 23 high, a top of
        // -12 gives 11 and stops, while -11 still counts.
        const int below = r == firstRow ? 0 : getRowHeight (r - 1);
        if (top + below < 12)
            break;
        if (r == note->pitch)
            return { x, top + 2, width, getRowHeight (r) };
    }

    // A pitch outside the rows that can be placed gets a one-pixel box in the corner; a later
    // resize works its bounds out again.
    return { 0, 0, 1, 1 };
}

bool PianoGrid::hasNoteStartingAt (int row, float beat) const
{
    for (auto* item : items)
        if (auto* note = dynamic_cast<PianoGridNote*> (item))
            if (note->pitch == row && std::abs (note->start - beat) < 1.0e-4f)
                return true;
    return false;
}

//==============================================================================
void PianoGrid::setPlayheadPosition (float fraction)
{
    if (! std::isfinite (fraction))
        return;

    const int headerHeight = getHeaderHeight();
    playheadX = roundHalfEven (getWidth() * (double) fraction);

    if (stepMode)
    {
        for (auto* item : items)
        {
            const bool nowLit = juce::Rectangle<int> (playheadX, item->getY(), 2, item->getHeight()).intersects (item->getBounds());
            if (nowLit != item->lit)
            {
                item->lit = nowLit;
                item->repaint();
            }
        }
    }

    if (getHeight() - headerHeight < 1)
        repaint (playheadX, headerHeight, 4, getHeight() - headerHeight);
    else
        repaint (juce::jmin (playheadX, previousPlayheadX), headerHeight,
                 std::abs (playheadX - previousPlayheadX) + 4, getHeight() - headerHeight);

    // Stored last, because the repaint above spans the old and the new position plus 4 pixels,
    // enough for the 3-pixel bar: from 100 to 110 it covers 100 to 114.
    previousPlayheadX = playheadX;
}

//==============================================================================
void PianoGrid::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour::fromHSV (0.0f, 0.0f, 0.08f, 1.0f));

    const auto darkRow = findColour (0x99002002);
    const auto lightRow = findColour (0x99002004);
    const auto lineColour = lineColourFrom (findColour (0x99002005));
    const int width = getWidth();

    if (stepMode)
    {
        g.fillAll (juce::Colours::black);

        const int cellsPerBeat = juce::jmax (1, divisionsPerBar / juce::jmax (1, beatsPerBar));
        const double cellWidth = divisionsPerBar > 0 ? (double) pixelsPerBar / divisionsPerBar
                                                     : (double) getPixelsPerBeat();
        // Runs on across rows without a reset, so the beat shades form columns when a row paints
        // an even number of beats and swap from row to row when it paints an odd number.
        int beatIndex = 0;

        for (int r = firstRow; r < endRow; ++r)
        {
            const int top = getRowTop (r);
            const int h = (r - firstRow) < 2 ? baseRowHeight : baseRowHeight - 1;
            if (top + h < 0)
                break;

            int cell = 0;
            for (int beat = 0; beat < getTotalBeats() && cell * cellWidth <= width; ++beat)
            {
                g.setColour ((beatIndex++ % 2) == 0 ? darkRow : lightRow);
                for (int k = 0; k < cellsPerBeat; ++k, ++cell)
                    g.fillRect (juce::Rectangle<float> ((float) (cell * cellWidth) + 1.0f, (float) top + 1.0f,
                                                        (float) juce::jmax (cellWidth - 2.0, 0.0),
                                                        (float) juce::jmax (h - 2, 0)));
            }
        }

        // Beats from numBeats on are darkened with half-transparent black. With 8 of 16 beats in
        // use at 48 pixels each, the shade starts at 384 and is 384 wide; 20 is the header height
        // in step mode.
        const float pixelsPerBeat = getPixelsPerBeat();
        g.setColour (juce::Colour (0x80000000));
        g.fillRect ((int) (numBeats * pixelsPerBeat), 20, (int) ((getTotalBeats() - numBeats) * pixelsPerBeat),
                    getHeight() - 20);
        return;
    }

    for (int r = firstRow; r < firstRow + paintedRows; ++r)
    {
        const int top = getRowTop (r);
        const int h = getRowHeight (r);
        if (top + h < 0)
            break;

        const int semitone = r % 12;
        bool dark;
        // Labelled rows are shaded in groups of four, with the drum rows light; otherwise the dark
        // rows are the black keys.
        if (labelMode)
            dark = semitone < 4 || semitone >= 8;
        else
            dark = semitone == 1 || semitone == 3 || semitone == 6 || semitone == 8 || semitone == 10;

        g.setColour (dark ? darkRow : lightRow);
        g.fillRect (0, top + 1, width, h);

        if (labelMode)
        {
            g.setColour (juce::Colour (0xffb9bbbe));
            g.setFont (24.0f);
            g.drawText (rowLabels[semitone], 16, top + 1, 100, h - 1, juce::Justification::centredLeft, true);
        }

        g.setColour (lineColour);
        g.fillRect (juce::Rectangle<float> (0.0f, (float) top + 1.0f, (float) width, 2.0f));
    }

    paintBeatLines (g);
}

void PianoGrid::paintOverChildren (juce::Graphics& g)
{
    const int headerHeight = getHeaderHeight();
    g.setColour (juce::Colour (0xff73e6cd));
    g.fillRect (playheadX, headerHeight, 3, getHeight() - headerHeight);
}

void PianoGrid::resized()
{
    for (int i = items.size(); --i >= 0;)
        if (auto* note = dynamic_cast<PianoGridNote*> (items.getUnchecked (i)))
            note->setBounds (getNoteBounds (note, true));

    MidiGrid::resized();
}

//==============================================================================
void PianoGrid::mouseDown (const juce::MouseEvent& e)
{
    // getCellAt writes straight into pressRow and pressBeat, which the following drag reads.
    if (! selectMode && e.mods.isLeftButtonDown() && ! e.mods.isCtrlDown()
        && getCurrentSequence() != nullptr   // nothing to record the note in yet
        && getCellAt (e.x, e.y, pressRow, pressBeat))
    {
        auto* note = new PianoGridNote (this);
        note->pitch = pressRow;
        note->start = pressBeat;
        note->length = defaultLength;
        note->velocity = 1.0f;
        note->setBounds (getNoteBounds (note, true));
        pendingNote = note;
        addNote (note);
        lastPaintedBeat = pressBeat;
    }

    MidiGrid::mouseDown (e);
}

void PianoGrid::mouseDrag (const juce::MouseEvent& e)
{
    int r = 0;
    float b = 0.0f;

    if (! selectMode && e.mods.isLeftButtonDown() && ! e.mods.isCtrlDown() && pendingNote != nullptr
        && getCellAt (e.x, e.y, r, b))
    {
        if (! stepMode)
        {
            // b is the start of the cell under the pointer when snapping, and the note ends there:
            // pressed at 1 and dragged into the cell at 2.25, it is 1.25 long. Dragging back to
            // the press or left of it changes nothing. The sequence hears the new length only on
            // release.
            if (b > pressBeat && b - pressBeat != pendingNote->length)
            {
                pendingNote->length = b - pressBeat;
                pendingNote->setBounds (getNoteBounds (pendingNote, false));
            }
        }
        else
        {
            // The row stays pressRow wherever the pointer goes, and hits are added only to the
            // right of the press.
            const float s = divisionsPerBar > 0 ? getDivisionStart (getDivisionIndex (b)) : b;

            // A cell of this row that already holds a hit is skipped: a second note there
            // would play the pad twice as loud.
            if (s > pressBeat && s != lastPaintedBeat && ! hasNoteStartingAt (pressRow, s))
            {
                auto* note = new PianoGridNote (this);
                note->pitch = pressRow;
                note->start = s;
                note->length = defaultLength;
                note->velocity = 1.0f;
                note->setBounds (getNoteBounds (note, false));
                addNote (note);
            }
            lastPaintedBeat = s;
        }
    }

    MidiGrid::mouseDrag (e);
}

void PianoGrid::mouseUp (const juce::MouseEvent& e)
{
    // JUCE still lists the released button in the modifiers of a mouseUp, so this test holds for
    // the left button. A stretched length, silent during the drag, is reported here once.
    if (! selectMode && e.mods.isLeftButtonDown() && ! e.mods.isCtrlDown() && pendingNote != nullptr)
    {
        changeNoteLength (pendingNote, pendingNote->start, pendingNote->length);
        pressRow = -1;
        pressBeat = -1.0f;
        pendingNote = nullptr;
        lastPaintedBeat = 0.0f;
    }

    MidiGrid::mouseUp (e);
}

void PianoGrid::mouseExit (const juce::MouseEvent&)
{
    pendingNote = nullptr;
}
