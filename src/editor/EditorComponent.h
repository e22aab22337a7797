#pragma once

#include <JuceHeader.h>
#include "VeltrinAudioThumbnail.h"
#include "core/PluginState.h"
#include "effects_ui/EffectRacksGUI.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/Keys.h"
#include "widgets/Knob.h"
#include "widgets/TymoComboBox.h"

class VeltrinCutwynAudioProcessor;

// The "MAIN EDITOR" page of the sequencer area: the controls of the loop as a whole, of
// the selected slice and of the amplitude envelope, "Latch", the effect rack editor and
// the on-screen key strip. The page creates and places its controls; the main layout
// binds most of them to their parameters and keeps the slice controls in step with the
// selected slice. The page's own actions: the slice "Loop"/"Reverse" toggles write the
// selected slice's record, the whole-loop toggles switch their slice counterparts off and
// on, "Latch" goes to the processor, KEY and SCALE name the loop's key and scale, and
// "PITCH SHIFT" keeps KEY showing the transposed key.
//
// Every control sits at its place in the main layout's 2776 x 1768 design space; the
// page itself lies at (534, 670) there and is 2240 x 1098.
class EditorComponent : public juce::Component,
                        public juce::Button::Listener,
                        public juce::ComboBox::Listener
{
public:
    EditorComponent (veltrin::KeyboardState& keyboardState, veltrin::PluginState& state);
    ~EditorComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    // Shows in KEY the loop's key moved up by the given semitones (-12 to 12), without
    // changing the "key" parameter or the loop's key name.
    void updateKeyFromPitch (int semitones);

    // The slice picture's area, in the page's coordinates, and the area repainted when
    // the slices or the selection change.
    juce::Rectangle<int> getSlicePictureArea() const noexcept  { return { originX + 1724, originY + 756, 594, 146 }; }
    juce::Rectangle<int> getSliceRepaintArea() const noexcept  { return { originX + 1722, originY + 754, 598, 150 }; }

    // The page's design position is (-originX, -originY).
    int originX = 0, originY = 0;
    // The selected slice's start and end in seconds, written by the main layout.
    float sliceStart = 0.0f, sliceEnd = 0.0f;
    // The sample display's waveform, drawn for the slice picture; not owned.
    VeltrinAudioThumbnail* thumbnail = nullptr;

    std::unique_ptr<veltrin::Knob> gateKnob;
    std::unique_ptr<Keys> keys;
    std::unique_ptr<veltrin::Knob> attackKnob, releaseKnob;
    std::unique_ptr<veltrin::ImageToggleButton> loopButton, reverseButton;
    std::unique_ptr<juce::Label> sampleHeading, sliceHeading;
    std::unique_ptr<veltrin::ImageToggleButton> sliceLoopButton, preserveFormantsButton, sliceReverseButton;
    std::unique_ptr<juce::Label> sliceNoteLabel, ampHeading;
    std::unique_ptr<veltrin::Knob> gainKnob, stretchSelector;
    std::unique_ptr<EffectRacksGUI> effectRacks;
    std::unique_ptr<veltrin::Knob> pitchKnob, formantKnob, detuneKnob, routingSelector, slicePitchKnob,
                                   fadeInKnob, fadeOutKnob;
    std::unique_ptr<veltrin::ImageToggleButton> latchButton;

    static constexpr int numCaptions = 14;
    juce::Label captions[numCaptions];
    veltrin::TymoComboBox keyBox, scaleBox;

    static constexpr const char* latchTooltip =
        "Latch Mode: The slice will play until another key is pressed, or the Slice finishes, ignoring note offs. "
        "If 'Play To end' is on then the Slice will play until the end of the sample. **Warning** This is designed "
        "for live playing of Slices. If using the Slice sequencer this can have unexpected results and should be "
        "turned off! ";

private:
    void loadImages();
    // The page's position in the main layout: its own position and its parents' added up
    // to the layout (the component that the editor holds, or the outermost one).
    juce::Point<int> getPositionInLayout() const;

    veltrin::PluginState* pluginState = nullptr;
    VeltrinCutwynAudioProcessor* processor = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorComponent)
};
