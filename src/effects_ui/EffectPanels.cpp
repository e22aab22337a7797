/*
 * Builds the control panels of the rack effects, one constructor per panel. Each constructor adds
 * knobs under short parameter names and captions under visible text, then calls
 * finishConstruction; meters and bindingOrder, where a panel has them, follow after that call.
 * Positions are fractions below 1, while caption and meter sizes are whole numbers such as 90 and
 * 24. The rack supplies the parameter prefix later through bindToParameters, so the names here
 * carry none.
 */
#include "EffectPanels.h"

DistortionComponent::DistortionComponent()
{
    addKnob ("distAmt", 0.36f, 0.34f);
    addCaption ("Boost", 0.28f, 0.5333f, 90, 24);
    finishConstruction();
}

CompressorComponent::CompressorComponent()
{
    addKnob ("compThresh", 0.36f, 0.1f);
    addKnob ("compMakeUp", 0.36f, 0.7f);
    addKnob ("compRatio", 0.36f, 0.4f);
    addCaption ("Threshold", 0.24f, 0.2933f, 104, 24);
    addCaption ("Ratio", 0.16f, 0.5867f, 144, 24);
    addCaption ("Makeup Gain", 0.16f, 0.88f, 144, 24);
    finishConstruction();
    // Kept as a pointer because the reading is set from outside the panel; the meter has no entry
    // in bindingOrder.
    meter = &addMeter (0.76f, 0.08f, 25, 88);
    bindingOrder = { "compRatio", "compThresh", "compMakeUp" };
}

DelayComponent::DelayComponent()
{
    addKnob ("dspe", 0.13f, 0.1233f);
    addKnob ("dfee", 0.58f, 0.1233f);
    addKnob ("dDamp", 0.13f, 0.4167f);
    addKnob ("dMod", 0.58f, 0.4167f);
    addKnob ("dLcut", 0.13f, 0.71f);
    addKnob ("dmix", 0.58f, 0.71f);
    addSwitch ("PingPong", "dPingPong", 0.24f, 0.0f, 100, 34);
    addCaption ("Rate", 0.08f, 0.32f, 76, 24);
    addCaption ("Feedback", 0.48f, 0.32f, 104, 24);
    addCaption ("Damping", 0.04f, 0.6133f, 96, 24);
    addCaption ("Detune", 0.48f, 0.6133f, 104, 24);
    addCaption ("Low Cut", 0.04f, 0.9067f, 96, 24);
    addCaption ("Gain", 0.48f, 0.9067f, 104, 24);
    finishConstruction();
    // Holds the six knob names and the switch's name in an order of its own: dLcut stands before
    // dMod, though dMod was added first. A renamed control has to change in both places.
    bindingOrder = { "dspe", "dfee", "dDamp", "dLcut", "dMod", "dmix", "dPingPong" };
}

ReverbComponent::ReverbComponent()
{
    addKnob ("verbPreDelay", 0.13f, 0.1f);
    addKnob ("verbSize", 0.58f, 0.1f);
    addKnob ("verbWidth", 0.13f, 0.4f);
    addKnob ("verbDamp", 0.58f, 0.4f);
    addKnob ("verbMix", 0.58f, 0.7f);
    addKnob ("verbHighcut", 0.13f, 0.7f);
    addCaption ("PreDelay", 0.04f, 0.2933f, 96, 24);
    addCaption ("Size", 0.48f, 0.2933f, 96, 24);
    addCaption ("Width", 0.04f, 0.5867f, 96, 24);
    addCaption ("Damping", 0.48f, 0.5867f, 96, 24);
    addCaption ("High Cut", 0.04f, 0.88f, 96, 24);
    addCaption ("Mix", 0.48f, 0.88f, 96, 24);
    finishConstruction();
    bindingOrder = { "verbSize", "verbWidth", "verbPreDelay", "verbDamp", "verbHighcut", "verbMix" };
}

ChorusComponent::ChorusComponent()
{
    addKnob ("chorRate", 0.13f, 0.16f);
    addKnob ("chorMix", 0.58f, 0.58f);
    addKnob ("chorDepth", 0.58f, 0.16f);
    addKnob ("chorLowpass", 0.13f, 0.58f);
    addCaption ("Rate", 0.12f, 0.3467f, 64, 24);
    addCaption ("Depth", 0.52f, 0.3467f, 88, 24);
    addCaption ("Lowpass", 0.04f, 0.7733f, 96, 24);
    addCaption ("Mix", 0.56f, 0.7733f, 64, 24);
    finishConstruction();
    bindingOrder = { "chorRate", "chorDepth", "chorLowpass", "chorMix" };
}

// The lowpass panel passes lowcut and lowRes, the highpass panel highcut and highRes; neither adds
// anything in its own constructor body.
FilterPanelComponent::FilterPanelComponent (const juce::String& cutoffSuffix, const juce::String& resonanceSuffix)
{
    addKnob (cutoffSuffix, 0.36f, 0.16f);
    addKnob (resonanceSuffix, 0.36f, 0.58f);
    addCaption ("Cutoff Freq", 0.2f, 0.38f, 128, 24);
    addCaption ("Resonance", 0.2f, 0.8f, 128, 24);
    finishConstruction();
}

ClipperComponent::ClipperComponent()
{
    addKnob ("clipGain", 0.36f, 0.16f);
    addKnob ("clipThresh", 0.36f, 0.58f);
    addCaption ("Input Gain", 0.2f, 0.38f, 128, 24);
    addCaption ("Threshold", 0.2f, 0.8f, 124, 24);
    finishConstruction();
    bindingOrder = { "clipThresh", "clipGain" };
}

InflateComponent::InflateComponent()
{
    addKnob ("inflaPos", 0.36f, 0.16f);
    addKnob ("inflaNeg", 0.36f, 0.58f);
    addCaption ("Positive", 0.2f, 0.38f, 124, 24);
    addCaption ("Negative", 0.2f, 0.8f, 124, 24);
    finishConstruction();
}

MultibandComponent::MultibandComponent()
{
    addKnob ("lowThresh", 0.13f, 0.1f);
    addKnob ("lowGain", 0.57f, 0.1f);
    addKnob ("midThresh", 0.13f, 0.3967f);
    addKnob ("midGain", 0.57f, 0.3967f);
    addKnob ("highGain", 0.57f, 0.6933f);
    addKnob ("highThresh", 0.13f, 0.6933f);

    // The captions follow the knob rows: the low knobs at 0.1 have theirs at 0.2933, the middle
    // ones at 0.3967 have theirs at 0.5867. Moving a row means changing its knobs, this loop and
    // the next one.
    for (float y : { 0.2933f, 0.5867f, 0.88f })
        addCaption ("Threshold", 0.04f, y, 96, 24);

    for (float y : { 0.2933f, 0.5867f, 0.88f })
        addCaption ("Gain", 0.52f, y, 80, 24);

    finishConstruction();
    // The index is the band, low to high, as setMultibandMeters writes them. That method
    // dereferences all three pointers, so each must be set here.
    meters[0] = &addMeter (0.43f, 0.08f, 25, 72);
    meters[1] = &addMeter (0.43f, 0.3733f, 25, 72);
    meters[2] = &addMeter (0.43f, 0.6667f, 25, 72);
    bindingOrder = { "lowGain", "lowThresh", "midGain", "midThresh", "highGain", "highThresh" };
}
