/*
 * Tests the velocity and pan lanes that show one bar per grid note: how a click height becomes a
 * value, and how the bars keep up with edits made on the grid. LaneFixture registers the sequence
 * and both lanes as listeners of one grid, so a change can be checked in the bar, in the grid's
 * note and in the stored note. The note id ties these three together, which is why restore() uses
 * one id for both the sequence and the grid.
 */
#include "GridTestSupport.h"
#include "engine/sequencer/SequenceData.h"
#include "sequencer_ui/PianoGrid.h"
#include "sequencer_ui/PianoGridLanes.h"
#include "sequencer_ui/PianoGridNote.h"
#include "widgets/VeltrinLookAndFeels.h"

using namespace gridtest;

namespace
{
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

// The grid of the grid tests (100 px per beat, row 0 at y 176..200) with both lanes.
struct LaneFixture : ::testing::Test
{
    MorvaskLookAndFeel lookAndFeel;
    SequenceData sequence { "Pattern" };
    PianoGrid grid;
    // Both lanes are built with the grid's address, so they are declared after it and destroyed
    // before it.
    PianoGridVelocity velocity { &grid };
    PianoGridPanning panning { &grid };

    LaneFixture()
    {
        grid.setLookAndFeel (&lookAndFeel);
        grid.endRow = 138;
        grid.numBars = 2;
        grid.pixelsPerBar = 400;
        grid.divisionsPerBar = 16;
        grid.addSequenceListener (&sequence);
        grid.addLaneListener (&velocity);
        grid.addLaneListener (&panning);
        grid.setSize (800, 200);
        // The heights differ on purpose of the expected values: the same y gives another fraction
        // in each lane.
        velocity.setSize (800, 110);
        panning.setSize (800, 120);
    }
    ~LaneFixture() override
    {
        grid.clear (false);
        // A note deleted by a right press outlives its own handler, so notes still waiting to be
        // freed are removed here.
        grid.deleteRetiredNotes();
        grid.setLookAndFeel (nullptr);
    }

    // Puts the note into the sequence first and then onto the grid. The pan reaches the grid's
    // note alone, since neither sequence call takes one.
    PianoGridNote* restore (int pitch, float start, float length, bool slide = false, float pan = 0.5f)
    {
        const auto id = SequenceData::createNoteId();
        if (slide)
            sequence.slideNoteAdded (pitch, start, length, 0.5f, id);
        else
            sequence.noteAdded (pitch, start, length, 0.5f, id);
        return grid.addNoteItem (pitch, start, length, 0.5f, slide, pan, id);
    }

    // Returns a copy as of this moment, so look the note up again after an edit. An unknown id
    // records a failure and yields a default note instead of stopping the test.
    SequenceData::Note stored (juce::int64 id)
    {
        for (auto& n : sequence.getNotes())
            if (n.id == id)
                return n;
        ADD_FAILURE() << "no note " << id;
        return {};
    }

    void click (juce::Component& c, int x, int y)
    {
        c.mouseDown (press (c, x, y));
        c.mouseUp (press (c, x, y));
    }
};
} // namespace

