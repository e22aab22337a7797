/*
 * Shows a model's rows through a small pool of row components that are reused while scrolling.
 * updateContent reads the row count and sizes the scrolled content; the viewport then hands each
 * pooled component a row number and its selection state, and the component asks the model for the
 * drawing. Row presses and the box's keys end in the selection methods, which change the set of
 * selected rows, refresh the pool and then tell the model. The beat mark is kept apart from the
 * selection. After the model's data changes, updateContent has to be called.
 */
#include "TymoListBox.h"

namespace veltrin
{

namespace
{
    // Room kept beside the rows for a vertical scroll bar.
    constexpr int scrollBarAllowance = 18;
}

//==============================================================================
TymoListBox::RowComponent::RowComponent (TymoListBox& o)
    : showBeatButton (o.showBeatButtons), owner (o)
{
    // An opaque component promises to fill its whole area; here that duty falls to the model's
    // paintListBoxItem.
    setOpaque (true);

    if (hasHoverButton())
    {
        beatButton.setClickingTogglesState (false);
        beatButton.setButtonText (owner.hoverButtonRows.caption);
        // Makes mouseEnter and mouseExit run for the button as well, so the hover mark holds while
        // the pointer is on it. The row's press handlers therefore have to check which component
        // an event came from.
        beatButton.addMouseListener (this, false);
    }
    else
    {
        beatButton.getProperties().set ("ShowLine", true);
        beatButton.setButtonText ("Beat");
        beatButton.setTooltip ("Load a full demo beat for this preset..");
    }

    applyBeatButtonColours();
    beatButton.addListener (this);
    // Added hidden; update and the hover handlers decide when it shows.
    addChildComponent (beatButton);
}

TymoListBox::RowComponent::~RowComponent()
{
    // Runs for both kinds of row; removing a mouse listener that was not added has no effect.
    beatButton.removeMouseListener (this);
    beatButton.removeListener (this);
}

bool TymoListBox::RowComponent::hasHoverButton() const noexcept
{
    // The width doubles as the switch between the two kinds of row: above 0 the button follows the
    // pointer, otherwise it is the beat button.
    return owner.hoverButtonRows.buttonWidth > 0;
}

void TymoListBox::RowComponent::applyBeatButtonColours()
{
    beatButton.setColour (juce::TextButton::buttonOnColourId, owner.beatButtonOnColour);
    beatButton.setColour (juce::TextButton::buttonColourId, owner.beatButtonColour);
    beatButton.setColour (juce::ToggleButton::textColourId, owner.beatButtonTextColour);
}

// Gives this pooled component the row it now stands for. It runs for the whole pool on every
// refresh, so it repaints only when the row number or the selection differs.
void TymoListBox::RowComponent::update (int newRow, bool nowSelected)
{
    if (row != newRow || isSelected != nowSelected)
    {
        repaint();
        row = newRow;
        isSelected = nowSelected;
    }

    auto* m = owner.model;

    if (m == nullptr)
        return;

    // Decided afresh each time, because the component may have held another row when the button
    // was last shown.
    beatButton.setVisible (hasHoverButton() && owner.hoverRow == row);

    // A reused row takes the mark of the row it now shows.
    if (showBeatButton && owner.beatRows != nullptr && owner.beatRows->contains (row))
    {
        // Sent silently, since the state follows from beatRow and is not a click by the user.
        beatButton.setToggleState (owner.beatRow == row, juce::dontSendNotification);
        beatButton.setVisible (true);
    }

    setMouseCursor (m->getMouseCursorForRow (row));

    // Ownership passes to the model and back: it receives the present component, or null, and
    // returns the one to use. Releasing first keeps reset from deleting a component that the model
    // has already deleted or is returning.
    customComponent.reset (m->refreshComponentForRow (row, nowSelected, customComponent.release()));

    if (customComponent != nullptr)
    {
        addAndMakeVisible (customComponent.get());
        customComponent->setBounds (getLocalBounds());
        // The custom component covers the whole row and would otherwise hide the button; false
        // leaves the keyboard focus alone.
        beatButton.toFront (false);
    }
}

void TymoListBox::RowComponent::mouseEnter (const juce::MouseEvent&)
{
    // The box remembers the row and not the component, so update can find the hovered row again
    // after the pool has been reassigned.
    owner.hoverRow = row;

    if (hasHoverButton())
        beatButton.setVisible (true);

    repaint();
}

void TymoListBox::RowComponent::mouseExit (const juce::MouseEvent&)
{
    owner.hoverRow = -1;

    if (hasHoverButton())
        beatButton.setVisible (false);

    repaint();
}

void TymoListBox::RowComponent::mouseDown (const juce::MouseEvent& e)
{
    // Only the row's own presses: a hover button's reach the row as its mouse listener.
    if (e.eventComponent != this)
        return;

    // Both flags belong to a single press and are cleared before any early return below, so that
    // mouseUp cannot act on an older press.
    isDragging = false;
    selectRowOnMouseUp = false;

    if (! isEnabled())
        return;

    if (e.mods.isRightButtonDown())
    {
        // A right press is handed on without changing the selection here.
        owner.rowRightClicked (row);
        return;
    }

    if (! e.mods.isLeftButtonDown())
        return;

    // A press on a selected row waits for the release, so dragging it keeps the selection.
    if (! owner.selectOnMouseDown || isSelected)
    {
        selectRowOnMouseUp = true;
        return;
    }

    owner.selectRowsBasedOnModifierKeys (row, e.mods, false);
    // Choosing the row itself drops the beat mark.
    owner.setBeatRow (-1);

    // Read after the selection callback, which could have given the box another model.
    if (auto* m = owner.model)
        m->listBoxItemClicked (row, e);
}

void TymoListBox::RowComponent::mouseUp (const juce::MouseEvent& e)
{
    // Completes the presses that mouseDown put off. A drag normally cancels the click; rows with a
    // hover button accept a slightly moved one, as long as no row drag has started.
    if (e.eventComponent != this || ! isEnabled() || ! selectRowOnMouseUp || isDragging
        || (e.mouseWasDraggedSinceMouseDown() && ! hasHoverButton()))
        return;

    owner.selectRowsBasedOnModifierKeys (row, e.mods, true);
    owner.setBeatRow (-1);

    if (auto* m = owner.model)
        m->listBoxItemClicked (row, e);
}

void TymoListBox::RowComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent == this && owner.dragEnabled && ! isDragging && e.mouseWasDraggedSinceMouseDown())
    {
        // Set before the call, so that one press starts at most one drag and its release does not
        // select.
        isDragging = true;
        owner.rowDragStarted (row, this);
    }
}

