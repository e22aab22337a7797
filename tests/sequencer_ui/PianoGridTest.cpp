/*
 * Plays mouse gestures on the note grid and checks that the notes on screen, the notes stored in
 * the sequence and the calls heard by listeners agree. GridFixture connects one grid to a real
 * SequenceData and to a Recorder that logs calls as text; click() makes notes through the grid,
 * while restore() sets up existing ones. The note id links the grid's item, the stored note and
 * the log lines. A gesture must run press, drag, release, because a new note's length is reported
 * at the release. Events sent to a note use the note's own coordinates, those sent to the grid use
 * the grid's.
 */
#include "GridTestSupport.h"
#include <functional>
#include "engine/sequencer/SequenceData.h"
#include "sequencer_ui/PianoGrid.h"
#include "sequencer_ui/PianoGridNote.h"
#include "widgets/VeltrinLookAndFeels.h"

using namespace gridtest;

namespace
{
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
const auto middle = juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier);
const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

// A piano grid 800 x 200: 2 bars of 400 px (100 px per beat), rows of 24 px at the bottom
// and 23 px above (row 0 spans y 176..200, row 1 153..176, row 2 130..153).
struct GridFixture : ::testing::Test
{
    // The sequence and the recorder are declared before the grid that gets their addresses, so
    // they are still alive when the grid is destroyed.
    MorvaskLookAndFeel lookAndFeel;
    SequenceData sequence { "Pattern" };
    Recorder lane;
    PianoGrid grid;

    GridFixture()
    {
        grid.setLookAndFeel (&lookAndFeel);
        grid.endRow = 138;
        grid.numBars = 2;
        grid.pixelsPerBar = 400;
        grid.divisionsPerBar = 16;
        grid.addSequenceListener (&sequence);
        grid.addLaneListener (&lane);
        grid.setSize (800, 200);
    }
    ~GridFixture() override
    {
        // Empties the grid and frees notes whose deletion was put off, then detaches the look and
        // feel before that member is destroyed.
        grid.clear (false);
        grid.deleteRetiredNotes();
        grid.setLookAndFeel (nullptr);
    }

    // A y near the middle of the row: row 0 gives 188, row 1 gives 176 - 23 + 11 = 164, row 2
    // gives 141.
    static int rowY (int row) { return row == 0 ? 188 : 176 - 23 * row + 11; }

    // The index follows the order in which the notes were added, not their start times. The result
    // is null for an item of another type.
    PianoGridNote* noteAt (int i) { return dynamic_cast<PianoGridNote*> (grid.items[i]); }

    // A stored note, shown on the grid and known to the sequence.
    PianoGridNote* restore (int pitch, float start, float length, float velocity = 0.5f)
    {
        const auto id = SequenceData::createNoteId();
        sequence.noteAdded (pitch, start, length, velocity, id);
        return grid.addNoteItem (pitch, start, length, velocity, false, 0.5f, id);
    }

    // Hands back a copy, which later edits don't change, so tests call it again after each
    // gesture. A missing id is reported as a failure and gives a default note.
    SequenceData::Note stored (juce::int64 id)
    {
        for (auto& n : sequence.getNotes())
            if (n.id == id)
                return n;
        ADD_FAILURE() << "no note " << id;
        return {};
    }

    void click (int x, int y, juce::ModifierKeys mods = left)
    {
        grid.mouseDown (press (grid, x, y, mods));
        grid.mouseUp (press (grid, x, y, mods));
    }
};
} // namespace

