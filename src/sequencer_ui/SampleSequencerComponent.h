#pragma once

#include <JuceHeader.h>
#include "core/PluginState.h"
#include "editor/SampleLoaderButton.h"
#include "sequencer_ui/MidiFileDragButton.h"
#include "sequencer_ui/PianoRollComponent.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/Knob.h"
#include "widgets/TymoComboBox.h"

// The bass sample's row of the bass page: the sample button and its gain, pan, pitch
// (semitones) and fine-tuning knobs with their captions. The main layout binds them.
class SampleTrackBass : public juce::Component
{
public:
    explicit SampleTrackBass (juce::AudioFormatManager& formatManager);
    ~SampleTrackBass() override;

    void resized() override;

    SampleLoaderButton& getSampleButton() noexcept { return *sampleButton; }
    veltrin::Knob& getLevelKnob() noexcept          { return levelKnob; }
    veltrin::Knob& getPanKnob() noexcept            { return panKnob; }
    veltrin::Knob& getPitchKnob() noexcept          { return pitchKnob; }
    veltrin::Knob& getFineKnob() noexcept           { return fineKnob; }
    juce::Label& getGainLabel() noexcept            { return gainLabel; }
    juce::Label& getPanLabel() noexcept             { return panLabel; }
    juce::Label& getPitchLabel() noexcept           { return pitchLabel; }
    juce::Label& getFineLabel() noexcept            { return fineLabel; }

private:
    std::unique_ptr<SampleLoaderButton> sampleButton;
    veltrin::Knob levelKnob, panKnob, pitchKnob, fineKnob;
    juce::Label gainLabel, panLabel, pitchLabel, fineLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleTrackBass)
};

// The "BASS SEQUENCER" page: the bass sample's row and the side-chain section (the switch
// that lets the drum tracks marked "SC" duck the bass, its threshold and release and the
// gain-reduction meter) on the left, the bass pattern's roll with its own key strip on the
// bass keyboard on the right, the zoom choice and the MIDI drag button above. A click on
// the sample button auditions the bass sample. The main layout binds every control; the
// page never sets a value. Message thread only.
class SampleSequencerComponent : public juce::Component,
                                 public juce::Button::Listener,
                                 public juce::ComboBox::Listener
{
public:
    explicit SampleSequencerComponent (veltrin::KeyboardState& bassKeyboardState);
    ~SampleSequencerComponent() override;

    void setPluginState (veltrin::PluginState* state) noexcept { pluginState = state; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    //==============================================================================
    PianoRollComponent& getRoll() noexcept               { return *roll; }
    SampleTrackBass& getTrack() noexcept                 { return *track; }
    veltrin::Knob& getThresholdKnob() noexcept           { return thresholdKnob; }
    veltrin::Knob& getReleaseKnob() noexcept             { return releaseKnob; }
    veltrin::ImageToggleButton& getSideChainButton() noexcept { return sideChainButton; }
    veltrin::Knob& getSideChainMeter() noexcept          { return sideChainMeter; }
    MidiFileDragButton& getDragButton() noexcept         { return dragButton; }
    veltrin::TymoComboBox& getZoomBox() noexcept         { return zoomBox; }
    juce::Label& getSideChainTitle() noexcept            { return sideChainTitle; }

private:
    void audition();

    // Before the row whose sample button reads with it.
    juce::AudioFormatManager formatManager;
    std::unique_ptr<PianoRollComponent> roll;
    std::unique_ptr<SampleTrackBass> track;
    veltrin::Knob thresholdKnob, releaseKnob;
    veltrin::ImageToggleButton sideChainButton;
    veltrin::Knob sideChainMeter;
    MidiFileDragButton dragButton { "Drag Midi" };
    juce::Image background;
    veltrin::TymoComboBox zoomBox;
    juce::Label zoomLabel, thresholdLabel, releaseLabel, sideChainTitle;
    veltrin::PluginState* pluginState = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleSequencerComponent)
};
