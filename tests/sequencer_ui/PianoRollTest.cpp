/*
 * Drives a piano roll through its buttons, boxes, mouse and wheel handlers, then checks what the
 * grid, the pattern sequences and the listeners hold. A RollFixture ties one roll to four players
 * of a real processor; tests write notes into a pattern's sequence, act on the roll and read the
 * result back. Notes are compared as sorted "pitch@start" text, taken from the grid by shown() or
 * from a sequence by notesOf(), so both sides can be held against the same literals. Button clicks
 * and some updates travel as messages, so the message loop has to run between an action and its
 * check.
 */
#include "GridTestSupport.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "sequencer_ui/PianoGridNote.h"
#include "sequencer_ui/PianoRollComponent.h"
#include "widgets/VeltrinLookAndFeels.h"

using namespace gridtest;

namespace
{
// Keeps the calls in order, each with the roll that sent it, so a test can check the number of
// notices as well as their content.
struct PatternLog : PatternChangeListener
{
    void patternChanged (int pattern, PianoRollComponent* roll) override { calls.add ({ pattern, roll }); }
    struct Call { int pattern; PianoRollComponent* roll; };
    juce::Array<Call> calls;
};

// Both interfaces declare the same two callbacks, so one pair of overrides serves a drum and a
// bass listener alike. The count goes up at each end of a bounce whatever the success flag says:
// it shows which listener was told, not how the bounce went.
struct BounceLog : BounceListenerDrums, BounceListenerBass
{
    void bounceStarted (const juce::String&) override {}
    void bounceFinished (bool, const juce::String&) override { ++finished; }
    int finished = 0;
};

// A processor (for the preset name, the play positions and the bounces) and a roll of
// the given kind bound to the processor's four players of that kind.
struct RollFixture
{
    explicit RollFixture (bool drum = false, bool bass = false, bool panLane = false)
        : roll (drum, bass, panLane)
    {
        processor.getPluginState().setContentFolder (testsupport::makeTempFolder ("content"));
        // The roll puts this name in front of its drag files, as in "Deep Slice 1.mid".
        processor.getPluginState().setPresetName ("Deep");
        roll.setLookAndFeel (&lookAndFeel);
        roll.processor = &processor;
        roll.patternChangeListener = &log;

        for (int i = 0; i < 4; ++i)
        {
            // Players 0 to 3 belong to the slice roll, 4 to 7 to the drum roll and 8 to 11 to the
            // bass roll; pattern 2 of a bass roll is therefore player 10.
            auto* player = processor.getPlayer ((drum ? 4 : bass ? 8 : 0) + i);
            // The same player listens to the grid and serves as the pattern's sequence, so a note
            // drawn on the grid can be read back through pattern().
            roll.getGrid().addSequenceListener (player);
            roll.setPatternSequence (i, player);
        }

        // On a roll without keys this width leaves 1600 pixels for the grid, which the zoom
        // figures build on.
        roll.setSize (1630, 600);
    }

    // The body runs before any member is destroyed, so the roll has let go of the look and feel by
    // the time that object ends.
    ~RollFixture() { roll.setLookAndFeel (nullptr); }

    SequenceData& pattern (int i) { return *roll.getPatternSequence (i); }

    // Writes to the sequence directly and not through the grid. A test that reads shown()
    // afterwards has to call refreshPattern() or switch to that pattern first.
    void addNotes (int pattern, std::initializer_list<std::pair<int, float>> pitchAndStart)
    {
        // The parameter hides the method of the same name, hence the this-> in the loop body.
        for (auto [pitch, start] : pitchAndStart)
            this->pattern (pattern).noteAdded (pitch, start, 0.5f, 0.8f, SequenceData::createNoteId());
    }

    // The notes the grid shows, as "pitch@start".
    juce::StringArray shown()
    {
        juce::StringArray out;
        // The cast leaves out grid items of other kinds.
        for (auto* item : roll.getGrid().items)
            if (auto* note = dynamic_cast<PianoGridNote*> (item))
                out.add (juce::String (note->pitch) + "@" + juce::String (note->start));
        // Sorted as text, so the order of the grid's items does not matter. Expected lists must be
        // written in text order too, where "100@0" would come before "60@0".
        out.sort (false);
        return out;
    }

