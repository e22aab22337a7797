#pragma once

#include <JuceHeader.h>
#include "widgets/Artwork.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/Knob.h"

// The controls the effect editors are made of, from the widget kit.

// A film-strip knob with the shared small strip.
class FxKnob : public veltrin::Knob
{
public:
    FxKnob() { setFilmStrip (Artwork::get (Artwork::smallKnobStrip), Artwork::smallKnobFrames, true); }
};

// A text toggle drawn by the look-and-feel: filled in the "on" colour while its toggle
// state is on, so the selected rack and tab stand out from the others.
class FxToggleButton : public veltrin::ImageToggleButton
{
public:
    FxToggleButton() = default;
    explicit FxToggleButton (const juce::String& text) { setButtonText (text); }
};

// A slot's on/off switch; the highlight marks the selected tab.
class FxOnOffButton : public OnOffButton
{
public:
    FxOnOffButton() { setClickingTogglesState (true); }
};
