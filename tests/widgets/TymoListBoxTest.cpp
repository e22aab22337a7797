/*
 * Drives a list box through keys, mouse events and scrolling, and compares what its model and
 * hooks were told with the expected rows. The list under test is its own model and writes down
 * every callback, so tests can check both what was reported and what was not. Rows are 22 px high
 * and drawn by a small pool of components that scrolling hands on to other rows; several tests
 * make sure no state is carried over. The beat mark, at most one row or -1 for none, is followed
 * together with the selection.
 */
#include "WidgetTestSupport.h"
#include "widgets/TymoListBox.h"

using namespace widgettest;
using veltrin::TymoListBox;

namespace
{
// A list that is its own model, recording what it is told.
struct RecordingList : TymoListBox, juce::ListBoxModel
{
    // The base gets no model at first because the model part of this object is not constructed
    // yet. setModel() runs in the body, when numRows is set and getNumRows() can answer.
    explicit RecordingList (int rows, bool drag = false)
        : TymoListBox ("List", nullptr, true, drag), numRows (rows)
    {
        setModel (this);
        setVisible (true);
        setBounds (0, 0, 200, 220);
    }

    int getNumRows() override { return numRows; }
    void paintListBoxItem (int row, juce::Graphics& g, int, int, bool selectedRow) override
    {
        // An unselected row carries its number in the blue channel, limited to 255, so a pixel can
        // tell which row was painted.
        g.fillAll (selectedRow ? juce::Colours::red : juce::Colour ((juce::uint8) 0, (juce::uint8) 0, (juce::uint8) juce::jlimit (0, 255, row)));
    }
    void listBoxItemClicked (int row, const juce::MouseEvent&) override { clicked.add (row); }
    void selectedRowsChanged (int row) override                         { changes.add (row); }
    void returnKeyPressed (int row) override                            { returned.add (row); }
    void deleteKeyPressed (int row) override                            { deleted.add (row); }

    void rowRightClicked (int row) override                  { rightClicked.add (row); }
    void beatRowChosen (int row) override                    { beatsChosen.add (row); }
    void rowDragStarted (int row, juce::Component*) override { dragged.add (row); }

    // Flattens the selected ranges into single rows in ascending order, whatever the order of the
    // clicks; expected arrays must be sorted the same way.
    juce::Array<int> selection() const
    {
        juce::Array<int> rows;
        for (int i = 0; i < getSelectedRows().size(); ++i)
            rows.add (getSelectedRows()[i]);
        return rows;
    }

    void clearRecords() { clicked.clear(); changes.clear(); returned.clear(); deleted.clear(); rightClicked.clear(); beatsChosen.clear(); dragged.clear(); }

    int numRows;
    juce::Array<int> clicked, changes, returned, deleted, rightClicked, beatsChosen, dragged;
};

// Both ends are included, so range (5, 15) has 11 rows.
juce::Array<int> range (int first, int last)
{
    juce::Array<int> rows;
    for (int i = first; i <= last; ++i)
        rows.add (i);
    return rows;
}

const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

void press (TymoListBox::RowComponent& row, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    row.mouseDown (mouse (row, { 10.0f, 5.0f }, mods));
}

// Lets go at the press position, or 50 px to the right of it after a drag. The event carries no
// button, so it does not suit right-button releases.
void release (TymoListBox::RowComponent& row, bool dragged = false)
{
    row.mouseUp (mouse (row, { dragged ? 60.0f : 10.0f, 5.0f }, juce::ModifierKeys(), 1, { 10.0f, 5.0f }, dragged));
}
} // namespace