    // Uses the format and the sorting of shown(), but reads the stored notes, which can differ
    // from the grid until it is refreshed.
    static juce::StringArray notesOf (const SequenceData& s)
    {
        juce::StringArray out;
        for (auto& n : s.getNotes())
            out.add (juce::String (n.pitch) + "@" + juce::String (n.start));
        out.sort (false);
        return out;
    }

    // triggerClick() only posts a message to the button. Without the loop run after it, the checks
    // that follow a click would still see the old state.
    void click (juce::Button& b)
    {
        b.triggerClick();
        testsupport::runMessageLoop (10);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // roll goes before the log, the processor and the look and feel it points to.
    MorvaskLookAndFeel lookAndFeel;
    VeltrinCutwynAudioProcessor processor;
    PatternLog log;
    PianoRollComponent roll;
};

juce::MouseWheelDetails wheelUp()
{
    // The empty braces zero the other fields, so the event has no sideways part and is neither
    // reversed nor inertial.
    juce::MouseWheelDetails w {};
    w.deltaY = 0.1f;
    return w;
}
} // namespace

TEST (PianoRoll, PatternButtonsShowTheirPatternNameTheDragFileAndTellTheListener)
{
    RollFixture f;
    f.addNotes (0, { { 60, 0.0f } });
    f.addNotes (2, { { 62, 1.0f }, { 64, 2.5f }, { 65, 3.0f } });
    f.addNotes (3, { { 70, 4.0f } });
    // The notes went in behind the grid's back, and pattern 0 is already the current one, so no
    // switch would load them.
    f.roll.refreshPattern();

    EXPECT_EQ (f.shown(), juce::StringArray ("60@0"));
    EXPECT_EQ (f.roll.getDragButton().getFileName(), "Deep Slice 1.mid");

    struct Case { int button; juce::StringArray notes; const char* dragFile; };
    // Pattern 0 is on at the start, so beginning with 2 makes each step a real change. Pattern 1
    // is empty and shows that the previous notes leave the grid. Buttons count from 0 and file
    // names from 1: button 2 gives "Slice 3".
    const Case cases[] = { { 2, juce::StringArray ("62@1", "64@2.5", "65@3"), "Deep Slice 3.mid" },
                           { 1, juce::StringArray(), "Deep Slice 2.mid" },
                           { 3, juce::StringArray ("70@4"), "Deep Slice 4.mid" },
                           { 0, juce::StringArray ("60@0"), "Deep Slice 1.mid" } };

    for (const auto& c : cases)
    {
        // Cleared in each round, so that the one call expected below belongs to this click.
        f.log.calls.clear();
        f.click (f.roll.getPatternButton (c.button));

        EXPECT_EQ (f.roll.getCurrentPattern(), c.button);
        EXPECT_EQ (f.roll.getGrid().currentPattern, c.button);
        EXPECT_EQ (f.shown(), c.notes) << "pattern " << c.button + 1;
        EXPECT_EQ (f.roll.getDragButton().getFileName(), c.dragFile);
        EXPECT_EQ (f.roll.getDragButton().getSequence(), &f.pattern (c.button));
        // One notice, for the button that turned on (not for the one the radio group turned off).
        ASSERT_EQ (f.log.calls.size(), 1) << "pattern " << c.button + 1;
        EXPECT_EQ (f.log.calls[0].pattern, c.button);
        EXPECT_EQ (f.log.calls[0].roll, &f.roll);

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (f.roll.getPatternButton (i).getToggleState(), i == c.button);
    }
}

TEST (PianoRoll, OnlyAClickThatTurnsAPatternButtonOnSwitches)
{
    RollFixture f;
    // Only the second pattern gets a note, so the grid's content at the end proves which pattern
    // is shown. No refresh is needed, as the switch itself fills the grid.
    f.addNotes (1, { { 61, 0.0f } });
    auto& two = f.roll.getPatternButton (1);

    // JUCE reports hovering and pressing as button state changes: neither switches.
    for (auto state : { juce::Button::buttonOver, juce::Button::buttonDown, juce::Button::buttonOver, juce::Button::buttonNormal })
    {
        two.setState (state);
        testsupport::runMessageLoop (5);
        EXPECT_EQ (f.roll.getCurrentPattern(), 0);
        EXPECT_TRUE (f.log.calls.isEmpty());
    }

    f.click (two);
    EXPECT_EQ (f.roll.getCurrentPattern(), 1);
    EXPECT_EQ (f.log.calls.size(), 1);

    // A click on the pattern already shown changes nothing.
    f.click (two);
    EXPECT_EQ (f.log.calls.size(), 1);
    EXPECT_EQ (f.shown(), juce::StringArray ("61@0"));
}

TEST (PianoRoll, CopyThenPasteOnAnotherPatternCopiesTheNotesOnce)
{
    RollFixture f;
    f.addNotes (0, { { 60, 0.0f }, { 67, 1.5f } });
    // This note has to be gone after the paste: pasting replaces the pattern and does not merge
    // into it.
    f.addNotes (1, { { 50, 7.0f } });
    f.roll.refreshPattern();

    f.click (f.roll.getCopyButton());
    EXPECT_EQ (f.roll.getClipboard().size(), 2);

    f.click (f.roll.getPatternButton (1));
    // Switching the pattern sends a notice of its own, which must not be counted as the paste's.
    f.log.calls.clear();
    f.click (f.roll.getPasteButton());

    EXPECT_EQ (RollFixture::notesOf (f.pattern (1)), RollFixture::notesOf (f.pattern (0)));
    EXPECT_EQ (f.shown(), juce::StringArray ("60@0", "67@1.5"));
    EXPECT_TRUE (f.roll.getClipboard().isEmpty());
    ASSERT_EQ (f.log.calls.size(), 1);
    EXPECT_EQ (f.log.calls[0].pattern, 1);

    // The clipboard was used up: a second Paste leaves pattern 2 and the listener alone.
    f.pattern (1).noteAdded (40, 6.0f, 0.5f, 1.0f, SequenceData::createNoteId());
    f.click (f.roll.getPasteButton());
    // The note 40@6 is the witness: a second paste, of the old notes or of an empty clipboard,
    // would have wiped it out.
    EXPECT_EQ (RollFixture::notesOf (f.pattern (1)), juce::StringArray ("40@6", "60@0", "67@1.5"));
    EXPECT_EQ (f.log.calls.size(), 1);
    EXPECT_EQ (RollFixture::notesOf (f.pattern (0)), juce::StringArray ("60@0", "67@1.5"));
}

TEST (PianoRoll, ZoomWidensTheGridAndTheScrollBarMovesGridAndLanesTogether)
{
    RollFixture f;
    auto& grid = f.roll.getGrid();
    auto& bar = f.roll.getWindow().getScrollBar();
    // 1630 - 30 = 1600 pixels, the width of the grid when it is not zoomed.
    const int visible = 1630 - 30;   // no keys on this roll

    EXPECT_EQ (grid.getWidth(), visible);
    EXPECT_FALSE (bar.isVisible());

    struct Case { const char* item; int gridWidth; bool barShown; };

    // The percentage is the share of the grid that fits the window, so a smaller number means a
    // wider grid: 25% gives 1600 * 4 = 6400 pixels. At 100% there is nothing to scroll and the bar
    // hides. The list ends on 25% so that the scrolling part below has room to move.
    for (const auto& c : { Case { "25%", 4 * visible, true }, Case { "50%", 2 * visible, true },
                           Case { "100%", visible, false }, Case { "25%", 4 * visible, true } })
    {
        auto& box = f.roll.getZoomBox();
        // Looked up by text, so the order of the items in the box is free to change. The
        // synchronous notification runs the box's change handler inside the call, and the widths
        // can be read at once.
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == c.item)
                box.setSelectedItemIndex (i, juce::sendNotificationSync);

        EXPECT_EQ (grid.getWidth(), c.gridWidth) << c.item;
        EXPECT_EQ (bar.isVisible(), c.barShown) << c.item;
        EXPECT_EQ (grid.getX(), 0) << c.item;
        EXPECT_EQ (bar.getRangeLimit().getLength(), (double) c.gridWidth) << c.item;
        EXPECT_EQ (bar.getCurrentRange().getLength(), (double) visible) << c.item;
    }

