#pragma once

#include "DragOrderTabs.h"
#include "EffectPanels.h"
#include "EffectSlotComponent.h"
#include "TapeComponent.h"

class VeltrinCutwynAudioProcessor;

// One effect rack: ten slot columns under a row of draggable slot tabs, and one panel
// per effect that the column of the slot choosing that effect shows.
class EffectRackComponent : public juce::Component,
                            public DragOrderTabs::Listener,
                            public veltrin::StringParameter::Listener
{
public:
    static constexpr int numSlots = 10;

    EffectRackComponent (veltrin::IntArrayProperty& slotOrder, VeltrinCutwynAudioProcessor& processor);
    ~EffectRackComponent() override;

    void bindToParameters (veltrin::PluginState* state, const juce::String& prefix);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void tabEffectChanged (int tabIndex, int effectTypeIndex) override;
    void stringValueChanged (const juce::String& name, const juce::String& value) override;

    // The multiband panel's three band meters (low, mid, high), without notification.
    void setMultibandMeters (float low, float mid, float high);

    // The panel with the given panel index (effect-type index - 1), or null.
    EffectComponent* getPanel (int panelIndex) const noexcept;

    VeltrinCutwynAudioProcessor* processor;
    veltrin::PluginState* pluginState = nullptr;
    juce::String prefix;
    juce::String noiseParameterId;

    ChorusComponent chorus;
    ReverbComponent reverb;
    CompressorComponent compressor;
    DistortionComponent distortion;
    TapeComponent tape;
    DelayComponent delay;
    LowpassComponent lowpass;
    HighpassComponent highpass;
    InflateComponent inflate;
    ClipperComponent clipper;
    MultibandComponent multiband;

    const juce::StringArray* effectTypeNames;
    EffectSlotComponent slots[numSlots];
    DragOrderTabs tabs;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRackComponent)
};