TEST_F (GridFixture, ClickAddsSnappedNoteWithFreshIdThatReachesTheSequence)
{
    // Ids grow, so one taken just before the click is a lower bound for the id of the new note.
    const auto before = SequenceData::createNoteId();
    click (160, rowY (1)); // 1.6 beats on the 1/4 snap -> 1.5

    ASSERT_EQ (grid.items.size(), 1);
    auto* note = noteAt (0);
    EXPECT_GT (note->noteId, before);
    EXPECT_TRUE (note->selected);

    const auto n = stored (note->noteId);
    EXPECT_EQ (n.pitch, 1);
    EXPECT_FLOAT_EQ (n.start, 1.5f);
    EXPECT_FLOAT_EQ (n.length, 1.0f);
    EXPECT_FLOAT_EQ (n.velocity, 1.0f);
    // Row 1 begins at y 153 and the note sits 2 px below that; start 1.5 gives x 150 and one beat
    // gives a width of 100.
    EXPECT_EQ (note->getBounds(), juce::Rectangle<int> (150, 155, 100, 23));

    const auto id = "#" + juce::String (note->noteId);
    // The order counts: the note is announced, then selected, and its length comes with the
    // release even though no drag changed it.
    EXPECT_EQ (lane.calls, juce::StringArray (juce::String ("add 1 1.5 1 1 ") + id, "selected 1 " + id, "length 1 1.5 1 " + id));
}

TEST_F (GridFixture, DragStretchesOnlyRightwardAndTheReleaseStoresTheLength)
{
    grid.mouseDown (press (grid, 100, rowY (0)));
    auto* note = noteAt (0);
    grid.mouseDrag (mouse (grid, { 360, rowY (3) }, left, { 100, rowY (0) }, true)); // 3.5 beats, other row
    // The end snaps to 3.5 and the note starts at beat 1, which leaves 2.5.
    EXPECT_FLOAT_EQ (note->length, 2.5f);
    EXPECT_EQ (note->pitch, 0);
    grid.mouseDrag (mouse (grid, { 50, rowY (0) }, left, { 100, rowY (0) }, true));  // before the press: unchanged
    EXPECT_FLOAT_EQ (note->length, 2.5f);
    grid.mouseUp (mouse (grid, { 50, rowY (0) }, left, { 100, rowY (0) }, true));

    // The release at x 50 lies before the note's start, so the length from the last valid drag is
    // what gets stored. It also becomes the default for the next note.
    EXPECT_FLOAT_EQ (stored (note->noteId).length, 2.5f);
    EXPECT_FLOAT_EQ (grid.defaultLength, 2.5f);
    EXPECT_EQ (grid.pendingNote, nullptr);
}

TEST_F (GridFixture, LengthsAreClampedBeforeTheSequenceHearsThem)
{
    struct Case { int divisions; float defaultLength; int x; float start; float length; };
    // The pattern is 8 beats long, so a note at 7.75 keeps 0.25 of its 4 beats. 1/16 of a beat is
    // the smallest length in both short cases, with 16 divisions as well as with none.
    const Case cases[] = {
        { 16, 4.0f, 775, 7.75f, 0.25f },      // past the pattern end
        { 16, 0.01f, 100, 1.0f, 0.0625f },    // below one division
        { 0, 0.001f, 333, 3.33f, 0.0625f },   // no snapping: 1/16 beat
    };

    for (const auto& c : cases)
    {
        // Grid, sequence and log are emptied separately, so that each case sees the one note it
        // makes.
        grid.clear (false);
        sequence.reset();
        lane.calls.clear();
        grid.divisionsPerBar = c.divisions;
        grid.defaultLength = c.defaultLength;
        click (c.x, rowY (0));

        ASSERT_EQ (sequence.getNumNotes(), 1);
        const auto n = sequence.getNotes()[0];
        EXPECT_NEAR (n.start, c.start, 1e-5);
        EXPECT_NEAR (n.length, c.length, 1e-5) << c.x;
        // The clamped length becomes the default, not the one asked for, so the next note starts
        // from a valid value.
        EXPECT_NEAR (grid.defaultLength, c.length, 1e-5);
        // The length is the last field before the id, so the closing " #" keeps the text from
        // matching the start or the pitch.
        for (auto& call : lane.starting ("length"))
            EXPECT_TRUE (call.contains (" " + juce::String (c.length) + " #")) << call;
    }
}