    // Scrolling moves the grid and the velocity lane to the same x.
    for (const double start : { 1000.0, 4800.0, 0.0 })
    {
        // The largest start that fits is 6400 - 1600 = 4800. A JUCE scroll bar keeps its range
        // inside the limit, so a start beyond that would not come back as -start.
        bar.setCurrentRangeStart (start, juce::sendNotificationSync);
        EXPECT_EQ (grid.getX(), (int) -start);
        EXPECT_EQ (f.roll.getVelocityLane().getX(), (int) -start);
        EXPECT_EQ (f.roll.getGridX(), (int) -start);
    }

    // The lane begins right where the grid ends, with no gap or overlap.
    EXPECT_EQ (f.roll.getVelocityLane().getY(), grid.getHeight());
}

TEST (PianoRoll, RowsFillTheGridHeight)
{
    // The division drops its remainder: the first case gives 395 / 24 = 16, plus 1 makes 17, and
    // the drum case 407 / 10 = 40, plus 1 makes 41. The header takes 32 pixels, or 20 on the drum
    // roll, and the footer takes 12 only when the background is shown.
    struct Case { bool drum, background, keys; int height; int baseRowHeight; };

    // (H - header - lanes - 78 - footer + 5) / rows + 1, lanes = 100 - footer.
    for (const auto& c : { Case { false, true, false, 600, 17 },   // (600-32-88-78-12+5)/24+1
                           Case { false, true, true, 600, 17 },
                           Case { false, false, true, 700, 21 },   // (700-32-100-78+5)/24+1
                           Case { true, false, false, 600, 41 } }) // (600-20-100-78+5)/10+1
    {
        RollFixture f (c.drum);
        veltrin::KeyboardState keyboardState;

        if (c.keys)
            f.roll.addPianoKeys (keyboardState, false);
        if (c.background)
            f.roll.showBackground();

        // At height 600 this is the size the fixture already set, and JUCE does not call resized()
        // for an unchanged size. The footer checked in those cases therefore has to come from the
        // layout that showBackground() does itself.
        f.roll.setSize (1630, c.height);
        EXPECT_EQ (f.roll.getGrid().baseRowHeight, c.baseRowHeight) << c.height;

        const int footer = c.background ? 12 : 0;
        // Lanes and footer share 100 pixels, so the footer shortens the lanes and leaves the grid
        // alone: at height 600 the grid is 422 high with or without it.
        EXPECT_EQ (f.roll.getGrid().getHeight(), c.height - (100 - footer) - 78 - footer);
        EXPECT_EQ (f.roll.getVelocityLane().getHeight(), 100 - footer);

        if (c.keys)
        {
            auto* keys = f.roll.getKeys();
            ASSERT_NE (keys, nullptr);
            // The keys begin below the grid's header, at 78 + 32 = 110, and are shorter than the
            // grid by those 32 pixels: 390 against 422 at height 600.
            EXPECT_EQ (keys->getBounds(), juce::Rectangle<int> (0, 110, 80, c.height - 32 - (100 - footer) - 78 - footer));
            // The key size is the quotient without the added 1: 16 for a base row height of 17.
            EXPECT_FLOAT_EQ (keys->getKeyboard().getKeyWidth(), (float) (c.baseRowHeight - 1));
            EXPECT_EQ (f.roll.getWindow().getX(), 80);
        }
    }
}