TEST (TymoListBox, KeepsAPoolOfRowsForTheVisibleHeight)
{
    RecordingList list (100);
    // 220 px show 10 rows of 22 px; the pool has two more, so partly visible rows at both edges
    // are covered.
    EXPECT_EQ (list.getNumRowComponents(), 12);

    // Scrolls to 887 px, so row 40 is on top with 7 px hidden. The row's own y counts from the
    // start of the content, 880, while getRowPosition() counts from the list's edge: row 41 starts
    // at 22 - 7 = 15.
    list.getViewport()->setViewPosition (0, 40 * 22 + 7);
    EXPECT_EQ (list.getNumRowComponents(), 12);
    ASSERT_NE (list.getRowComponent (40), nullptr);
    EXPECT_EQ (list.getRowComponent (40)->getRow(), 40);
    EXPECT_EQ (list.getRowComponent (40)->getY(), 40 * 22);
    // Row 39 has scrolled off and has no component now, so callers must expect null for rows out
    // of view.
    EXPECT_EQ (list.getRowComponent (39), nullptr);
    EXPECT_EQ (list.getRowContainingPosition (5, 0), 40);
    EXPECT_EQ (list.getRowPosition (41), juce::Rectangle<int> (0, 22 - 7, 182, 22));
}

TEST (TymoListBox, KeysMoveTheSelection)
{
    using K = juce::KeyPress;
    const auto shift = juce::ModifierKeys::shiftModifier;

    struct Case
    {
        const char* what;
        bool multiple;
        juce::Array<int> before;   // selected by clicks in this order; the last is the last selected
        K key;
        juce::Array<int> after;
        int last;
    };

    // A page is the 10 visible rows: 5 goes to 15, while 95 would reach 105 and stops at 99. With
    // nothing selected, Down goes to row 1, not 0. Shift extends the selection and makes the
    // moved-to row the last selected, so Shift+Up from 5 selects 4 and 5 and ends on 4; without
    // multiple selection it acts as a plain move.
    const Case cases[] = {
        { "Up, nothing selected",     false, {},      K (K::upKey),   { 0 },  0 },
        { "Down, nothing selected",   false, {},      K (K::downKey), { 1 },  1 },
        { "Up",                       false, { 5 },   K (K::upKey),   { 4 },  4 },
        { "Up at the top",            false, { 0 },   K (K::upKey),   { 0 },  0 },
        { "Down at the end",          false, { 99 },  K (K::downKey), { 99 }, 99 },
        { "Page Down",                false, { 5 },   K (K::pageDownKey), { 15 }, 15 },
        { "Page Down near the end",   false, { 95 },  K (K::pageDownKey), { 99 }, 99 },
        { "Page Up",                  false, { 15 },  K (K::pageUpKey),   { 5 },  5 },
        { "Page Up near the top",     false, { 3 },   K (K::pageUpKey),   { 0 },  0 },
        { "Home",                     false, { 50 },  K (K::homeKey), { 0 },  0 },
        { "End",                      false, { 50 },  K (K::endKey),  { 99 }, 99 },
        { "Shift+Down",               true,  { 5 },   K (K::downKey, shift, 0), { 5, 6 }, 6 },
        { "Shift+Up",                 true,  { 5 },   K (K::upKey, shift, 0),   { 4, 5 }, 4 },
        { "Shift+Page Down",          true,  { 5 },   K (K::pageDownKey, shift, 0), range (5, 15), 15 },
        { "Shift+Home",               true,  { 5 },   K (K::homeKey, shift, 0), range (0, 5), 0 },
        { "Shift+End",                true,  { 97 },  K (K::endKey, shift, 0),  range (97, 99), 99 },
        { "Shift without multiple",   false, { 5 },   K (K::downKey, shift, 0), { 6 }, 6 },
        { "Ctrl+A",                   true,  { 5 },   K ('a', juce::ModifierKeys::commandModifier, 0), range (0, 99), 99 },
        { "Ctrl+A without multiple",  false, { 5 },   K ('a', juce::ModifierKeys::commandModifier, 0), { 5 }, 5 },
        { "Left selects the last row alone", true, { 5, 9 }, K (K::leftKey), { 9 }, 9 },
    };

    for (const auto& c : cases)
    {
        // A new list for each case keeps selection and scroll position from leaking into the next
        // one.
        RecordingList list (100);
        list.setMultipleSelectionEnabled (c.multiple);

        // Command-clicks add to the selection when several rows are allowed, which builds { 5, 9 }
        // with 9 as the last selected.
        for (int row : c.before)
            list.selectRowsBasedOnModifierKeys (row, juce::ModifierKeys (juce::ModifierKeys::commandModifier), false);

        // The key counts as handled even where nothing moves, as with Up on row 0 or Ctrl+A in a
        // single-selection list.
        EXPECT_TRUE (list.keyPressed (c.key)) << c.what;
        EXPECT_EQ (list.selection(), c.after) << c.what;
        EXPECT_EQ (list.getLastRowSelected(), c.last) << c.what;
        // The moved-to row is scrolled into view.
        EXPECT_TRUE (list.getViewport()->getViewArea().contains (list.getRowComponent (c.last) != nullptr
                                                                     ? list.getRowComponent (c.last)->getBounds()
                                                                     : juce::Rectangle<int> (-1, -1, 1, 1))) << c.what;
    }
}

