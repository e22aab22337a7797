/*
 * Turns the general row list into the bank list by handing it a row-button text and colours, and
 * gives the browsers' name lists one row height and one way of selecting by name.
 */
#include "BankListBox.h"

namespace veltrin
{

BankListBox::BankListBox (const juce::String& name, juce::ListBoxModel* model)
    : TymoListBox (name, model, HoverButtonRows { "Export...", 128 })
{
    setBeatButtonColours (juce::Colour (0xff412e2e), juce::Colour (0xff2a2a32), juce::Colour (0xffe97e5b));
}

//==============================================================================
namespace BrowserLists
{
void setUpSection (TymoListBox& list)
{
    list.setRowHeight (38);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
}

int selectRowNamed (TymoListBox& list, const juce::StringArray& names, const juce::String& name)
{
    const int index = names.indexOf (name);

    // A missing name clears the selection, so no earlier row stays marked.
    if (index < 0)
    {
        list.deselectAllRows();
        return index;
    }

    list.selectRow (index);
    list.scrollToEnsureRowIsOnscreen (index);
    list.repaint (list.getRowPosition (index));
    return index;
}
} // namespace BrowserLists

} // namespace veltrin
