#include "BankListBox.h"

namespace veltrin
{

BankListBox::BankListBox (const juce::String& name, juce::ListBoxModel* model)
    : TymoListBox (name, model, HoverButtonRows { "Export...", 128 })
{
    setBeatButtonColours (juce::Colour (0xff412e2e), juce::Colour (0xff2a2a32), juce::Colour (0xffe97e5b));
}

} // namespace veltrin