TEST (TymoListBox, ReturnDeleteRightAndLeftReachTheModelAndTheBeatMark)
{
    RecordingList list (20);
    juce::Array<int> beats { 2, 5, 7 };
    list.setBeatRows (&beats);

    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));   // nothing selected: no beat
    EXPECT_TRUE (list.beatsChosen.isEmpty());
    // Unlike the right key, Return is reported as unhandled when nothing is selected, so it can
    // pass on to a parent component.
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)) == false);

    list.selectRow (5);
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (list.returned, juce::Array<int> { 5 });
    // Delete and Backspace both end in the delete callback, hence two entries for row 5.
    EXPECT_EQ (list.deleted, (juce::Array<int> { 5, 5 }));

    // Row 5 is among the beat rows, so the right key marks it and tells the hook. The left key
    // then takes the mark away but leaves the row selected.
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (list.getBeatRow(), 5);
    EXPECT_EQ (list.beatsChosen, juce::Array<int> { 5 });
    EXPECT_TRUE (list.getRowComponent (5)->getBeatButton().getToggleState());
    EXPECT_FALSE (list.getRowComponent (2)->getBeatButton().getToggleState());

    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (list.getBeatRow(), -1);
    EXPECT_FALSE (list.getRowComponent (5)->getBeatButton().getToggleState());
    EXPECT_EQ (list.selection(), juce::Array<int> { 5 });

    EXPECT_FALSE (list.keyPressed (juce::KeyPress ('x')));
}

TEST (TymoListBox, AnEmptyListIgnoresSelectionRequests)
{
    RecordingList list (0);
    list.setMultipleSelectionEnabled (true);

    // This is the range from 0 to row count minus 1 for an empty list, so its end lies before its
    // start. It must select nothing, just like Ctrl+A after it.
    list.selectRangeOfRows (0, -1);
    list.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0));

    for (int key : { juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::endKey, juce::KeyPress::homeKey,
                     juce::KeyPress::pageDownKey, juce::KeyPress::rightKey, juce::KeyPress::leftKey })
        list.keyPressed (juce::KeyPress (key));

    EXPECT_EQ (list.getNumSelectedRows(), 0);
    // No key may leave a row number behind: with no rows, even row 0 would be out of range. The
    // model must not hear of a change either.
    EXPECT_EQ (list.getLastRowSelected(), -1);
    EXPECT_TRUE (list.changes.isEmpty());
    EXPECT_TRUE (list.beatsChosen.isEmpty());
}