void TymoListBox::RowComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.eventComponent == this && isEnabled())
        if (auto* m = owner.model)
            m->listBoxItemDoubleClicked (row, e);
}

void TymoListBox::RowComponent::paint (juce::Graphics& g)
{
    if (auto* m = owner.model)
        m->paintListBoxItem (row, g, getWidth(), getHeight(), isSelected);
}

void TymoListBox::RowComponent::resized()
{
    const int buttonWidth = hasHoverButton() ? owner.hoverButtonRows.buttonWidth : 68;
    // In a row 300 wide the 68 pixel button runs from 230 to 298, leaving 2 pixels at the right
    // edge.
    beatButton.setBounds (getWidth() - buttonWidth - 2, 0, buttonWidth, getHeight());

    if (customComponent != nullptr)
        customComponent->setBounds (getLocalBounds());
}

juce::String TymoListBox::RowComponent::getTooltip()
{
    if (auto* m = owner.model)
        return m->getTooltipForRow (row);

    return {};
}

void TymoListBox::RowComponent::buttonClicked (juce::Button* b)
{
    if (b != &beatButton)
        return;

    // Copied because selecting can scroll the list, and the pool may then give this very component
    // a different row number.
    const int chosen = row;
    owner.selectRowInternal (chosen, false, true, false);
    owner.beatRowChosen (chosen);
    // Marked last, and for the whole pool, so the button that toggled itself and a previously
    // marked one both end in the right state.
    owner.setBeatRow (chosen);
}

//==============================================================================
TymoListBox::ListViewport::ListViewport (TymoListBox& o) : owner (o)
{
    setWantsKeyboardFocus (false);

    auto* content = new juce::Component();
    content->setWantsKeyboardFocus (false);
    // The viewport takes ownership of the content, which holds the pooled rows as its children.
    setViewedComponent (content, true);
}