TEST (PianoRoll, SnapBoxStartsAfterTheMessageLoopRan)
{
    struct Case { bool drum, bass; const char* text; int divisionsPerBar; float defaultLength; bool offersNone; };

    for (const auto& c : { Case { false, false, "1/2", 8, 1.0f, true }, Case { false, true, "1/2", 8, 1.0f, true },
                           Case { true, false, "1/4", 16, 0.25f, false } })
    {
        RollFixture f (c.drum, c.bass);
        auto& box = f.roll.getSnapBox();
        EXPECT_EQ (box.getText(), c.text);
        // Id 1 is the entry for no snapping. JUCE answers -1 for an id the box does not hold, as
        // on the drum roll.
        EXPECT_EQ (box.indexOfItemId (1) >= 0, c.offersNone);

        testsupport::runMessageLoop (20);
        // The snap text is a fraction of a beat and a bar has four beats: 4 / (1/2) = 8 divisions
        // and 4 / (1/4) = 16. The default length is set apart from it: two steps of 0.5 on the
        // slice and bass rolls, one step of 0.25 on the drum roll.
        EXPECT_EQ (f.roll.getGrid().divisionsPerBar, c.divisionsPerBar) << c.text;
        EXPECT_FLOAT_EQ (f.roll.getGrid().defaultLength, c.defaultLength);
    }
}