TEST (TymoListBox, ASelectedRowIsSelectedOnMouseUpSoDraggingKeepsTheSelection)
{
    RecordingList list (30, true);
    list.setMultipleSelectionEnabled (true);
    juce::Array<int> beats { 1 };
    list.setBeatRows (&beats);
    list.selectRowsBasedOnModifierKeys (2, juce::ModifierKeys (juce::ModifierKeys::commandModifier), false);
    list.selectRowsBasedOnModifierKeys (4, juce::ModifierKeys (juce::ModifierKeys::commandModifier), false);
    // The mark is set after the selecting, so that cannot disturb it, and the records are cleared
    // last so that they hold just what the mouse does.
    list.setBeatRow (1);
    list.clearRecords();

    // The reference stays tied to row 4 because nothing scrolls in this test.
    auto& row4 = *list.getRowComponent (4);

    // Pressed and dragged: the drag hook runs once, the selection stays.
    press (row4);
    EXPECT_EQ (list.selection(), (juce::Array<int> { 2, 4 }));
    // Two drag events in one gesture, yet one entry is expected: the hook must not start a second
    // drag.
    row4.mouseDrag (mouse (row4, { 40.0f, 5.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1, { 10.0f, 5.0f }, true));
    row4.mouseDrag (mouse (row4, { 60.0f, 5.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1, { 10.0f, 5.0f }, true));
    release (row4, true);
    EXPECT_EQ (list.dragged, juce::Array<int> { 4 });
    EXPECT_EQ (list.selection(), (juce::Array<int> { 2, 4 }));
    // The release that ends a drag is not a click, so the selection and the beat mark stay as they
    // were.
    EXPECT_TRUE (list.clicked.isEmpty());
    EXPECT_EQ (list.getBeatRow(), 1);

    // Pressed and released in place: now the row is selected alone and clicked.
    press (row4);
    // Pressing a selected row changes nothing yet, because the press might begin a drag of all
    // selected rows. The release decides.
    EXPECT_EQ (list.selection(), (juce::Array<int> { 2, 4 }));
    release (row4);
    EXPECT_EQ (list.selection(), juce::Array<int> { 4 });
    EXPECT_EQ (list.clicked, juce::Array<int> { 4 });
    EXPECT_EQ (list.getBeatRow(), -1);

    // An unselected row is selected on the press.
    list.setBeatRow (1);
    // Here the press itself selects, clicks and clears the beat mark, so the release must not
    // report a second click: the record stays at { 4, 7 }.
    auto& row7 = *list.getRowComponent (7);
    press (row7);
    EXPECT_EQ (list.selection(), juce::Array<int> { 7 });
    EXPECT_EQ (list.clicked, (juce::Array<int> { 4, 7 }));
    EXPECT_EQ (list.getBeatRow(), -1);
    EXPECT_FALSE (list.getRowComponent (1)->getBeatButton().getToggleState());
    release (row7);
    EXPECT_EQ (list.clicked, (juce::Array<int> { 4, 7 }));
}

TEST (TymoListBox, ARightClickOnlyCallsTheHook)
{
    RecordingList list (30);
    juce::Array<int> beats { 3 };
    list.setBeatRows (&beats);
    list.selectRow (3);
    list.setBeatRow (3);
    list.clearRecords();

    // Row 3 is selected and row 8 is not; a right click must leave the selection and the beat mark
    // alone for both.
    for (int row : { 3, 8 })
    {
        auto& r = *list.getRowComponent (row);
        press (r, rightButton);
        // Sent directly because release() carries no button, and the row has to see the right one
        // here.
        r.mouseUp (mouse (r, { 10.0f, 5.0f }, rightButton));
    }

    EXPECT_EQ (list.rightClicked, (juce::Array<int> { 3, 8 }));
    EXPECT_EQ (list.selection(), juce::Array<int> { 3 });
    EXPECT_TRUE (list.clicked.isEmpty());
    EXPECT_TRUE (list.changes.isEmpty());
    EXPECT_EQ (list.getBeatRow(), 3);
}

TEST (TymoListBox, BeatMarksFollowTheRowsWhileScrollingReusesThem)
{
    RecordingList list (100);
    juce::Array<int> beats { 0, 3, 15, 26 };
    list.setBeatRows (&beats);

    // Walks the 10 rows from the topmost visible one. The button must show on beat rows alone, and
    // its state is compared where it is visible. A failed assertion ends this lambda but not the
    // test.
    auto checkShownRows = [&] (const char* when)
    {
        for (int row = list.getRowContainingPosition (1, 0); row < list.getRowContainingPosition (1, 0) + 10; ++row)
        {
            auto* r = list.getRowComponent (row);
            ASSERT_NE (r, nullptr) << when << " row " << row;
            EXPECT_EQ (r->getBeatButton().isVisible(), beats.contains (row)) << when << " row " << row;
            if (r->getBeatButton().isVisible())
                EXPECT_EQ (r->getBeatButton().getToggleState(), row == list.getBeatRow()) << when << " row " << row;
        }
    };

    list.selectRow (3);
    list.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    checkShownRows ("beat 3 at the top");

    // Row 15 takes the component that showed row 3 (15 = 3 + 12 rows of the pool).
    list.getViewport()->setViewPosition (0, 10 * 22);
    // The reused component showed the lit button of row 3 before, so a state left over from that
    // row would appear here.
    EXPECT_EQ (list.getRowComponent (15)->getBeatButton().getToggleState(), false);
    checkShownRows ("scrolled to row 10");

    // The "Beat" button of row 15 is clicked: the row is selected and its beat chosen.
    list.clearRecords();
    // triggerClick() posts the click as a message, so nothing happens until the message loop runs
    // on the next line.
    list.getRowComponent (15)->getBeatButton().triggerClick();
    testsupport::runMessageLoop (20);
    EXPECT_EQ (list.beatsChosen, juce::Array<int> { 15 });
    EXPECT_EQ (list.getBeatRow(), 15);
    EXPECT_EQ (list.selection(), juce::Array<int> { 15 });
    checkShownRows ("beat 15");

    list.getViewport()->setViewPosition (0, 20 * 22);
    checkShownRows ("scrolled to row 20");
    list.getViewport()->setViewPosition (0, 0);
    checkShownRows ("back at the top");
    // The mark has moved to row 15, so row 3 must come back unlit when its component is bound to
    // it again.
    EXPECT_FALSE (list.getRowComponent (3)->getBeatButton().getToggleState());
}

TEST (TymoListBox, AModelThatShrankDropsTheSelectionPastItsEnd)
{
    RecordingList list (100);
    list.setMultipleSelectionEnabled (true);
    // Builds a selection on both sides of the later end: rows 10 to 14 survive a model of 15 rows,
    // 15 and up do not, and the last selected row, 60, is among those lost.
    list.selectRow (50);
    list.selectRangeOfRows (10, 20);
    list.selectRowsBasedOnModifierKeys (60, juce::ModifierKeys (juce::ModifierKeys::commandModifier), false);
    EXPECT_EQ (list.getLastRowSelected(), 60);
    list.clearRecords();

    list.numRows = 15;
    list.updateContent();
    EXPECT_EQ (list.selection(), range (10, 14));
    // With 60 gone, the last selected row falls back to 10, the first one left. The model hears of
    // that row once.
    EXPECT_EQ (list.getLastRowSelected(), 10);
    EXPECT_EQ (list.changes, juce::Array<int> { 10 });

    // A model that grew keeps the selection and reports nothing.
    list.clearRecords();
    list.numRows = 16;
    list.updateContent();
    EXPECT_TRUE (list.changes.isEmpty());
}

TEST (TymoListBox, SnapshotOfRowsCoversTheSelectedRowsOnScreen)
{
    RecordingList list (30);
    int x = -1, y = -1;
    juce::SparseSet<int> rows;
    // The end of a range is not included: { 2, 4 } means rows 2 and 3, and { 25, 26 } means row 25
    // alone.
    rows.addRange ({ 2, 4 });
    rows.addRange ({ 25, 26 });   // off screen: left out

    const auto image = list.createSnapshotOfRows (rows, x, y);
    EXPECT_EQ (x, 0);
    // The image starts at row 2, 2 * 22 = 44, and is two rows high, again 44. Row 25 would start
    // at 550, far below the 220 px view, and must not stretch it.
    EXPECT_EQ (y, 44);
    EXPECT_EQ (image.getWidth(), 182);
    EXPECT_EQ (image.getHeight(), 44);
    // Row 3 painted blue 3 at 60% opacity.
    EXPECT_NEAR (image.getPixelAt (5, 30).getAlpha(), 153, 2);

    const auto row = list.createRowImage (3, x, y);
    EXPECT_EQ (juce::Rectangle<int> (x, y, row.getWidth(), row.getHeight()), juce::Rectangle<int> (0, 66, 182, 22));
    // Row 40 is past the 30 rows, so the result is an invalid image, which callers have to check
    // for.
    EXPECT_FALSE (list.createRowImage (40, x, y).isValid());
}