TymoListBox::ListViewport::~ListViewport()
{
    // The rows go first, while the content component they are children of still exists.
    rows.clear();
}

TymoListBox::RowComponent* TymoListBox::ListViewport::getComponentForRowIfOnscreen (int row) const noexcept
{
    const int n = rows.size();
    // A row sits in the slot given by its number modulo the pool size: with 5 components and
    // firstIndex 7, row 7 is in slot 2 and row 11 in slot 1. updateContents uses the same mapping,
    // so a scroll by one row reassigns a single component. An empty pool fails the range test and
    // gives null.
    return (firstIndex <= row && row < firstIndex + n) ? rows[row % juce::jmax (1, n)] : nullptr;
}

void TymoListBox::ListViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    updateVisibleArea (true);

    if (auto* m = owner.model)
        m->listWasScrolled();
}

void TymoListBox::ListViewport::updateVisibleArea (bool makeSureItUpdatesContent)
{
    // Changing the content's bounds can call visibleAreaChanged at once, and so updateContents.
    // The flag records whether that happened, which saves a second refresh below.
    hasUpdated = false;

    auto& content = *getViewedComponent();
    const int visibleHeight = getMaximumVisibleHeight();
    // A viewport 300 wide gives rows of 282; a minimum of 400 gives 400, and the list then scrolls
    // sideways.
    const int newW = juce::jmax (owner.minimumRowWidth, getWidth() - scrollBarAllowance);
    const int newH = owner.totalItems * owner.rowHeight;
    int newY = content.getY();

    // Closes the gap left when the list shrinks while scrolled down: with content at -300, a new
    // height of 400 and 200 visible, the content moves to -200. A list shorter than the view is
    // left out, as it would be pushed down.
    if (newY + newH < visibleHeight && visibleHeight < newH)
        newY = visibleHeight - newH;

    content.setBounds (content.getX(), newY, newW, newH);

    if (makeSureItUpdatesContent && ! hasUpdated)
        updateContents();
}

void TymoListBox::ListViewport::updateContents()
{
    hasUpdated = true;
    const int rowH = owner.rowHeight;
    auto& content = *getViewedComponent();

    if (rowH >= 1)
    {
        const int y = getViewPositionY();
        const int visibleHeight = getMaximumVisibleHeight();
        // One extra for the division's remainder and one for a row cut at the top: 100 pixels with
        // rows of 30 can touch 5 rows.
        const int needed = visibleHeight / rowH + 2;

        while (rows.size() > needed)
            rows.removeLast();

        while (rows.size() < needed)
        {
            auto* r = rows.add (new RowComponent (owner));
            content.addAndMakeVisible (r);
        }

        // With y = 45, rows of 30 and 100 visible, these become 1, 2 and 4. The last is the row
        // holding the bottom pixel, here row 4, which is partly cut off.
        firstIndex = y / rowH;
        firstWholeIndex = (y + rowH - 1) / rowH;
        lastWholeIndex = (y + visibleHeight - 1) / rowH;

        const int w = content.getWidth();

        for (int i = 0; i < needed; ++i)
        {
            // The pool fills the view, so in a short list these numbers run past the last item,
            // and the model must accept such rows.
            const int row = firstIndex + i;
            auto* r = rows[row % juce::jmax (1, rows.size())];
            r->setBounds (0, row * rowH, w, rowH);
            r->update (row, owner.isRowSelected (row));
        }
    }

    if (auto* header = owner.headerComponent.get())
        header->setBounds (owner.outlineThickness + content.getX(), owner.outlineThickness,
                           juce::jmax (owner.getWidth() - owner.outlineThickness * 2, content.getWidth()),
                           header->getHeight());
}

