#pragma once

#include <JuceHeader.h>
#include "ImageToggleButton.h"

namespace veltrin
{

// The scrolling list of the browsers, driven by a juce::ListBoxModel (usually the
// subclass itself). Rows are a small pool of components reused while scrolling; the
// selection is kept as ranges. Besides the usual list behaviour, rows that have a beat
// show a "Beat" toggle of which at most one is on, and subclasses hear of right clicks,
// row drags and the choice of a beat through the hooks below.
class TymoListBox : public juce::Component,
                    public juce::SettableTooltipClient,
                    public juce::DragAndDropContainer
{
public:
    class RowComponent;
    class ListViewport;

    TymoListBox (const juce::String& name, juce::ListBoxModel* model, bool showBeatButtons, bool dragEnabled);
    ~TymoListBox() override;

    //==============================================================================
    void setModel (juce::ListBoxModel* newModel);
    juce::ListBoxModel* getModel() const noexcept             { return model; }
    // Re-reads the number of rows and refreshes the rows on screen; a selection past the
    // new end is dropped and reported.
    void updateContent();

    void setMultipleSelectionEnabled (bool shouldBeEnabled) noexcept   { multipleSelection = shouldBeEnabled; }
    void setClickingTogglesRowSelection (bool flip) noexcept           { alwaysFlipSelection = flip; }
    void setRowSelectedOnMouseDown (bool selectOnDown) noexcept        { selectOnMouseDown = selectOnDown; }
    bool getRowSelectedOnMouseDown() const noexcept                    { return selectOnMouseDown; }
    void setDragEnabled (bool shouldBeEnabled) noexcept                { dragEnabled = shouldBeEnabled; }
    bool isDragEnabled() const noexcept                                { return dragEnabled; }

    void setRowHeight (int newHeight);
    int getRowHeight() const noexcept                         { return rowHeight; }
    void setMinimumContentWidth (int newMinimumWidth);
    void setOutlineThickness (int thickness);
    void setHeaderComponent (std::unique_ptr<juce::Component> newHeader);
    int getNumRows() const noexcept                           { return totalItems; }

    //==============================================================================
    // Beat rows. The list is the subclass's and must outlive its use here (null = none).
    void setBeatRows (const juce::Array<int>* rowsWithABeat);
    // The colours of every row's "Beat" button: on, off and text.
    void setBeatButtonColours (juce::Colour onColour, juce::Colour offColour, juce::Colour textColour);
    // Marks one row's "Beat" button (without notification); -1 clears every mark.
    void setBeatRow (int row);
    int getBeatRow() const noexcept                           { return beatRow; }
    // The row under the mouse, -1 when none (for the model's painting).
    int getHoverRow() const noexcept                          { return hoverRow; }

    //==============================================================================
    // Selection.
    void selectRow (int row);
    void selectRangeOfRows (int firstRow, int lastRow);
    void deselectAllRows();
    void flipRowSelection (int row);
    // The first selected row, -1 when none.
    int getSelectedRow() const;
    int getNumSelectedRows() const                            { return selected.size(); }
    bool isRowSelected (int row) const                        { return selected.contains (row); }
    // The row selected last, when it is still selected; else -1.
    int getLastRowSelected() const;
    juce::SparseSet<int> getSelectedRows() const              { return selected; }
    virtual void selectRowsBasedOnModifierKeys (int row, juce::ModifierKeys mods, bool isMouseUp);

    //==============================================================================
    // Geometry.
    juce::Viewport* getViewport() const noexcept;
    juce::ScrollBar& getVerticalScrollBar() const noexcept;
    juce::ScrollBar& getHorizontalScrollBar() const noexcept;
    // A row's rectangle in this component, clipped to it.
    juce::Rectangle<int> getRowPosition (int row) const;
    // The row at a point of this component, -1 when none.
    int getRowContainingPosition (int x, int y) const noexcept;
    // Scrolls just enough for the row to be wholly visible.
    void scrollToEnsureRowIsOnscreen (int row);
    // The row component showing a row, null when it is not on screen.
    RowComponent* getRowComponent (int row) const noexcept;
    // The model's component inside a row on screen, null when none.
    juce::Component* getComponentForRowNumber (int row) const noexcept;
    int getNumRowComponents() const noexcept;

    // An image of the given rows as far as they are on screen (drawn at 60% opacity), and
    // its position in this component.
    virtual juce::Image createSnapshotOfRows (const juce::SparseSet<int>& rows, int& x, int& y);
    // An image of one row's visible part and its position; invalid when it is not on screen.
    virtual juce::Image createRowImage (int row, int& x, int& y);

    //==============================================================================
    // Hooks for subclasses.
    // The right mouse button went down on a row; the selection is not changed.
    virtual void rowRightClicked (int /*row*/) {}
    // A row's "Beat" button was clicked, or Right was pressed on the selected row.
    virtual void beatRowChosen (int /*row*/) {}
    // A row was dragged (only while dragging is enabled); once per press.
    virtual void rowDragStarted (int /*row*/, juce::Component* /*rowComponent*/) {}

    //==============================================================================
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void colourChanged() override;

protected:
    // Rows that carry another button than "Beat": one per row, shown while the mouse is
    // over the row (the row hears the button's mouse too, so moving onto it keeps it),
    // with its own caption and width and no tooltip. Its click selects the row and goes
    // to beatRowChosen like the "Beat" button's, and Right does the same. A press that
    // selects on release still counts after a small drag.
    struct HoverButtonRows
    {
        juce::String caption;
        int buttonWidth = 0;
    };

    TymoListBox (const juce::String& name, juce::ListBoxModel* model, HoverButtonRows rows);

private:
    TymoListBox (const juce::String& name, juce::ListBoxModel* model, bool showBeatButtons, bool dragEnabled,
                 HoverButtonRows rows);

    friend class RowComponent;
    friend class ListViewport;

    void selectRowInternal (int row, bool dontScroll, bool deselectOthers, bool isMouseClick);
    void deselectRow (int row);
    void selectedRowsChanged (int row);

    juce::Colour beatButtonOnColour, beatButtonColour, beatButtonTextColour;
    int hoverRow = -1;
    const juce::Array<int>* beatRows = nullptr;
    int beatRow = -1;
    bool dragEnabled;
    bool showBeatButtons;
    HoverButtonRows hoverButtonRows;
    juce::ListBoxModel* model;
    std::unique_ptr<ListViewport> viewport;
    std::unique_ptr<juce::Component> headerComponent;
    int totalItems = 0, rowHeight = 22, minimumRowWidth = 0, outlineThickness = 0;
    int lastRowSelected = -1;
    bool multipleSelection = false, alwaysFlipSelection = false, hasDoneFirstUpdate = false, selectOnMouseDown = true;
    juce::SparseSet<int> selected;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TymoListBox)
};