TEST (PianoRoll, WheelOverTheGridScrollsTheRowsExceptInDrumMode)
{
    struct Case { bool drum, bass; int rowsMoved; };

    for (const auto& c : { Case { false, false, 1 }, Case { false, true, 1 }, Case { true, false, 0 } })
    {
        RollFixture f (c.drum, c.bass);
        auto& grid = f.roll.getGrid();
        f.roll.setStartNote (48);
        const int before = grid.firstRow;
        // The drum roll ignores the start note and stays at row 0.
        EXPECT_EQ (before, c.drum ? 0 : 48);

        // One wheel turn over the grid reaches the roll as the grid's mouse listener; the
        // grid itself passes nothing up the parent chain.
        const auto onGrid = mouse (grid, { 100, 100 }, {}, { 100, 100 });
        f.roll.mouseWheelMove (onGrid, wheelUp());
        // JUCE hands a wheel event to the component and also to its mouse listeners, so both
        // handlers are called here. If the grid reacted or passed the event on as well, the rows
        // would move by two.
        grid.mouseWheelMove (onGrid, wheelUp());
        testsupport::runMessageLoop (20);
        EXPECT_EQ (grid.firstRow, before + c.rowsMoved) << "drum " << c.drum << " bass " << c.bass;

        // Over the roll itself (its top bar), nothing.
        f.roll.mouseWheelMove (mouse (f.roll, { 10, 10 }, {}, { 10, 10 }), wheelUp());
        testsupport::runMessageLoop (20);
        EXPECT_EQ (grid.firstRow, before + c.rowsMoved);
    }
}

TEST (PianoRoll, PitchSlideNoteAddsGlideNotesOnTheBassRoll)
{
    RollFixture slice (false, false), bass (false, true);
    EXPECT_FALSE (slice.roll.getSlideButton().isVisible());
    EXPECT_TRUE (bass.roll.getSlideButton().isVisible());

    testsupport::runMessageLoop (20);
    bass.click (bass.roll.getSlideButton());
    EXPECT_TRUE (bass.roll.getGrid().slideMode);

    // A click on an empty cell of row 50.
    auto& grid = bass.roll.getGrid();
    // Row 50 has to be in view before its y is asked for, as the place of a row depends on the
    // first row shown.
    bass.roll.setStartNote (48);
    // A few pixels below the top edge, so the click lands inside the row and not on its border.
    const int y = grid.getRowTop (50) + 4;
    grid.mouseDown (press (grid, 40, y));
    grid.mouseUp (press (grid, 40, y));

    const auto notes = bass.pattern (0).getNotes();
    ASSERT_EQ (notes.size(), 1);
    EXPECT_EQ (notes[0].pitch, 50);
    EXPECT_EQ (notes[0].slide, 1);

    // Off again: plain notes.
    bass.click (bass.roll.getSlideButton());
    EXPECT_FALSE (grid.slideMode);
}

TEST (PianoRoll, PlayheadFollowsTheShownPatternWhileItPlays)
{
    RollFixture f;
    // One position per pattern, as a fraction of the pattern's length. All four differ, so reading
    // the wrong one cannot pass.
    std::atomic<double> positions[4] { 0.25, 0.5, 0.75, 0.125 };
    // The roll goes on reading this array: the later store of 0.375 moves the playhead without a
    // second call.
    f.roll.setPatternPositions (positions);
    // A JUCE component starts out invisible, and updatePlayhead() does nothing on a hidden roll.
    f.roll.setVisible (true);
    auto& grid = f.roll.getGrid();
    const int width = grid.getWidth();

    f.roll.updatePlayhead (true);
    EXPECT_EQ (grid.playheadX, juce::roundToInt (width * 0.25));

    positions[0] = 0.375;
    f.roll.updatePlayhead (true);
    EXPECT_EQ (grid.playheadX, juce::roundToInt (width * 0.375));

    f.click (f.roll.getPatternButton (2));
    f.roll.updatePlayhead (true);
    EXPECT_EQ (grid.playheadX, juce::roundToInt (width * 0.75));

    // Stopped: hidden left of the grid, once.
    f.roll.updatePlayhead (false);
    EXPECT_LT (grid.playheadX, 0);
    // Placed by hand as a marker. If each stopped update hid the playhead again, the next call
    // would move it from 800 back below 0.
    grid.setPlayheadPosition (0.5f);
    f.roll.updatePlayhead (false);
    EXPECT_EQ (grid.playheadX, juce::roundToInt (width * 0.5));

    // A hidden roll is left alone.
    f.roll.setVisible (false);
    // Pattern 2 is current, so a visible roll would move the playhead to 1600 * 0.75 = 1200.
    f.roll.updatePlayhead (true);
    EXPECT_EQ (grid.playheadX, juce::roundToInt (width * 0.5));
}