// Brings the row into view if allowed and refreshes the pool, which also shows the changed
// selection. lastSelectedRow is the previous one, used to tell a long jump from a small step.
void TymoListBox::ListViewport::selectRow (int row, bool dontScroll, int lastSelectedRow, int totalRows, bool isMouseClick)
{
    hasUpdated = false;
    const int rowH = owner.rowHeight;

    if (! dontScroll)
    {
        if (row < firstWholeIndex)
        {
            setViewPosition (getViewPositionX(), row * rowH);
        }
        else if (row >= lastWholeIndex)
        {
            const int onScreen = lastWholeIndex - firstWholeIndex;

            // A jump of at least a screenful, not made by mouse, puts the row at the top. With
            // rows of 30, 100 visible and the view at 0, onScreen is 3, so going from row 0 to row
            // 10 of 20 scrolls to 300. Any other step aligns the bottom edge: row 3 scrolls to 4 *
            // 30 - 100 = 20.
            if (row >= lastSelectedRow + onScreen && onScreen < totalRows - 1 && ! isMouseClick)
                setViewPosition (getViewPositionX(), juce::jlimit (0, juce::jmax (0, totalRows - onScreen), row) * rowH);
            else
                setViewPosition (getViewPositionX(), juce::jmax (0, (row + 1) * rowH - getMaximumVisibleHeight()));
        }
    }

    // If the view did not move, nothing has refreshed the rows yet, and their selection state
    // would be stale.
    if (! hasUpdated)
        updateContents();
}

void TymoListBox::ListViewport::scrollToEnsureRowIsOnscreen (int row)
{
    const int rowH = owner.rowHeight;

    // Moves as little as needed: a row above lands at the top, a row below at the bottom. A last
    // row that is already whole yields the position the view has.
    if (row < firstWholeIndex)
        setViewPosition (getViewPositionX(), row * rowH);
    else if (row >= lastWholeIndex)
        setViewPosition (getViewPositionX(), juce::jmax (0, (row + 1) * rowH - getMaximumVisibleHeight()));
}

void TymoListBox::ListViewport::paint (juce::Graphics& g)
{
    if (isOpaque())
        g.fillAll (owner.findColour (juce::ListBox::backgroundColourId));
}

bool TymoListBox::ListViewport::keyPressed (const juce::KeyPress& key)
{
    // Navigation keys belong to the list box, which moves the selection.
    if (respondsToKey (key))
    {
        // Shift extends a range when several rows may be selected, so it still counts as
        // navigation; with other modifiers the viewport handles the key itself. Returning false
        // lets the key travel up to the list box.
        const int allowed = owner.multipleSelection ? juce::ModifierKeys::shiftModifier : 0;

        if ((key.getModifiers().getRawFlags() & ~allowed) == 0)
            return false;
    }

    return juce::Viewport::keyPressed (key);
}

//==============================================================================
TymoListBox::TymoListBox (const juce::String& name, juce::ListBoxModel* m, bool showBeats, bool drag)
    : TymoListBox (name, m, showBeats, drag, HoverButtonRows {})
{
}

// Rows with a hover button have no beat buttons and cannot be dragged.
TymoListBox::TymoListBox (const juce::String& name, juce::ListBoxModel* m, HoverButtonRows rows)
    : TymoListBox (name, m, false, false, std::move (rows))
{
}

TymoListBox::TymoListBox (const juce::String& name, juce::ListBoxModel* m, bool showBeats, bool drag, HoverButtonRows rows)
    : juce::Component (name), dragEnabled (drag), showBeatButtons (showBeats), hoverButtonRows (std::move (rows)), model (m)
{
    // Must exist before colourChanged, which sets the viewport's opacity.
    viewport = std::make_unique<ListViewport> (*this);
    addAndMakeVisible (viewport.get());
    setWantsKeyboardFocus (true);
    colourChanged();
}

TymoListBox::~TymoListBox()
{
    headerComponent.reset();
    // Its rows refer back to this box, so it goes while the other members are still there.
    viewport.reset();
}

void TymoListBox::setModel (juce::ListBoxModel* newModel)
{
    // The model is not owned. Setting the same one again does nothing, so changed data needs a
    // call of updateContent.
    if (model != newModel)
    {
        model = newModel;
        repaint();
        updateContent();
    }
}

