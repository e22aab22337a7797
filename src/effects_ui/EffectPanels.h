#pragma once

#include "EffectComponent.h"

// The panels of the rack effects; each paints nothing of its own (transparent).
#define VELTRIN_EFFECT_PANEL(Name)                          \
    class Name : public EffectComponent                     \
    {                                                       \
    public:                                                 \
        Name();                                             \
        void paint (juce::Graphics&) override {}            \
    };

VELTRIN_EFFECT_PANEL (DistortionComponent)
VELTRIN_EFFECT_PANEL (DelayComponent)
VELTRIN_EFFECT_PANEL (ReverbComponent)
VELTRIN_EFFECT_PANEL (ChorusComponent)
VELTRIN_EFFECT_PANEL (ClipperComponent)
VELTRIN_EFFECT_PANEL (InflateComponent)

#undef VELTRIN_EFFECT_PANEL

class CompressorComponent : public EffectComponent
{
public:
    CompressorComponent();
    void paint (juce::Graphics&) override {}

    // Gain reduction: the editor's timer sets it to -6 minus the compressor's reading.
    FxKnob* meter = nullptr;
};

class MultibandComponent : public EffectComponent
{
public:
    MultibandComponent();
    void paint (juce::Graphics&) override {}

    // Low, mid and high band gain reduction.
    FxKnob* meters[3] = {};
};

// The two filter panels share one layout and differ in their suffixes.
class FilterPanelComponent : public EffectComponent
{
public:
    FilterPanelComponent (const juce::String& cutoffSuffix, const juce::String& resonanceSuffix);
    void paint (juce::Graphics&) override {}
};

class LowpassComponent : public FilterPanelComponent
{
public:
    LowpassComponent() : FilterPanelComponent ("lowcut", "lowRes") {}
};

class HighpassComponent : public FilterPanelComponent
{
public:
    HighpassComponent() : FilterPanelComponent ("highcut", "highRes") {}
};
