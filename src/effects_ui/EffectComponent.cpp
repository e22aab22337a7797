/*
 * Builds, places and binds the controls of an effect panel. The add helpers create a child, hand
 * it to owned and record its placement; knobs and switches also record a parameter suffix.
 * resized() turns the placements into bounds, and bindToParameters() later looks up each suffix
 * and attaches the control it finds. A derived panel adds its children first and calls
 * finishConstruction() last.
 */
#include "EffectComponent.h"

#include <cmath>

int effectPanelRound (float value)
{
    // nearbyint() follows the current rounding mode; under the default one 2.5 gives 2 and 3.5
    // gives 4.
    return (int) std::nearbyint (value);
}

void EffectComponent::paint (juce::Graphics& g)
{
    const auto r = juce::Rectangle<float> (2.0f, 2.0f, (float) juce::jmax (0, getWidth() - 4),
                                           (float) juce::jmax (0, getHeight() - 4));
    g.setColour (juce::Colour (0xff808080));
    // The 2 pixel outline is centred on the rectangle's edge, and the fill drawn afterwards covers
    // its inner half.
    g.drawRoundedRectangle (r, 5.0f, 2.0f);
    g.setColour (juce::Colour (0xff555555));
    g.fillRoundedRectangle (r, 5.0f);
}

void EffectComponent::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();

    for (auto& p : placements)
    {
        const int x = effectPanelRound (p.fx * w);
        const int y = effectPanelRound (p.fy * h);

        // Positions always scale with the panel, but sizes only for proportional placements. At a
        // width of 200, fx = 0.25 gives x = 50, while a knob stays 60 by 54.
        if (p.proportional)
            p.component->setBounds (x, y, effectPanelRound (p.w * w), effectPanelRound (p.h * h));
        else
            p.component->setBounds (x, y, (int) p.w, (int) p.h);
    }
}

void EffectComponent::bindToParameters (veltrin::PluginState& state, const juce::String& prefix)
{
    for (auto& suffix : bindingOrder)
    {
        auto* c = findControl (suffix);

        // A suffix without a control gives null, which fails both casts and is skipped.
        if (auto* slider = dynamic_cast<juce::Slider*> (c))
            state.attachSlider (prefix + suffix, slider);
        else if (auto* button = dynamic_cast<juce::Button*> (c))
            state.attachButton (prefix + suffix, button);
    }
}

// The first match wins, so suffixes must be unique within a panel: a second control with the same
// suffix would never be attached.
juce::Component* EffectComponent::findControl (const juce::String& suffix) const
{
    for (auto& [s, c] : controls)
        if (s == suffix)
            return c;

    return nullptr;
}

void EffectComponent::place (juce::Component& c, float fx, float fy, int w, int h)
{
    // Only the address is stored, so the component must stay alive for as long as the panel can be
    // resized.
    placements.push_back ({ &c, fx, fy, (float) w, (float) h, false });
}

void EffectComponent::placeProportional (juce::Component& c, float fx, float fy, float fw, float fh)
{
    placements.push_back ({ &c, fx, fy, fw, fh, true });
}

FxKnob& EffectComponent::addKnob (const juce::String& suffix, float fx, float fy)
{
    auto* knob = new FxKnob();
    owned.add (knob);
    addAndMakeVisible (knob);
    place (*knob, fx, fy, 60, 54);
    // The suffix goes into both lists: controls for the lookup, bindingOrder for the sequence of
    // attachment. A control missing from either is not bound.
    controls.emplace_back (suffix, knob);
    bindingOrder.add (suffix);
    return *knob;
}

juce::Label& EffectComponent::addCaption (const juce::String& text, float fx, float fy, int w, int h, float fontHeight)
{
    auto* label = new juce::Label ({}, text);
    owned.add (label);
    juce::Font font (fontHeight, juce::Font::plain);
    font.setTypefaceStyle ("Regular");
    label->setFont (font);
    label->setJustificationType (juce::Justification::centred);
    label->setEditable (false, false);
    label->setColour (juce::Label::textColourId, juce::Colour (0xff000000));
    addAndMakeVisible (label);
    place (*label, fx, fy, w, h);
    return *label;
}

FxKnob& EffectComponent::addMeter (float fx, float fy, int w, int h)
{
    // A meter is a knob bound to nothing: the editor's timer writes the gain reduction.
    auto* meter = new FxKnob();
    owned.add (meter);
    addAndMakeVisible (meter);
    // An interval of 0 makes the range continuous.
    meter->setRange (-6.0, 0.0, 0.0);
    meter->setFilmStrip (Artwork::get (Artwork::meterStrip), Artwork::meterFrames, false);
    place (*meter, fx, fy, w, h);
    return *meter;
}

juce::ToggleButton& EffectComponent::addSwitch (const juce::String& text, const juce::String& suffix,
                                                float fx, float fy, int w, int h)
{
    auto* button = new juce::ToggleButton();
    owned.add (button);
    addAndMakeVisible (button);
    button->setButtonText (text);
    place (*button, fx, fy, w, h);
    controls.emplace_back (suffix, button);
    bindingOrder.add (suffix);
    return *button;
}

void EffectComponent::finishConstruction()
{
    // Changing the size from the initial 0 by 0 calls resized(), which places all children added
    // so far. One added afterwards has no bounds until the next resize.
    setSize (200, 300);
}