//==============================================================================
// One row of the list: paints through the model, holds the model's component for the
// row and the row's "Beat" button.
class TymoListBox::RowComponent : public juce::Component,
                                  public juce::TooltipClient,
                                  public juce::Button::Listener
{
public:
    explicit RowComponent (TymoListBox& owner);
    ~RowComponent() override;

    void update (int newRow, bool nowSelected);
    void applyBeatButtonColours();
    bool hasHoverButton() const noexcept;

    int getRow() const noexcept                               { return row; }
    bool isRowSelected() const noexcept                       { return isSelected; }
    ImageToggleButton& getBeatButton() noexcept               { return beatButton; }
    juce::Component* getCustomComponent() const noexcept      { return customComponent.get(); }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;
    void buttonClicked (juce::Button*) override;

private:
    std::unique_ptr<juce::Component> customComponent;
    ImageToggleButton beatButton;
    bool showBeatButton;
    TymoListBox& owner;
    int row = -1;
    bool isSelected = false, isDragging = false, selectRowOnMouseUp = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RowComponent)
};

//==============================================================================
// The viewport of the list, owning the pool of row components.
class TymoListBox::ListViewport : public juce::Viewport
{
public:
    explicit ListViewport (TymoListBox& owner);
    ~ListViewport() override;

    void updateVisibleArea (bool makeSureItUpdatesContent);
    void updateContents();
    void selectRow (int row, bool dontScroll, int lastSelectedRow, int totalRows, bool isMouseClick);
    void scrollToEnsureRowIsOnscreen (int row);

    int getFirstIndex() const noexcept                        { return firstIndex; }
    int getNumRowComponents() const noexcept                  { return rows.size(); }
    RowComponent* getComponentForRowIfOnscreen (int row) const noexcept;
    template <typename Fn> void forEachRow (Fn&& fn)          { for (auto* r : rows) fn (*r); }

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibleAreaChanged (const juce::Rectangle<int>&) override;

private:
    TymoListBox& owner;
    juce::OwnedArray<RowComponent> rows;
    int firstIndex = 0, firstWholeIndex = 0, lastWholeIndex = 0;
    bool hasUpdated = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListViewport)
};

} // namespace veltrin
