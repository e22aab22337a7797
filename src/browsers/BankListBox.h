#pragma once

#include <JuceHeader.h>
#include "widgets/TymoListBox.h"

namespace veltrin
{

// The list of the preset banks: the list box of the browsers with an "Export..." button
// on each row, shown while the mouse is over the row, in place of the "Beat" buttons.
// Rows are selected on mouse down; the button's click, and Right, select the row and go
// to rowButtonClicked; Left selects the row again and clears the button marks.
class BankListBox : public TymoListBox
{
public:
    BankListBox (const juce::String& name, juce::ListBoxModel* model);

    // Marks the "Export..." button of one row (toggle state, no notification); -1 clears.
    void setButtonRow (int row) { setBeatRow (row); }

    // The row's "Export..." button was clicked, or Right was pressed on the selected row.
    virtual void rowButtonClicked (int /*row*/) {}

private:
    void beatRowChosen (int row) final { rowButtonClicked (row); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankListBox)
};

//==============================================================================
// Set-up and selection shared by the browsers' name lists.
namespace BrowserLists
{
    // 38-pixel rows; below the last row the browser's background shows.
    void setUpSection (TymoListBox& list);

    // The row of that name (exact, first match) alone selected and scrolled into view;
    // its index, -1 (and no row selected) when none.
    int selectRowNamed (TymoListBox& list, const juce::StringArray& names, const juce::String& name);
}

} // namespace veltrin
