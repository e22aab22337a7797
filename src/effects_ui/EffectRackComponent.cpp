/*
 * Joins the slot tabs, the slot columns and the effect panels of one rack. An effect change
 * arrives in tabEffectChanged, which tells the slot to show the matching panel. The panels are
 * members of the rack and the slots only point to them, so a panel moves between columns and sits
 * in one at a time. bindToParameters ties the panels to one parameter prefix and starts the
 * listening for noise names.
 */
#include "EffectRackComponent.h"
#include "widgets/MessageThreadCall.h"
#include "core/VeltrinCutwynAudioProcessor.h"

EffectRackComponent::EffectRackComponent (veltrin::IntArrayProperty& slotOrder, VeltrinCutwynAudioProcessor& p)
    : processor (&p),
      effectTypeNames (&p.lists.effectTypes),
      tabs (p.lists.effectTypes, slotOrder)
{
    // The position in this list is the panel index, one less than the effect-type index: Reverb
    // stands at 3 and answers to type 4. The order has to follow the effect-type list after "No
    // Effect", with numPanels rows.
    const std::pair<EffectComponent*, const char*> list[] = {
        { &distortion, "Vodar-E" }, { &compressor, "RI-ZA2" }, { &delay, "Delay" }, { &reverb, "Reverb" },
        { &chorus, "Chorus" },      { &tape, "Analog" },       { &lowpass, "Lowpass" }, { &highpass, "Highpass" },
        { &clipper, "Clipper" },    { &inflate, "Saturate" },  { &multiband, "Multiband" }
    };

    for (int i = 0; i < EffectSlotComponent::numPanels; ++i)
        list[i].first->setEffectName (i, list[i].second);

    for (int j = 0; j < numSlots; ++j)
    {
        slots[j].slotIndex = j;
        tabs.addTab ("No Effect", j, &slots[j]);
    }

    addAndMakeVisible (tabs);

    for (auto& slot : slots)
        addAndMakeVisible (slot);

    tabs.addListener (this);

    // Every slot gets the same pointers, which is why getPanel can read them from slot 0.
    for (auto& slot : slots)
        for (int i = 0; i < EffectSlotComponent::numPanels; ++i)
            slot.panels[(size_t) i] = list[i].first;
}

EffectRackComponent::~EffectRackComponent()
{
    tabs.removeListener (this);

    if (pluginState != nullptr)
        pluginState->removeStringParameterListener (noiseParameterId, this);

    // Detaches the panels without deleting them; they are members, destroyed after the slots
    // because they are declared earlier.
    for (auto& slot : slots)
        slot.removeAllChildren();
}

void EffectRackComponent::setMultibandMeters (float low, float mid, float high)
{
    const float values[] = { low, mid, high };

    for (int band = 0; band < 3; ++band)
        multiband.meters[band]->setValue (values[band], juce::dontSendNotification);
}

EffectComponent* EffectRackComponent::getPanel (int panelIndex) const noexcept
{
    return juce::isPositiveAndBelow (panelIndex, EffectSlotComponent::numPanels) ? slots[0].panels[(size_t) panelIndex]
                                                                                  : nullptr;
}

void EffectRackComponent::bindToParameters (veltrin::PluginState* state, const juce::String& newPrefix)
{
    if (state == nullptr)
        return;

    // Has to come before noiseParameterId is overwritten, since a second binding needs the old
    // identifier to unregister.
    if (pluginState != nullptr)
        pluginState->removeStringParameterListener (noiseParameterId, this);

    pluginState = state;
    prefix = newPrefix;
    noiseParameterId = prefix + "analogNoise";

    // Prefix M gives rack 0 and FX2 gives rack 2; an unknown prefix gives -1 and leaves the tape's
    // rack number unchanged.
    const int rack = juce::StringArray { "M", "FX1", "FX2", "FX3" }.indexOf (prefix);
    if (rack >= 0)
        tape.rackNumber = rack;

    for (auto* panel : std::initializer_list<EffectComponent*> { &distortion, &compressor, &delay, &reverb, &chorus })
        panel->bindToParameters (*state, prefix);

    tape.noiseFolder = state->getContentFolder().getChildFile ("Noise Samples");
    tape.processor = processor;
    state->addStringParameterListener (noiseParameterId, this);
    tape.setNoiseName (state->getStringValue (noiseParameterId));

    for (auto* panel : std::initializer_list<EffectComponent*> { &tape, &lowpass, &highpass, &inflate, &clipper, &multiband })
        panel->bindToParameters (*state, prefix);
}

void EffectRackComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff23252a));
    const int w = getWidth() / numSlots;

    for (int k = 1; k < numSlots; ++k)
        g.drawRect (k * w, 30, 2, getHeight() - 30, 2);
}

void EffectRackComponent::resized()
{
    tabs.setBounds (0, 0, getWidth(), 40);
    // Called explicitly because setBounds causes no resize of the bar when only the rack's height
    // has changed.
    tabs.layoutTabs();
}

void EffectRackComponent::tabEffectChanged (int tabIndex, int effectTypeIndex)
{
    if (! juce::isPositiveAndBelow (tabIndex, numSlots))
        return;

    // Read before setEffect replaces the slot's choice. If slots 2 and 5 both chose Delay and slot
    // 5 shows it, switching slot 5 to Reverb leaves the Delay panel without a parent, and the
    // search below gives it to slot 2.
    auto* previous = slots[tabIndex].getPanel();
    slots[tabIndex].setEffect (effectTypeIndex);

    // A panel exists once per rack. When this slot gave up a panel that another slot
    // still chooses (host or preset can give two slots one effect), that slot shows it.
    if (previous != nullptr && previous->getParentComponent() == nullptr)
        for (auto& slot : slots)
            if (slot.getPanel() == previous)
            {
                slot.showPanel();
                break;
            }
}

void EffectRackComponent::stringValueChanged (const juce::String& name, const juce::String& value)
{
    if (name != noiseParameterId)
        return;

    // The value may be set off the message thread (a state restored by the host).
    veltrin::callOnMessageThread (*this, [value] (EffectRackComponent& rack) { rack.tape.setNoiseName (value); });
}
