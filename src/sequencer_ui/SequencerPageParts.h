#pragma once

#include <JuceHeader.h>
#include "widgets/Knob.h"

class MidiFileDragButton;
class PianoRollComponent;

// What the drum, bass and playlist pages build and draw alike.
namespace sequencerpage
{
    // A plain, centred caption that cannot be edited.
    void setUpLabel (juce::Label& label, const juce::String& text, float fontHeight);

    // The "Drag Midi" button of the drum and bass pages, shown on the page and heard by it.
    void setUpDragButton (MidiFileDragButton& button, juce::Component& page, juce::Button::Listener* listener);

    // The small 128-frame knob film strip of the track rows.
    void useSmallKnobStrip (veltrin::Knob& knob);

    // The roll's zoom for the item of a page's zoom choice: "25%" (id 1) shows four times
    // the span, "50%" (id 2) twice, "100%" (id 3) the plain span.
    void zoomRoll (PianoRollComponent& roll, int zoomChoiceId);

    // The shared page artwork 1:1 at the page's origin, then the bar behind the row of
    // controls at the top.
    void paintBackground (juce::Graphics& g, const juce::Component& page, const juce::Image& background);
}