void TymoListBox::updateContent()
{
    hasDoneFirstUpdate = true;
    totalItems = model != nullptr ? model->getNumRows() : 0;

    bool selectionChanged = false;

    // The set is in ascending order, so its last entry is the highest row. With rows 2 and 8
    // selected and the count down to 5, row 8 is dropped and row 2 becomes the last selected one.
    if (! selected.isEmpty() && selected[selected.size() - 1] >= totalItems)
    {
        selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });
        lastRowSelected = getSelectedRow();
        selectionChanged = true;
    }

    // While the box is hidden, a refresh of the rows is not forced; visibilityChanged does that
    // later.
    viewport->updateVisibleArea (isVisible());
    viewport->resized();

    // Reported after the layout, so the model's callback finds the list in its new state.
    if (selectionChanged)
        selectedRowsChanged (lastRowSelected);
}

void TymoListBox::setRowHeight (int newHeight)
{
    // At least 1, because the height is used as a divisor in several places.
    rowHeight = juce::jmax (1, newHeight);
    viewport->setSingleStepSizes (20, rowHeight);
    updateContent();
}

void TymoListBox::setMinimumContentWidth (int newMinimumWidth)
{
    minimumRowWidth = newMinimumWidth;
    updateContent();
}

void TymoListBox::setOutlineThickness (int thickness)
{
    outlineThickness = thickness;
    resized();
}

void TymoListBox::setHeaderComponent (std::unique_ptr<juce::Component> newHeader)
{
    // The box owns the header, and a previous one is deleted here; null removes it and gives its
    // room back to the rows.
    headerComponent = std::move (newHeader);

    if (headerComponent != nullptr)
        addAndMakeVisible (headerComponent.get());

    TymoListBox::resized();
}

//==============================================================================
void TymoListBox::setBeatRows (const juce::Array<int>* rowsWithABeat)
{
    // Just the pointer is kept: the array has to outlive its use here, and changes to it show at
    // the next refresh. Null hides the beat buttons.
    beatRows = rowsWithABeat;
    viewport->updateContents();
}

void TymoListBox::setBeatButtonColours (juce::Colour onColour, juce::Colour offColour, juce::Colour textColour)
{
    // Kept for rows the pool creates later; the loop below recolours the existing ones.
    beatButtonOnColour = onColour;
    beatButtonColour = offColour;
    beatButtonTextColour = textColour;
    viewport->forEachRow ([] (RowComponent& r) { r.applyBeatButtonColours(); });
}

// Marks one row's beat button as on and the others as off; -1 clears the mark. The selection is
// not touched.
void TymoListBox::setBeatRow (int row)
{
    beatRow = row;

    // Every pooled row, also one only partly on screen; rows scrolled in later take the
    // mark in their update.
    viewport->forEachRow ([row] (RowComponent& r)
    {
        r.getBeatButton().setToggleState (r.getRow() == row, juce::dontSendNotification);
    });
}

//==============================================================================
void TymoListBox::selectedRowsChanged (int row)
{
    if (model != nullptr)
        model->selectedRowsChanged (row);
}

void TymoListBox::selectRow (int row)
{
    selectRowInternal (row, false, true, false);
}

// The path that single selections go through. With deselectOthers, a row that is already selected
// is selected again, so it still scrolls and tells the model. A row outside the list clears the
// selection if others were to be deselected, and otherwise does nothing.
void TymoListBox::selectRowInternal (int row, bool dontScroll, bool deselectOthers, bool isMouseClick)
{
    if (! multipleSelection)
        deselectOthers = true;

    if (isRowSelected (row) && ! deselectOthers)
        return;

    if (! juce::isPositiveAndBelow (row, totalItems))
    {
        if (deselectOthers)
            deselectAllRows();

        return;
    }

    if (deselectOthers)
        selected.clear();

    selected.addRange ({ row, row + 1 });

    // Without a size there is no view to scroll within.
    if (getWidth() == 0 || getHeight() == 0)
        dontScroll = true;

    // Comes before lastRowSelected changes, as the viewport compares the new row with the previous
    // one.
    viewport->selectRow (row, dontScroll, lastRowSelected, totalItems, isMouseClick);

    lastRowSelected = row;
    selectedRowsChanged (row);
}

