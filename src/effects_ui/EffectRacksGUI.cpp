/*
 * Builds the four racks and their selector buttons, shows one rack at a time and connects the slot
 * controls to the parameters. Index 0 is the master rack and 1 to 3 are the FX racks; buttons,
 * racks and prefixes share this numbering. The constructor creates every rack before it calls
 * buttonClicked, which touches all four, and ends with bindAll.
 */
#include "EffectRacksGUI.h"
#include "core/VeltrinCutwynAudioProcessor.h"

EffectRacksGUI::EffectRacksGUI (veltrin::PluginState& state) : pluginState (&state)
{
    const char* texts[] = { "Master", "1", "2", "3" };

    for (int i = 0; i < 4; ++i)
    {
        auto* b = getRackButton (i);
        addAndMakeVisible (b);
        b->setButtonText (texts[i]);
        b->addListener (this);
        b->getProperties().set ("ShowLine", true);
    }

    // The reference cast throws std::bad_cast if the state belongs to another type of processor.
    auto& processor = dynamic_cast<VeltrinCutwynAudioProcessor&> (state.getProcessor());

    for (int i = 0; i < 4; ++i)
    {
        auto* order = state.getIntArrayProperty ("fxOrder" + juce::String (i + 1));
        jassert (order != nullptr);
        racks[(size_t) i] = std::make_unique<EffectRackComponent> (*order, processor);
        // Added hidden; the buttonClicked call below makes the chosen rack visible.
        addChildComponent (*racks[(size_t) i]);
    }

    if (processor.isMultiOutputEdition())
    {
        // The master rack is never processed in this edition: its button stays off and says
        // why, and the editor opens on rack 1 whatever rack the state last showed.
        masterButton.setEnabled (false);
        masterButton.setTooltip (masterRackUnusedTooltip);
        buttonClicked (&rack1Button);
    }
    else
    {
        // A stored value outside 1 to 3, such as 7, falls back to the master rack.
        const int chosen = (int) state.getProperty ("EffectTab");
        buttonClicked (getRackButton (chosen >= 1 && chosen <= 3 ? chosen : 0));
    }

    bindAll();
}

EffectRacksGUI::~EffectRacksGUI()
{
    // Each bound rack unregisters from pluginState as it is destroyed, so the state must outlive
    // this component.
    for (int i = 3; i >= 0; --i)
        racks[(size_t) i].reset();

    for (int i = 0; i < 4; ++i)
        getRackButton (i)->removeListener (this);
}

FxToggleButton* EffectRacksGUI::getRackButton (int index) noexcept
{
    switch (index)
    {
        case 1: return &rack1Button;
        case 2: return &rack2Button;
        case 3: return &rack3Button;
        default: return &masterButton;
    }
}

void EffectRacksGUI::paint (juce::Graphics& g)
{
    g.setColour (findColour (0x99002020));
    g.fillRect (6, 1, getWidth() - 12, 48);
}

void EffectRacksGUI::resized()
{
    masterButton.setBounds (200, 0, 160, 50);
    rack1Button.setBounds (364, 0, 80, 50);
    rack2Button.setBounds (444, 0, 80, 50);
    rack3Button.setBounds (524, 0, 80, 50);

    // Hidden racks are laid out too, so switching racks needs no new layout.
    for (auto& rack : racks)
        rack->setBounds (0, 56, getWidth(), getHeight() - 56);
}

void EffectRacksGUI::buttonClicked (juce::Button* button)
{
    int chosen = -1;

    for (int i = 0; i < 4; ++i)
        if (button == getRackButton (i))
            chosen = i;

    if (chosen < 0)
        return;

    for (int i = 0; i < 4; ++i)
    {
        // Set without notification, so updating the four buttons does not call back into their
        // listeners.
        getRackButton (i)->setToggleState (i == chosen, juce::dontSendNotification);
        racks[(size_t) i]->setVisible (i == chosen);
    }

    pluginState->setProperty ("EffectTab", chosen);
}

void EffectRacksGUI::bindAll()
{
    static const char* prefixes[] = { "M", "FX1", "FX2", "FX3" };

    // Slot numbers in the identifiers start at 1: rack 1, column 0 gives FX1fxS1On here and
    // FX1fxS1fx in the next loop.
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < EffectRackComponent::numSlots; ++j)
            pluginState->attachButton (prefixes[r] + juce::String ("fxS") + juce::String (j + 1) + "On",
                                       &racks[(size_t) r]->tabs.getTab (j)->onOffButton);

    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < EffectRackComponent::numSlots; ++j)
            pluginState->attachComboBox (prefixes[r] + juce::String ("fxS") + juce::String (j + 1) + "fx",
                                         &racks[(size_t) r]->tabs.getTab (j)->effectChooser);

    for (int r = 0; r < 4; ++r)
        racks[(size_t) r]->bindToParameters (pluginState, prefixes[r]);
}
