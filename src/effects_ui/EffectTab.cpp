/*
 * Runs the head of one slot column: it reports clicks and effect choices to its listeners and
 * offers a menu of the effects still free. A menu choice goes into effectChooser, whose change
 * comes back through comboBoxChanged and leaves as effectSelected. The list behind usedNames is
 * only pointed to, so it must stay alive as long as the tab uses it.
 */
#include "EffectTab.h"

EffectTab::EffectTab (const juce::StringArray& effectTypeList, juce::StringArray* used)
    : effectNames (effectTypeList), usedNames (used)
{
    addAndMakeVisible (face);

    onOffButton.setTooltip ("Enable or disable Effect");
    addAndMakeVisible (onOffButton);
    // The switch reaches from 0.017 to 0.167 of the width and the face starts at 0.15, so they
    // overlap. Staying on top keeps the switch clickable there.
    onOffButton.setAlwaysOnTop (true);

    onOffButton.addListener (this);
    face.addListener (this);
    face.setTriggeredOnMouseDown (true);
    face.setTooltip ("Drag Left or Right to reorder the effects.");

    fxButton.addListener (this);
    // The toggle state mirrors the face's selection in buttonStateChanged, so a click must not
    // change it.
    fxButton.setClickingTogglesState (false);
    fxButton.setTooltip ("Select an Effect for this slot.");
    addAndMakeVisible (fxButton);

    effectChooser.addListener (this);
}

EffectTab::~EffectTab()
{
    effectChooser.removeListener (this);
    fxButton.removeListener (this);
    face.removeListener (this);
    onOffButton.removeListener (this);
}

void EffectTab::resized()
{
    const auto b = getLocalBounds().toFloat();
    const auto place = [&b] (juce::Component& c, float x, float w)
    {
        c.setBounds (juce::Rectangle<float> (b.getX() + x * b.getWidth(), b.getY(), w * b.getWidth(), b.getHeight())
                         .toNearestInt());
    };

    place (onOffButton, 0.017f, 0.15f);
    place (face, 0.15f, 0.695f);
    place (fxButton, 0.85f, 0.15f);
}

void EffectTab::buttonClicked (juce::Button* button)
{
    if (button == &onOffButton || button == &face)
    {
        const bool onOff = button == &onOffButton;
        const auto text = face.getButtonText();
        listeners.call ([&] (Listener& l) { l.tabClicked (onOff, button, index, text); });
    }
    else if (button == &fxButton)
    {
        showEffectMenu();
    }
}

void EffectTab::buttonStateChanged (juce::Button* button)
{
    if (button != &face)
        return;

    onOffButton.setHighlighted (face.getToggleState());
    onOffButton.repaint();
    fxButton.setToggleState (face.getToggleState(), juce::dontSendNotification);
}

juce::StringArray EffectTab::getMenuNames() const
{
    // Works on a copy, because effectMenuResult needs the full list to find type indexes.
    auto names = effectNames;

    if (usedNames != nullptr)
        for (auto& used : *usedNames)
            names.removeString (used);

    return names;
}

void EffectTab::showEffectMenu()
{
    const auto offered = getMenuNames();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    for (int i = 0; i < offered.size(); ++i)
        menu.addItem (i + 1, offered[i]);

    juce::Component::SafePointer<EffectTab> safe (this);
    // The lambda holds its own copy of the offered names, so the result still matches the
    // displayed menu if usedNames changes meanwhile. The SafePointer turns null if the tab is
    // deleted first.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fxButton),
                        [safe, offered] (int result)
                        {
                            if (safe != nullptr)
                                safe->effectMenuResult (result, offered);
                        });
}

void EffectTab::effectMenuResult (int result, const juce::StringArray& offered)
{
    if (result <= 0 || result > offered.size())
        return;

    // Menu positions differ from type indexes once names are left out. With types No Effect,
    // Vodar-E, RI-ZA2, Delay and Vodar-E in use, result 3 is Delay, whose type index is also 3
    // although it stands at offered position 2. The chooser's items must follow the order of
    // effectNames.
    const int typeIndex = effectNames.indexOf (offered[result - 1]);
    // The chooser reports the choice on the next message-loop turn; its listeners (the
    // slot's effect parameter first, then this tab) follow from there.
    effectChooser.setSelectedId (effectChooser.getItemId (typeIndex), juce::sendNotificationAsync);

    // The first entry is always "No Effect": it switches the slot off, any effect on.
    onOffButton.setToggleState (result >= 2, juce::sendNotification);
}

void EffectTab::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &effectChooser)
        return;

    // An index outside the list (a value without an entry) reads as the empty name.
    name = effectNames[effectChooser.getSelectedItemIndex()];
    // An empty name that is not in the list gives -1, which EffectSlotComponent::setEffect shows
    // as an empty column.
    const int k = effectNames.indexOf (name);
    listeners.call ([&] (Listener& l) { l.effectSelected (index, k); });
}