// Adds the rows between the two ends, in either direction, to the selection. In single selection
// just lastRow is selected.
void TymoListBox::selectRangeOfRows (int firstRow, int lastRow)
{
    // An empty list has no range to clamp to.
    if (totalItems <= 0)
        return;

    if (multipleSelection && firstRow != lastRow)
    {
        firstRow = juce::jlimit (0, totalItems - 1, firstRow);
        lastRow = juce::jlimit (0, totalItems - 1, lastRow);

        selected.addRange ({ juce::jmin (firstRow, lastRow), juce::jmax (firstRow, lastRow) + 1 });
        // Taken out again so that selectRowInternal does not return early on a selected row; it
        // adds the row back, scrolls and tells the model. From 3 to 6, rows 3 to 6 are added, 6 is
        // removed and then selected, leaving all four and 6 as the last.
        selected.removeRange ({ lastRow, lastRow + 1 });
    }

    selectRowInternal (lastRow, false, false, true);
}

void TymoListBox::deselectRow (int row)
{
    if (! selected.contains (row))
        return;

    selected.removeRange ({ row, row + 1 });

    // The lowest row still selected takes over, or -1 when none is left.
    if (row == lastRowSelected)
        lastRowSelected = getSelectedRow();

    viewport->updateContents();
    selectedRowsChanged (lastRowSelected);
}

void TymoListBox::deselectAllRows()
{
    // An empty selection ends here, so the model hears nothing.
    if (selected.isEmpty())
        return;

    selected.clear();
    lastRowSelected = -1;
    viewport->updateContents();
    selectedRowsChanged (-1);
}

void TymoListBox::flipRowSelection (int row)
{
    if (isRowSelected (row))
        deselectRow (row);
    else
        selectRowInternal (row, false, false, true);
}

// Command toggles the row, shift extends from the last selected row, and a right press on a
// selected row keeps the selection. Without a last selected row, shift acts like a plain click.
void TymoListBox::selectRowsBasedOnModifierKeys (int row, juce::ModifierKeys mods, bool isMouseUp)
{
    if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
    {
        flipRowSelection (row);
    }
    else if (multipleSelection && mods.isShiftDown() && lastRowSelected >= 0)
    {
        selectRangeOfRows (lastRowSelected, row);
    }
    else if (! (mods.isRightButtonDown() && isRowSelected (row)))
    {
        // With rows 2 and 3 selected, a press on row 3 keeps both, while the release passes
        // isMouseUp and leaves row 3 alone.
        selectRowInternal (row, false, ! (multipleSelection && ! isMouseUp && isRowSelected (row)), true);
    }
}

int TymoListBox::getSelectedRow() const
{
    // This is the lowest selected row, not the latest; getLastRowSelected gives that one.
    return selected.isEmpty() ? -1 : selected[0];
}

int TymoListBox::getLastRowSelected() const
{
    // The remembered row counts only while it is still selected.
    return isRowSelected (lastRowSelected) ? lastRowSelected : -1;
}

//==============================================================================
juce::Viewport* TymoListBox::getViewport() const noexcept           { return viewport.get(); }
juce::ScrollBar& TymoListBox::getVerticalScrollBar() const noexcept   { return viewport->getVerticalScrollBar(); }
juce::ScrollBar& TymoListBox::getHorizontalScrollBar() const noexcept { return viewport->getHorizontalScrollBar(); }
int TymoListBox::getNumRowComponents() const noexcept                 { return viewport->getNumRowComponents(); }

TymoListBox::RowComponent* TymoListBox::getRowComponent (int row) const noexcept
{
    // Null for a row outside the pool's present range.
    return viewport->getComponentForRowIfOnscreen (row);
}

juce::Component* TymoListBox::getComponentForRowNumber (int row) const noexcept
{
    if (auto* r = getRowComponent (row))
        return r->getCustomComponent();

    return nullptr;
}

juce::Rectangle<int> TymoListBox::getRowPosition (int row) const
{
    // Row 4 of height 30, with the viewport at 10 and scrolled by 45, lies at 120 + 10 - 45 = 85.
    // The result is clipped to the box, so a row scrolled out of it gives an empty rectangle.
    const juce::Rectangle<int> r (viewport->getX(), row * rowHeight + viewport->getY() - viewport->getViewPositionY(),
                                  viewport->getViewedComponent()->getWidth(), rowHeight);
    return r.getIntersection (getLocalBounds());
}

