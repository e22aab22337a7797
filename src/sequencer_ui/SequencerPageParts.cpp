/*
 * Set-up and painting helpers that keep no state of their own and work directly on the components
 * passed in, which stay the caller's.
 */
#include "sequencer_ui/SequencerPageParts.h"
#include "sequencer_ui/PianoRollComponent.h"
#include "widgets/Artwork.h"

namespace sequencerpage
{
    void setUpLabel (juce::Label& label, const juce::String& text, float fontHeight)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (fontHeight, juce::Font::plain));
        label.setJustificationType (juce::Justification::centred);
        label.setEditable (false, false, false);
    }

    void setUpDragButton (MidiFileDragButton& button, juce::Component& page, juce::Button::Listener* listener)
    {
        button.setButtonText ("Drag Midi");
        button.getProperties().set ("ShowLine", true);
        // A click leaves no on state behind, so the button behaves as a plain push button.
        button.setClickingTogglesState (false);
        page.addAndMakeVisible (button);
        button.addListener (listener);
        button.setTooltip ("Drag out of Cutwyn to export as a midi file.");
    }

    void useSmallKnobStrip (veltrin::Knob& knob)
    {
        knob.setFilmStrip (Artwork::get (Artwork::smallKnobStrip), Artwork::smallKnobFrames, true);
    }

    void zoomRoll (PianoRollComponent& roll, int zoomChoiceId)
    {
        // An unlisted id, such as the 0 a JUCE combo box gives when nothing is selected, leaves
        // the zoom as it is.
        switch (zoomChoiceId)
        {
            case 1: roll.setZoom (4.0f); break;
            case 2: roll.setZoom (2.0f); break;
            case 3: roll.setZoom (1.0f); break;
            default: break;
        }
    }

    void paintBackground (juce::Graphics& g, const juce::Component& page, const juce::Image& background)
    {
        if (background.isValid())
            g.drawImageAt (background, 0, 0);

        // The number is a colour id looked up through the page, not the colour itself.
        g.setColour (page.findColour (0x99002020));
        // Leaves 6 pixels free on each side: a page 1000 wide gets a bar from 6 to 994.
        g.fillRect (6, 19, page.getWidth() - 12, 48);
    }
}