TEST (PianoRoll, APatternChangedAsAWholeShowsAtOnce)
{
    RollFixture f;
    f.addNotes (0, { { 60, 0.0f } });
    f.roll.refreshPattern();

    // A MIDI file dropped on the pattern (the sequence tells its listeners).
    const auto file = testsupport::makeTempFolder ("mid").getChildFile ("two.mid");
    {
        SequenceData source ("source");
        source.noteAdded (72, 1.0f, 1.0f, 1.0f, SequenceData::createNoteId());
        source.noteAdded (74, 2.0f, 1.0f, 1.0f, SequenceData::createNoteId());
        ASSERT_TRUE (source.writeMidiFile (file));
    }

    // There is no refreshPattern() after the load or the transpose, on purpose: the sequence's own
    // notice has to update the grid. The old note 60@0 must disappear as well.
    ASSERT_TRUE (f.pattern (0).loadMidiFile (file));
    EXPECT_EQ (f.shown(), juce::StringArray ("72@1", "74@2"));

    f.pattern (0).transpose (-12);
    EXPECT_EQ (f.shown(), juce::StringArray ("60@1", "62@2"));
}

TEST (PianoRoll, BounceButtonStartsTheBounceOfItsPage)
{
    for (const bool drum : { true, false })
    {
        RollFixture f (drum, ! drum);
        BounceLog drums, bass;
        f.processor.prepareToPlay (44100.0, 512);
        f.processor.bounceListenerDrums = &drums;
        f.processor.bounceListenerBass = &bass;
        f.roll.setBounceTooltip();

        EXPECT_EQ (f.roll.getBounceButton().getButtonText(), "Bounce to Wav...");
        EXPECT_EQ (f.roll.getBounceButton().isVisible(), drum) << "the bass page shows its own";
        EXPECT_TRUE (f.roll.getBounceButton().getTooltip().contains (drum ? "drum patterns" : "Bass patterns"));

        // The drum roll starts the drum bounce, the bass roll the bass bounce.
        f.click (f.roll.getBounceButton());
        auto& expected = drum ? drums : bass;
        // The bounce ends later and its notice needs a running message loop, so the test waits for
        // the count with a generous limit.
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return expected.finished > 0; }, 30000)) << "drum " << drum;
        EXPECT_EQ ((drum ? bass : drums).finished, 0);

        // The two logs were declared after the fixture and are destroyed before it, so the
        // processor must not keep pointing at them.
        f.processor.bounceListenerDrums = nullptr;
        f.processor.bounceListenerBass = nullptr;
    }
}

TEST (PianoRoll, FillRowPutsANoteEveryNSteps)
{
    // Eight beats of four steps make 32 steps. With every = 4 that is 32 / 4 = 8 notes, and the
    // second one starts at 4 * 0.25 = 1.0.
    struct Case { int every; int notes; float secondStart; };

    for (const auto& c : { Case { 1, 32, 0.25f }, Case { 2, 16, 0.5f }, Case { 4, 8, 1.0f }, Case { 8, 4, 2.0f } })
    {
        RollFixture f (true);
        testsupport::runMessageLoop (10);
        f.roll.getGrid().setNumBeats (8);
        // The note 3@5 lies in the filled row. With every = 8 the fill starts at 0, 2, 4 and 6, so
        // a count of 4 proves that the old note was removed; in the other cases it proves that
        // step 20 is not doubled.
        f.addNotes (0, { { 3, 5.0f }, { 4, 0.0f } });
        f.roll.refreshPattern();

        f.roll.fillRow (3, c.every);

        int inRow = 0;
        juce::Array<float> starts;
        for (auto& n : f.pattern (0).getNotes())
            if (n.pitch == 3)
            {
                ++inRow;
                starts.add (n.start);
            }

        EXPECT_EQ (inRow, c.notes) << "every " << c.every;
        // The order of the notes in the sequence is not relied on.
        starts.sort();
        ASSERT_GE (starts.size(), 2);
        EXPECT_FLOAT_EQ (starts[1], c.secondStart);
        EXPECT_EQ (RollFixture::notesOf (f.pattern (0)).contains ("4@0"), true) << "other rows stay";
    }
}