TEST_F (GridFixture, MoveResizeAndVelocityDragsReachTheSequence)
{
    auto* note = restore (0, 1.0f, 1.0f, 0.5f);
    const auto id = note->noteId;
    // restore() already caused calls; they are dropped so that the counts below cover the gestures
    // alone.
    lane.calls.clear();

    // Move: pick the note at (10, 5) and drop its corner over beat 3, row 2.
    note->mouseDown (press (*note, 10, 5));
    // 200 px right takes the note from x 100 to 300, beat 3; 48 px up takes its top from y 178 to
    // 130, where row 2 begins.
    note->mouseDrag (mouse (*note, { 10 + 200, 5 - 48 }, left, { 10, 5 }, true));
    note->mouseUp (mouse (*note, { 210, -43 }, left, { 10, 5 }, true));
    auto n = stored (id);
    EXPECT_EQ (n.pitch, 2);
    EXPECT_FLOAT_EQ (n.start, 3.0f);
    EXPECT_FALSE (note->dragging);
    EXPECT_EQ (note->getX(), 300);

    // Resize: press within 8 px of the right edge, drag to beat 5.5.
    note->mouseDown (press (*note, 95, 5));
    // The note is 100 px wide, so x 95 is 5 px from its right edge and starts a resize instead of
    // a move.
    EXPECT_TRUE (note->resizing);
    // The note stands at x 300, so its local x 250 is 550 on the grid: beat 5.5, and 5.5 - 3
    // leaves a length of 2.5.
    note->mouseDrag (mouse (*note, { 250, 5 }, left, { 95, 5 }, true));
    note->mouseUp (mouse (*note, { 250, 5 }, left, { 95, 5 }, true));
    EXPECT_FLOAT_EQ (stored (id).length, 2.5f);
    EXPECT_FALSE (note->resizing);

    // Velocity: held 10 px below the press, each drag event adds 0.1 up to 1.0.
    note->mouseDown (press (*note, 20, 5, middle));
    for (int i = 0; i < 8; ++i)
        note->mouseDrag (mouse (*note, { 20, 15 }, middle, { 20, 5 }, true));
    // From 0.5, five steps of 0.1 reach 1.0. The other three drag events change nothing and are
    // not reported, so the lane hears five calls.
    EXPECT_FLOAT_EQ (stored (id).velocity, 1.0f);
    EXPECT_EQ (lane.starting ("velocity").size(), 5);

    // Far above the press: clamped to 0.05, never a negative or zero velocity.
    note->mouseDrag (mouse (*note, { 20, -400 }, middle, { 20, 5 }, true));
    note->mouseUp (mouse (*note, { 20, -400 }, middle, { 20, 5 }, true));
    EXPECT_FLOAT_EQ (stored (id).velocity, 0.05f);
    EXPECT_FLOAT_EQ (note->velocity, 0.05f);
    // The listener gets the value after clamping, together with the note's new pitch 2.
    EXPECT_EQ (lane.starting ("velocity").strings.getLast(), "velocity 2 0.05 #" + juce::String (id));
    EXPECT_FALSE (note->velocityDrag);

    // Wheel on any note changes the selected notes.
    note->mouseWheelMove (press (*note, 20, 5), juce::MouseWheelDetails { 0.0f, 0.5f, false, false, false });
    // The wheel movement of 0.5 is added to the 0.05 left by the last drag.
    EXPECT_FLOAT_EQ (stored (id).velocity, 0.55f);
}

TEST_F (GridFixture, DraggingASelectedNoteMovesTheWholeSelection)
{
    auto* a = restore (0, 0.0f, 1.0f);
    auto* b = restore (1, 2.0f, 1.0f);
    auto* c = restore (2, 4.0f, 1.0f);
    grid.selection.selectOnly (a);
    grid.selection.addToSelection (b);
    grid.selection.addToSelection (c);

    // The pressed note is already selected, so the press keeps the other two selected as well, and
    // the drag carries them all.
    b->mouseDown (press (*b, 10, 5));
    b->mouseDrag (mouse (*b, { 110, 5 }, left, { 10, 5 }, true)); // one beat right
    b->mouseUp (mouse (*b, { 110, 5 }, left, { 10, 5 }, true));

    EXPECT_FLOAT_EQ (stored (a->noteId).start, 1.0f);
    EXPECT_FLOAT_EQ (stored (b->noteId).start, 3.0f);
    EXPECT_FLOAT_EQ (stored (c->noteId).start, 5.0f);
    // A sideways drag leaves the rows alone, also for the notes that weren't pressed.
    EXPECT_EQ (stored (c->noteId).pitch, 2);

    // Pressing an unselected note makes it the only selected one.
    auto* d = restore (3, 6.0f, 1.0f);
    d->mouseDown (press (*d, 10, 5));
    d->mouseUp (press (*d, 10, 5));
    EXPECT_EQ (grid.selection.getNumSelected(), 1);
    EXPECT_TRUE (grid.selection.isSelected (d));
}

