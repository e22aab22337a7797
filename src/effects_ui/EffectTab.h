#pragma once

#include "EffectUiControls.h"

// The head of one slot column: the slot's on/off switch, a face that names the slot's
// effect (pressed and dragged to reorder the slots) and an "FX" button with the menu of
// the effects not yet used in the rack. The hidden chooser carries the slot's effect
// parameter.
class EffectTab : public juce::Component,
                  public juce::Button::Listener,
                  public juce::ComboBox::Listener
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void tabClicked (bool onOffButtonClicked, juce::Button* button, int tabIndex,
                                 const juce::String& faceText) = 0;
        virtual void effectSelected (int tabIndex, int effectTypeIndex) = 0;
    };

    EffectTab (const juce::StringArray& effectTypeList, juce::StringArray* usedNames);
    ~EffectTab() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    // The entries of the effect menu: the effect-type list without the names in use in
    // the rack ("No Effect" is never in use, so it always comes first).
    juce::StringArray getMenuNames() const;

    // Opens the effect menu at the "FX" button; the choice arrives in effectMenuResult.
    void showEffectMenu();

    // The effect menu's result handler: `result` is the chosen item's identifier (1-based
    // position in `offered`), 0 or less when the menu was dismissed.
    void effectMenuResult (int result, const juce::StringArray& offered);

    FxOnOffButton onOffButton;
    juce::ComboBox effectChooser;
    juce::Component* content = nullptr;
    juce::String name { "No Effect" };
    juce::StringArray effectNames;
    juce::StringArray* usedNames = nullptr;
    FxToggleButton fxButton { "FX" };
    juce::ListenerList<Listener> listeners;
    FxToggleButton face;
    int index = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectTab)
};