TEST_F (LaneFixture, PointingSetsVelocityAndPanOnTheSequence)
{
    auto* note = restore (0, 2.0f, 1.0f); // bar at x 200
    ASSERT_EQ (velocity.bars.size(), 1);
    EXPECT_EQ (velocity.bars[0]->getX(), 200);

    // The velocities fit 1 - y / 100 and the pans 1 - y / 120 until both rest at 0.1: y 90 gives
    // 0.1 and 0.25, while y 109 and the far outside 500 give 0.1 in each.
    struct Case { int y; float velocity; float pan; };
    for (const auto& c : { Case { 0, 1.0f, 1.0f }, Case { 50, 0.5f, 1.0f - 50.0f / 120.0f }, Case { 60, 0.4f, 0.5f },
                           Case { 90, 0.1f, 0.25f }, Case { 109, 0.1f, 0.1f }, Case { 500, 0.1f, 0.1f } })
    {
        click (velocity, 205, c.y);
        click (panning, 205, c.y);
        EXPECT_NEAR (stored (note->noteId).velocity, c.velocity, 1e-5) << c.y;
        EXPECT_NEAR (stored (note->noteId).pan, c.pan, 1e-5) << c.y;
        EXPECT_NEAR (note->velocity, c.velocity, 1e-5);
        // The height is the velocity's share of the 110-pixel lane, cut to a whole pixel: 0.5
        // gives 55.
        EXPECT_EQ (velocity.bars[0]->getHeight(), (int) (110 * note->velocity));
        EXPECT_TRUE (velocity.bars[0]->selected);
    }

    // A tall lane reaches below the smallest velocity: clamped before the sequence hears it.
    velocity.setSize (800, 400);
    click (velocity, 205, 399);
    EXPECT_FLOAT_EQ (stored (note->noteId).velocity, 0.05f);
}

TEST_F (LaneFixture, PanOnASlideNoteMovesOnlyTheBar)
{
    auto* note = restore (0, 1.0f, 1.0f, true);
    click (panning, 105, 0);
    EXPECT_FLOAT_EQ (panning.bars[0]->value, 1.0f);
    // Both the stored note and the grid's note keep the 0.5 they began with, although the bar went
    // to 1.0.
    EXPECT_FLOAT_EQ (stored (note->noteId).pan, 0.5f);
    EXPECT_FLOAT_EQ (note->pan, 0.5f);
}

TEST_F (LaneFixture, ANewPanBarStartsCentredAndARebuildShowsTheNotesPan)
{
    auto* note = restore (0, 2.0f, 1.0f, false, 0.9f);
    ASSERT_EQ (panning.bars.size(), 1);
    // The note was added with pan 0.9, yet its fresh bar shows the centre; the value is picked up
    // by the rebuild through updateNotes() below.
    EXPECT_FLOAT_EQ (panning.bars[0]->value, 0.5f);
    // Beat 2 at 100 px per beat gives x 200; a pan bar is 12 px wide and as tall as the lane.
    EXPECT_EQ (panning.bars[0]->getBounds(), juce::Rectangle<int> (200, 0, 12, 120));

    panning.updateNotes (-1);
    ASSERT_EQ (panning.bars.size(), 1);
    EXPECT_EQ (panning.bars[0]->noteId, note->noteId);
    EXPECT_FLOAT_EQ (panning.bars[0]->value, 0.9f);
}