int TymoListBox::getRowContainingPosition (int x, int y) const noexcept
{
    if (! juce::isPositiveAndBelow (x, getWidth()))
        return -1;

    // With the viewport at 10 and scrolled by 45, y = 50 gives 85 / 30, so row 2. Below the last
    // row the answer is -1.
    const int row = (viewport->getViewPositionY() + y - viewport->getY()) / rowHeight;
    return juce::isPositiveAndBelow (row, totalItems) ? row : -1;
}

void TymoListBox::scrollToEnsureRowIsOnscreen (int row)
{
    viewport->scrollToEnsureRowIsOnscreen (row);
}

// Draws the given rows that are on screen, half faded, into one image for dragging; x and y
// receive its position in this box.
juce::Image TymoListBox::createSnapshotOfRows (const juce::SparseSet<int>& rows, int& x, int& y)
{
    int firstRow = viewport->getViewPositionY() / rowHeight;

    if (getWidth() <= 0 || firstRow >= totalItems)
        firstRow = -1;

    const int n = viewport->getMaximumVisibleHeight() / rowHeight + 1;
    juce::Array<RowComponent*> shown;
    juce::Rectangle<int> area;

    for (int i = n; i >= 0; --i)
    {
        const int row = firstRow + i;

        if (row >= 0 && rows.contains (row))
            if (auto* r = getRowComponent (row))
            {
                shown.add (r);
                area = area.getUnion (getLocalArea (r, r->getLocalBounds()));
            }
    }

    area = area.getIntersection (getLocalBounds());
    x = area.getX();
    y = area.getY();

    if (area.isEmpty())
        return {};

    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (image);

    for (auto* r : shown)
    {
        juce::Graphics::ScopedSaveState state (g);
        // Moves the origin to the row's place within the image; the saved state undoes this before
        // the next row.
        g.setOrigin (getLocalPoint (r, juce::Point<int>()) - area.getPosition());

        if (g.reduceClipRegion (r->getLocalBounds()))
        {
            // The layer fades the finished row as a whole, so overlapping children do not show
            // through one another.
            g.beginTransparencyLayer (0.6f);
            r->paintEntireComponent (g, false);
            g.endTransparencyLayer();
        }
    }

    return image;
}

// Like the snapshot, but for one row at full strength. x and y stay untouched when the row is not
// on screen.
juce::Image TymoListBox::createRowImage (int row, int& x, int& y)
{
    auto* r = getRowComponent (row);

    if (r == nullptr)
        return {};

    const auto rowArea = getLocalArea (r, r->getLocalBounds());
    const auto area = rowArea.getIntersection (getLocalBounds());

    if (area.isEmpty())
        return {};

    x = area.getX();
    y = area.getY();

    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (image);
    // For a row cut off by 10 pixels at the top the origin is -10, so the visible part lands at
    // the image's start.
    g.setOrigin (rowArea.getPosition() - area.getPosition());
    r->paintEntireComponent (g, false);
    return image;
}

//==============================================================================
void TymoListBox::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasClicked() && model != nullptr)
        model->backgroundClicked (e);
}

void TymoListBox::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;

    if (wheel.deltaX != 0.0f && getHorizontalScrollBar().isVisible())
    {
        used = true;
        getHorizontalScrollBar().mouseWheelMove (e, wheel);
    }

    if (wheel.deltaY != 0.0f && getVerticalScrollBar().isVisible())
    {
        used = true;
        getVerticalScrollBar().mouseWheelMove (e, wheel);
    }

    // A movement that neither bar could use goes to the base class, which lets a scrolling parent
    // have it.
    if (! used)
        juce::Component::mouseWheelMove (e, wheel);
}

void TymoListBox::visibilityChanged()
{
    viewport->updateVisibleArea (true);
}

void TymoListBox::paint (juce::Graphics& g)
{
    // The constructor does not ask the model for its rows; if nobody has called updateContent by
    // the first paint, it happens here.
    if (! hasDoneFirstUpdate)
        updateContent();

    g.fillAll (findColour (juce::ListBox::backgroundColourId));
}

