/*
 * Paints grids into images and compares single pixels with the expected colours, for the piano,
 * step and label layouts. Each block sets up a grid, adds notes directly, paints once and samples
 * the image in memory; the PNG from writePng() isn't read back. The sample points follow from the
 * sizes and row heights set just before, so a change of layout means working them out again.
 */
#include "GridTestSupport.h"
#include "engine/sequencer/SequenceData.h"
#include "sequencer_ui/PianoGrid.h"
#include "sequencer_ui/PianoGridNote.h"
#include "widgets/VeltrinLookAndFeels.h"

using namespace gridtest;

TEST (PianoGridPaint, PianoRowsLinesShadingNotesAndPlayhead)
{
    MorvaskLookAndFeel lookAndFeel;
    SequenceData sequence ("Pattern");
    PianoGrid grid;
    grid.setLookAndFeel (&lookAndFeel);
    grid.endRow = 138;
    grid.numBars = 2;
    grid.pixelsPerBar = 400;
    grid.divisionsPerBar = 16;
    // The pattern ends after 4 beats, at x 400, although the grid is 8 beats wide; the right half
    // is therefore shaded.
    grid.setNumBeats (4);
    grid.addSequenceListener (&sequence);
    grid.setSize (800, 200);

    auto* plain = grid.addNoteItem (0, 1.0f, 1.0f, 0.5f, false, 0.5f, SequenceData::createNoteId());
    auto* chosen = grid.addNoteItem (1, 2.0f, 1.0f, 0.5f, false, 0.5f, SequenceData::createNoteId());
    grid.addNoteItem (0, 5.0f, 1.0f, 0.5f, false, 0.5f, SequenceData::createNoteId());
    grid.selection.selectOnly (chosen);
    grid.setPlayheadPosition (0.75f);
    // The position is a fraction of the whole grid width, not of the shorter pattern: 0.75 * 800 =
    // 600.
    ASSERT_EQ (grid.playheadX, 600);

    const auto image = paint (grid);
    writePng (image, "grid_piano");

    EXPECT_TRUE (colourNear (image.getPixelAt (40, 190), juce::Colour (0xff37373e)));  // row 0 (C): light
    EXPECT_TRUE (colourNear (image.getPixelAt (40, 165), juce::Colour (0xff2b2c33)));  // row 1 (C#): dark
    EXPECT_TRUE (colourNear (image.getPixelAt (40, 177), juce::Colour (0xffadadad)));  // separator of row 0
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 190), juce::Colour (0xff73e6ce)));   // bar line
    EXPECT_TRUE (colourNear (image.getPixelAt (100, 60), juce::Colour (0xffb3b4ad)));  // beat line
    EXPECT_TRUE (colourNear (image.getPixelAt (25, 60), juce::Colour (0xff67695b)));   // division line
    EXPECT_TRUE (colourNear (image.getPixelAt (601, 100), juce::Colour (0xff73e6cd))); // playhead over the shading
    EXPECT_TRUE (colourNear (image.getPixelAt (150, 184), juce::Colour (0xffcab364), 2)); // note fill
    EXPECT_TRUE (colourNear (image.getPixelAt (280, 161), juce::Colour (0xffaf64ca), 2)); // selected note
    EXPECT_TRUE (colourNear (image.getPixelAt (560, 184), juce::Colour (0xff907f47), 2)); // note past the pattern end
    // x 710 lies past the pattern end and clear of both the note at 500..600 and the playhead.
    const auto shaded = image.getPixelAt (710, 190);                                     // shading halves the row
    EXPECT_LT (shaded.getBrightness(), juce::Colour (0xff37373e).getBrightness() * 0.7f);
    EXPECT_TRUE (colourNear (image.getPixelAt (450, 3), juce::Colour (0xff1a1a1a)));  // header
    // Row 0 begins at y 176 and the note sits 2 px lower, at 178; one beat is 100 px wide.
    EXPECT_EQ (plain->getBounds(), juce::Rectangle<int> (100, 178, 100, 24));

    grid.clear (false);
    grid.setLookAndFeel (nullptr);
}

TEST (PianoGridPaint, StepAndLabelConfigurations)
{
    MorvaskLookAndFeel lookAndFeel;

    {
        PianoGrid grid;
        grid.setLookAndFeel (&lookAndFeel);
        grid.stepMode = true;
        grid.endRow = 10;
        grid.numBars = 1;
        grid.pixelsPerBar = 800;
        // Four cells per beat make 16 per bar, so at 800 px per bar a cell is 50 px wide and a
        // beat 200 px.
        grid.setSnap (4.0f);
        grid.baseRowHeight = 30;
        grid.setSize (800, 20 + 30 * 10);
        auto* hit = grid.addNoteItem (0, 0.0f, 0.25f, 1.0f, false, 0.5f, SequenceData::createNoteId());
        // 0.01 * 800 puts the playhead at x 8, inside the hit's cell of 0..50, and that lights the
        // hit.
        grid.setPlayheadPosition (0.01f);
        EXPECT_TRUE (hit->lit);

        const auto image = paint (grid);
        writePng (image, "grid_step");
        // Row 0 is the bottom 30 px, y 290..320, and x 270 is in the second cell of the second
        // beat, which starts at 200.
        EXPECT_TRUE (colourNear (image.getPixelAt (270, 305), juce::Colour (0xff37373e)));  // second beat: light
        EXPECT_TRUE (colourNear (image.getPixelAt (270, 295 - 29), juce::Colour (0xff37373e))); // next row continues the alternation
        // x 250 is exactly where two 50 px cells meet.
        EXPECT_TRUE (colourNear (image.getPixelAt (250, 305), juce::Colour (0xff000000)));  // gap between cells
        EXPECT_TRUE (colourNear (image.getPixelAt (25, 305), juce::Colour (0xffd3d3d3), 2)); // lit hit
        grid.clear (false);
        grid.setLookAndFeel (nullptr);
    }

    {
        PianoGrid grid;
        grid.setLookAndFeel (&lookAndFeel);
        grid.setPatternRows();
        grid.header->barMode = true;
        grid.endRow = 12;
        grid.numBars = 4;
        grid.pixelsPerBar = 200;
        // Four bars of four beats: the pattern fills the grid, so no part of it is shaded and the
        // row colours can be compared directly.
        grid.setNumBeats (16);
        grid.baseRowHeight = 40;
        // The bottom row is 40 px and the eleven above it 39 px each, which leaves 32 px at the
        // top.
        grid.setSize (800, 32 + 40 + 39 * 11);
        // At 50 px per beat this block covers x 200..400, so x 300 below samples its middle.
        grid.addNoteItem (4, 4.0f, 4.0f, 1.0f, false, 0.5f, SequenceData::createNoteId());

        const auto image = paint (grid);
        writePng (image, "grid_label");
        const int h = grid.getHeight();
        EXPECT_TRUE (colourNear (image.getPixelAt (300, h - 5), juce::Colour (0xff2b2c33)));       // row 0: dark
        EXPECT_TRUE (colourNear (image.getPixelAt (300, grid.getRowTop (5) + 20), juce::Colour (0xff37373e))); // row 5: light
        EXPECT_TRUE (colourNear (image.getPixelAt (300, grid.getRowTop (4) + 30), juce::Colour (0xff63bb92), 2)); // drum block
        // Labels are indexed by row from the bottom, so 11 is the topmost of the 12 rows.
        EXPECT_EQ (grid.rowLabels[11], "Bass 4");
        grid.clear (false);
        grid.setLookAndFeel (nullptr);
    }
}