TEST_F (LaneFixture, LanesFollowTheGridsEdits)
{
    grid.mouseDown (press (grid, 300, 188)); // beat 3
    grid.mouseUp (press (grid, 300, 188));
    grid.mouseDown (press (grid, 100, 188)); // beat 1
    grid.mouseUp (press (grid, 100, 188));
    ASSERT_EQ (velocity.bars.size(), 2);
    // The note at beat 1 was added second but has the first bar, because bars are ordered by start
    // while grid.items keeps the order of adding.
    EXPECT_EQ (velocity.bars[0]->getX(), 100); // sorted by start
    EXPECT_EQ (panning.bars[1]->getX(), 300);
    EXPECT_TRUE (velocity.bars[0]->selected);

    // Move the beat-1 note to beat 5: the bar follows and the order is kept by start.
    auto* moved = dynamic_cast<PianoGridNote*> (grid.items[1]);
    moved->mouseDown (press (*moved, 10, 5));
    // Note events use the note's own coordinates: from 10 to 410 is 400 px, or four beats, so beat
    // 1 becomes beat 5 at x 500.
    moved->mouseDrag (mouse (*moved, { 410, 5 }, left, { 10, 5 }, true));
    moved->mouseUp (mouse (*moved, { 410, 5 }, left, { 10, 5 }, true));
    EXPECT_EQ (velocity.bars[1]->getX(), 500);
    EXPECT_EQ (velocity.bars[1]->noteId, moved->noteId);

    moved->mouseDown (press (*moved, 10, 5, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (velocity.bars.size(), 1);
    EXPECT_EQ (panning.bars.size(), 1);

    grid.clear (true);
    // clear (true) must empty the lanes and the sequence together with the grid.
    EXPECT_TRUE (velocity.bars.isEmpty());
    EXPECT_EQ (sequence.getNumNotes(), 0);
}

TEST_F (LaneFixture, ChordBarsOverlapAndOnlyTheLastCanBeHit)
{
    restore (0, 2.0f, 1.0f);
    restore (1, 2.0f, 1.0f);
    auto* last = restore (2, 2.0f, 1.0f);
    restore (0, 6.0f, 1.0f);
    ASSERT_EQ (velocity.bars.size(), 4);
    EXPECT_EQ (velocity.findBarAt (200), -1); // the first region starts after its own x
    // Regions meet halfway between neighbouring starts: (200 + 600) / 2 = 400 still belongs to the
    // chord, and the last bar reaches (600 + 800) / 2 = 700. Notes sharing a start leave the
    // earlier bars no width, so the last one added takes the hit.
    EXPECT_EQ (velocity.findBarAt (201), 2);
    EXPECT_EQ (velocity.findBarAt (400), 2);
    EXPECT_EQ (velocity.findBarAt (401), 3);
    EXPECT_EQ (velocity.findBarAt (700), 3);  // the last region ends halfway to the right edge
    EXPECT_EQ (velocity.findBarAt (701), -1);
    EXPECT_EQ (velocity.bars[2]->noteId, last->noteId);
}

TEST_F (LaneFixture, RowFilterFollowsTheRowOfTheLastNote)
{
    velocity.rowFilterMode = true;
    auto* a = restore (3, 0.0f, 1.0f);
    restore (3, 2.0f, 1.0f);
    EXPECT_EQ (velocity.rowFilter, 3);
    EXPECT_EQ (velocity.bars.size(), 2);

    auto* other = restore (5, 1.0f, 1.0f);
    // Adding a note on another row switches the filter to that row, which hides the two bars of
    // row 3.
    EXPECT_EQ (velocity.rowFilter, 5);
    ASSERT_EQ (velocity.bars.size(), 1);
    EXPECT_EQ (velocity.bars[0]->noteId, other->noteId);

    a->mouseDown (press (*a, 10, 5));
    a->mouseUp (press (*a, 10, 5));
    // Pressing an existing note also moves the filter, and the lane is rebuilt with both bars of
    // row 3. The pressed note starts at beat 0 and so has the first bar.
    EXPECT_EQ (velocity.rowFilter, 3);
    EXPECT_EQ (velocity.bars.size(), 2);
    EXPECT_TRUE (velocity.bars[0]->selected);
}

TEST_F (LaneFixture, LanePixels)
{
    restore (0, 2.0f, 1.0f);
    // Set directly, with no click, so that the velocity stays at 0.5 while the selected colour is
    // drawn.
    velocity.bars[0]->selected = true;
    const auto image = paint (velocity);
    writePng (image, "lane_velocity");
    EXPECT_TRUE (colourNear (image.getPixelAt (100, 50), juce::Colour (0xff171717)));
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 50), juce::Colour (0xff808080)));
    EXPECT_TRUE (colourNear (image.getPixelAt (203, 100), juce::Colour (0xffaf64ca), 2)); // selected stem

    const auto pan = paint (panning);
    writePng (pan, "lane_pan");
    EXPECT_TRUE (colourNear (pan.getPixelAt (100, 60), juce::Colour (0xff808080)));        // centre line
    // x 206 is the middle of the 12 px bar that starts at 200, and pan 0.5 puts the ball around
    // the middle of the 120 px lane.
    EXPECT_TRUE (colourNear (pan.getPixelAt (206, 66), juce::Colour (0xff73e6cd), 2));    // ball at the middle
}