void TymoListBox::paintOverChildren (juce::Graphics& g)
{
    if (outlineThickness > 0)
    {
        // Drawn over the children, so rows and header cannot cover the outline.
        g.setColour (findColour (juce::ListBox::outlineColourId));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

bool TymoListBox::keyPressed (const juce::KeyPress& key)
{
    // The page step in whole rows: 3 for a viewport 100 high with rows of 30.
    const int numVisible = viewport->getHeight() / rowHeight;
    const int last = lastRowSelected;
    const bool range = multipleSelection && last >= 0 && key.getModifiers().isShiftDown();

    if (key.isKeyCode (juce::KeyPress::upKey))
    {
        if (range) selectRangeOfRows (last, last - 1);
        else       selectRow (juce::jmax (0, last - 1));
    }
    else if (key.isKeyCode (juce::KeyPress::downKey))
    {
        // From the last row this stays put. In an empty list the limit is -1, which
        // selectRowInternal treats as no row.
        if (range) selectRangeOfRows (last, last + 1);
        else       selectRow (juce::jmin (totalItems - 1, juce::jmax (0, last) + 1));
    }
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
    {
        if (range) selectRangeOfRows (last, last - numVisible);
        else       selectRow (juce::jmax (0, juce::jmax (0, last) - numVisible));
    }
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
    {
        if (range) selectRangeOfRows (last, last + numVisible);
        else       selectRow (juce::jmin (totalItems - 1, juce::jmax (0, last) + numVisible));
    }
    else if (key.isKeyCode (juce::KeyPress::homeKey))
    {
        if (range) selectRangeOfRows (last, 0);
        else       selectRow (0);
    }
    else if (key.isKeyCode (juce::KeyPress::endKey))
    {
        if (range) selectRangeOfRows (last, totalItems - 1);
        else       selectRow (totalItems - 1);
    }
    else if (key.isKeyCode (juce::KeyPress::returnKey) && isRowSelected (last))
    {
        if (model != nullptr)
            model->returnKeyPressed (last);
    }
    else if ((key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
             && isRowSelected (last))
    {
        if (model != nullptr)
            model->deleteKeyPressed (last);
    }
    else if (key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
    {
        // The shortcut counts as used even when just one row may be selected.
        if (multipleSelection)
            selectRangeOfRows (0, totalItems - 1);
    }
    else if (key.isKeyCode (juce::KeyPress::rightKey))
    {
        // Only a row that exists can have its beat chosen.
        if (juce::isPositiveAndBelow (last, totalItems))
        {
            setBeatRow (last);
            beatRowChosen (last);
        }
    }
    else if (key.isKeyCode (juce::KeyPress::leftKey))
    {
        // Going back from the beat to the row makes that row the sole selection and tells the
        // model again.
        selectRow (last);
        setBeatRow (-1);
    }
    else
    {
        // Lets the parent components try the key.
        return false;
    }

    return true;
}

bool TymoListBox::keyStateChanged (bool isKeyDown)
{
    using K = juce::KeyPress;
    // Claims the key-down changes of navigation keys, so that parents do not react to them as
    // well; releases are passed on.
    return isKeyDown
        && (K::isKeyCurrentlyDown (K::upKey) || K::isKeyCurrentlyDown (K::pageUpKey)
            || K::isKeyCurrentlyDown (K::downKey) || K::isKeyCurrentlyDown (K::pageDownKey)
            || K::isKeyCurrentlyDown (K::homeKey) || K::isKeyCurrentlyDown (K::endKey)
            || K::isKeyCurrentlyDown (K::returnKey) || K::isKeyCurrentlyDown (K::rightKey)
            || K::isKeyCurrentlyDown (K::leftKey));
}

void TymoListBox::resized()
{
    const int header = headerComponent != nullptr ? headerComponent->getHeight() : 0;
    // An outline of 1 and a header of 20 give a top inset of 21 and 1 on the other sides.
    viewport->setBoundsInset (juce::BorderSize<int> (outlineThickness + header, outlineThickness,
                                                     outlineThickness, outlineThickness));
    viewport->setSingleStepSizes (20, rowHeight);
    // Sets the content's size without forcing a refresh; if the visible area changes,
    // visibleAreaChanged updates the rows.
    viewport->updateVisibleArea (false);
}

void TymoListBox::colourChanged()
{
    // A translucent background must not be declared opaque, or what lies behind the box would not
    // be drawn. The viewport follows, as it fills its background only when opaque.
    setOpaque (findColour (juce::ListBox::backgroundColourId).isOpaque());
    viewport->setOpaque (isOpaque());
    repaint();
}

} // namespace veltrin