TEST_F (GridFixture, RightPressDeletesTheSelectionPressedNoteLastAndOutsideItsHandler)
{
    auto* a = restore (0, 0.0f, 1.0f);
    auto* b = restore (0, 2.0f, 1.0f);
    auto* c = restore (0, 4.0f, 1.0f);
    auto* keep = restore (5, 4.0f, 1.0f);
    grid.selection.selectOnly (a);
    grid.selection.addToSelection (b);
    grid.selection.addToSelection (c);
    // The log is emptied so that the "remove" lines below come from the right press.
    lane.calls.clear();

    // A SafePointer turns null when its component is deleted, so the note's lifetime can be
    // watched without touching freed memory.
    juce::Component::SafePointer<juce::Component> pressed (b);
    // Copied now, because b can't be read once the note has been deleted.
    const auto pressedId = b->noteId;
    b->mouseDown (press (*b, 10, 5, right));

    ASSERT_EQ (sequence.getNumNotes(), 1);
    EXPECT_EQ (sequence.getNotes()[0].id, keep->noteId);
    // The note leaves the list of items at once, while the object itself lives on until the
    // message loop runs.
    EXPECT_EQ (grid.items.size(), 1);
    const auto removes = lane.starting ("remove");
    ASSERT_EQ (removes.size(), 3);
    // The pressed note was second in the selection, yet its removal comes last.
    EXPECT_TRUE (removes[2].endsWith ("#" + juce::String (pressedId)));

    // Still alive right after its own handler; gone once the message loop runs.
    EXPECT_NE (pressed.getComponent(), nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (pressed.getComponent(), nullptr);
}

TEST_F (GridFixture, RubberBandSelectsWithoutAddingNotes)
{
    auto* a = restore (0, 1.0f, 1.0f);
    auto* b = restore (1, 3.0f, 1.0f);
    auto* far = restore (0, 7.0f, 1.0f);
    const auto ctrlLeft = left.withFlags (juce::ModifierKeys::ctrlModifier);

    // Both ways into the rubber band must act alike: Ctrl with a left press, or a plain left press
    // in select mode.
    for (bool selectMode : { false, true })
    {
        grid.selectMode = selectMode;
        const auto mods = selectMode ? left : ctrlLeft;
        // Starts with a note outside the band selected, to show that the press clears the old
        // selection.
        grid.selection.selectOnly (far);
        grid.mouseDown (press (grid, 50, 199, mods));
        EXPECT_EQ (grid.selection.getNumSelected(), 0);
        // The band covers x 50..450 and y 150..199. It touches the notes at x 100 in row 0 and x
        // 300 in row 1, but not the one at x 700.
        grid.mouseDrag (mouse (grid, { 450, 150 }, mods, { 50, 199 }, true));
        EXPECT_TRUE (a->selected);
        EXPECT_TRUE (b->selected);
        EXPECT_FALSE (far->selected);
        grid.mouseUp (mouse (grid, { 450, 150 }, mods, { 50, 199 }, true));
        // In the normal mode a plain left press would have added a fourth note here.
        EXPECT_EQ (sequence.getNumNotes(), 3);
        EXPECT_EQ (grid.items.size(), 3);
    }
}

TEST_F (GridFixture, StepPaintAddsOneHitPerCellAndNeverStacksThem)
{
    grid.clear (false);
    grid.stepMode = true;
    grid.endRow = 10;
    // Four cells per beat set both values checked below: 16 divisions per bar, and a default
    // length of one cell, 0.25 beat. A cell is 25 px wide here.
    grid.setSnap (4.0f);
    EXPECT_EQ (grid.divisionsPerBar, 16);
    EXPECT_FLOAT_EQ (grid.defaultLength, 0.25f);

    const int y = rowY (2);
    grid.mouseDown (press (grid, 10, y));
    // At 25 px per cell the press and the moves visit cells 0, 1, 2, 3 and 4, return over 2, 1 and
    // 2, and end in cell 5. That makes six hits, since a cell already painted gets no second one.
    for (int x : { 30, 60, 90, 110, 60, 30, 60, 130 }) // right, back left, right over painted cells
        grid.mouseDrag (mouse (grid, { x, y }, left, { 10, y }, true));
    grid.mouseUp (mouse (grid, { 130, y }, left, { 10, y }, true));

    juce::Array<float> starts;
    for (auto& n : sequence.getNotes())
    {
        EXPECT_EQ (n.pitch, 2);
        // Comparing floats exactly works here because multiples of 0.25 have an exact binary form.
        EXPECT_FALSE (starts.contains (n.start)) << "two hits at " << n.start;
        starts.add (n.start);
    }
    starts.sort();
    EXPECT_EQ (starts, juce::Array<float> ({ 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.25f }));

    // A left press on a cell only selects it; a right press removes it.
    auto* cell = noteAt (2);
    cell->mouseDown (press (*cell, 5, 5));
    EXPECT_EQ (sequence.getNumNotes(), 6);
    EXPECT_TRUE (cell->selected);
    cell->mouseDown (press (*cell, 5, 5, right));
    EXPECT_EQ (sequence.getNumNotes(), 5);

    // The five hits left are all in row 2, so clearing that row empties the sequence.
    grid.deleteNotesInRow (2);
    EXPECT_EQ (sequence.getNumNotes(), 0);
}

TEST_F (GridFixture, EveryNoteLandsOnItsSnapCell)
{
    // With 600 px per bar the finer snaps don't fall on whole pixels: 64 divisions give cells of
    // 9.375 px, where a rounding slip would put a note into the neighbouring cell.
    grid.pixelsPerBar = 600;
    grid.numBars = 2;
    grid.setSize (1200, 200);

    for (float perBeat : { 0.25f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f, 12.0f, 16.0f })
    {
        grid.setSnap (perBeat);
        const int divisions = grid.divisionsPerBar;
        // setSnap() takes cells per beat, so with four beats a value of 3 gives 12 divisions per
        // bar.
        ASSERT_EQ (divisions, (int) std::lround (4 * perBeat));

        for (int k = 0; k < 2 * divisions; ++k)
        {
            const double edge = (double) k * 600 / divisions;
            // Tests the first whole pixel at or after the cell's left edge and the one after it.
            // At 64 divisions cell 1 starts at 9.375, so x is 10 and 11, and both must give beat
            // 0.0625.
            for (int x : { (int) std::ceil (edge), (int) std::ceil (edge) + 1 })
            {
                int row = 0;
                float beat = -1.0f;
                ASSERT_TRUE (grid.getCellAt (x, rowY (0), row, beat));
                const auto expected = (float) ((double) k * 4 / divisions);
                EXPECT_FLOAT_EQ (beat, expected) << "snap " << perBeat << " cell " << k << " x " << x;

                // The probe isn't added to the grid's items; it just carries a start and a length
                // for getNoteBounds().
                PianoGridNote probe (&grid);
                probe.start = beat;
                probe.length = 4.0f / (float) divisions;
                const auto bounds = grid.getNoteBounds (&probe, false);
                EXPECT_EQ (bounds.getX(), (int) std::nearbyint (edge)) << "snap " << perBeat << " cell " << k;
                // nearbyint rounds halves to the even number in the default rounding mode: a cell
                // of 12.5 px at 48 divisions becomes 12, where lround would give 13.
                EXPECT_EQ (bounds.getWidth(), (int) std::nearbyint ((double) 600 / divisions));
            }
        }
    }
}

TEST_F (GridFixture, EditsWithoutABoundSequenceAreIgnored)
{
    // No sequence listener is registered here, so there is nowhere to store a note, and a click
    // must not show one either.
    PianoGrid unbound;
    unbound.setSize (800, 200);
    unbound.mouseDown (press (unbound, 100, rowY (0)));
    unbound.mouseUp (press (unbound, 100, rowY (0)));
    EXPECT_EQ (unbound.items.size(), 0);

    // Adding an item directly still works without a sequence, so the edits below have a note to
    // act on. They have to pass without using the missing listener.
    auto* note = unbound.addNoteItem (0, 1.0f, 1.0f, 0.5f, false, 0.5f, 77);
    unbound.changeNoteLength (note, 1.0f, 2.0f);
    unbound.changeNoteVelocity (note, 0.9f);
    note->mouseDown (press (*note, 5, 5, right));
    unbound.clear (true);
    EXPECT_EQ (unbound.items.size(), 0);
}

TEST_F (GridFixture, ARestoredPatternKeepsItsOtherNotesWhenEdited)
{
    // A pattern saved by an earlier run, with ids this run's counter has not reached.
    const juce::int64 base = SequenceData::createNoteId() + 1000;
    SequenceData saved ("Pattern");
    for (int i = 0; i < 4; ++i)
        saved.noteAdded (i, (float) i, 1.0f, 0.8f, base + i);
    // Goes through the XML form so that the ids arrive by the same path as those of a saved
    // pattern.
    auto xml = saved.createXml();
    sequence.loadFromXml (*xml);

    // Loading fills the sequence but not this grid, so the notes are added here under the ids they
    // were saved with.
    for (auto& n : sequence.getNotes())
        grid.addNoteItem (n.pitch, n.start, n.length, n.velocity, n.slide != 0, n.pan, n.id);

    click (650, rowY (0)); // a new note
    auto* added = noteAt (4);
    // The loaded ids run up to base + 3, far ahead of the counter, so loading has to move the
    // counter past them. Otherwise a later new note could share an id with a loaded one, and
    // moving or deleting it would hit the wrong note.
    EXPECT_GT (added->noteId, base + 3);
    added->mouseDown (press (*added, 10, 5));
    // Moves and then deletes the new note, the two edits that would damage a loaded note if the
    // ids clashed.
    added->mouseDrag (mouse (*added, { 110, 5 }, left, { 10, 5 }, true));
    added->mouseUp (mouse (*added, { 110, 5 }, left, { 10, 5 }, true));
    added->mouseDown (press (*added, 10, 5, right));

    const auto notes = sequence.getNotes();
    ASSERT_EQ (notes.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto n = stored (base + i);
        EXPECT_EQ (n.pitch, i);
        EXPECT_FLOAT_EQ (n.start, (float) i);
        EXPECT_FLOAT_EQ (n.length, 1.0f);
    }
}

TEST_F (GridFixture, HeaderSeeksWithinTheGrid)
{
    Recorder position;
    grid.setPatternRows();
    grid.header->barMode = true;
    grid.addListener (&position);
    auto& header = *grid.header;
    EXPECT_EQ (header.getWidth(), 800);

    header.mouseDown (press (header, 200, 5));
    header.mouseDrag (mouse (header, { 5000, 5 }, left, { 200, 5 }, true));
    header.mouseUp (mouse (header, { -50, 5 }, left, { 200, 5 }, true));

    // The position is x / 800, held within 0..1: 200 gives 0.25, 5000 gives 1 and -50 gives 0.
    EXPECT_EQ (position.calls, juce::StringArray ("seekStarted 0.25", "position 1", "seekEnded 0"));
    EXPECT_EQ (grid.playheadX, 0);
    // The recorder is local to this test and is destroyed before the fixture's grid, so it must be
    // taken off the listener list first.
    grid.removeListener (&position);
}

TEST_F (GridFixture, SlideModeReportsSlideNotesOnly)
{
    Recorder pattern;
    // Takes the place of the fixture's sequence in slot 0, so the calls a sequence would get are
    // logged as text.
    grid.sequenceListeners.set (0, &pattern);
    grid.slideMode = true;
    click (100, rowY (0));
    ASSERT_EQ (grid.items.size(), 1);
    EXPECT_TRUE (noteAt (0)->slide);
    EXPECT_TRUE (pattern.calls[0].startsWith ("slide 0 1 1 #"));
    // The lane must not hear the slide note as an ordinary "add", or it would be handled as a
    // normal note.
    EXPECT_TRUE (lane.starting ("add").isEmpty());

    grid.clear (true);
    EXPECT_EQ (pattern.calls.strings.getLast(), "clear");
    EXPECT_EQ (lane.calls.strings.getLast(), "clear");
}

TEST (PianoGridGestures, EachConfigurationReportsExactlyTheseCalls)
{
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    struct Case
    {
        const char* name;
        // Runs on a grid that has its bar size but no listener yet, so the setup itself is never
        // recorded.
        std::function<void (PianoGrid&)> configure;
        int pressX, dragX, y;
        std::vector<juce::String> expected; // "{0}", "{1}": ids of the notes in the order made
    };

    // With 100 px per beat, the piano press at x 100 starts at beat 1 and the drag to 300 ends at
    // 3, so the length goes from 1 to 2. In step mode the 25 px cells put x 10 at beat 0 and x 50
    // at 0.5, and the skipped cell stays empty. With one division per bar, x 100 falls back to
    // beat 0 and x 500 stretches the note to 4 beats.
    const Case cases[] = {
        { "piano", [] (PianoGrid& g) { g.endRow = 138; g.divisionsPerBar = 16; }, 100, 300, 188,
          { "add 0 1 1 1 #{0}", "length 0 1 2 #{0}" } },
        { "piano slide", [] (PianoGrid& g) { g.endRow = 138; g.divisionsPerBar = 16; g.slideMode = true; }, 100, 300, 165,
          { "slide 1 1 1 #{0}", "length 1 1 2 #{0}" } },
        { "step", [] (PianoGrid& g) { g.stepMode = true; g.endRow = 10; g.setSnap (4.0f); }, 10, 50, 188,
          { "add 0 0 0.25 1 #{0}", "add 0 0.5 0.25 1 #{1}", "length 0 0 0.25 #{0}" } },
        { "label", [] (PianoGrid& g) { g.setPatternRows(); g.endRow = 12; g.divisionsPerBar = 1; }, 100, 500, 165,
          { "add 1 0 1 1 #{0}", "length 1 0 4 #{0}" } },
    };

    for (const auto& c : cases)
    {
        // Declared before the grid so that the listener outlives it.
        Recorder pattern;
        PianoGrid grid;
        grid.numBars = 2;
        grid.pixelsPerBar = 400;
        c.configure (grid);
        grid.addSequenceListener (&pattern);
        grid.setSize (800, 200);

        grid.mouseDown (press (grid, c.pressX, c.y));
        grid.mouseDrag (mouse (grid, { c.dragX, c.y }, left, { c.pressX, c.y }, true));
        grid.mouseUp (mouse (grid, { c.dragX, c.y }, left, { c.pressX, c.y }, true));

        juce::StringArray expected;
        for (auto line : c.expected)
        {
            // The ids aren't known until the gesture has run, so the placeholders are filled in
            // from the grid's items, which are in the order of adding.
            for (int i = 0; i < grid.items.size(); ++i)
                line = line.replace ("{" + juce::String (i) + "}", juce::String (grid.items[i]->noteId));
            expected.add (line);
        }
        // Compares the whole log, so an extra, missing or reordered call fails the case too.
        EXPECT_EQ (pattern.calls, expected) << c.name << ": " << pattern.calls.joinIntoString (" | ");
        grid.clear (false);
    }
}

TEST_F (GridFixture, LeavingTheGridDropsThePendingNote)
{
    grid.defaultLength = 2.0f;
    grid.mouseDown (press (grid, 100, rowY (0)));
    // x 900 is outside the 800 px grid. Leaving ends the gesture, so the release that follows has
    // no pending note to finish.
    grid.mouseExit (press (grid, 900, rowY (0)));
    grid.mouseUp (press (grid, 900, rowY (0)));

    EXPECT_TRUE (lane.starting ("length").isEmpty());
    EXPECT_FLOAT_EQ (grid.defaultLength, 2.0f);
    // The note itself stays in the sequence with the length it was added with; what is dropped is
    // the later length report.
    ASSERT_EQ (sequence.getNumNotes(), 1);
    EXPECT_FLOAT_EQ (sequence.getNotes()[0].length, 2.0f);
}
