#pragma once

#include <JuceHeader.h>
#include <array>
#include "core/PluginState.h"
#include "editor/SampleLoaderButton.h"
#include "sequencer_ui/MidiFileDragButton.h"
#include "sequencer_ui/PianoRollComponent.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/Knob.h"
#include "widgets/TymoComboBox.h"

// One drum track row of the drum page: the pad's sample button, its level, pan, pitch
// and reverb-send knobs, the side-chain ("SC") and mute ("M") switches and its number.
// The main layout binds the controls; the page listens to the buttons.
class SampleTrack : public juce::Component
{
public:
    SampleTrack (juce::AudioFormatManager& formatManager, int trackNumber);
    ~SampleTrack() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    SampleLoaderButton& getSampleButton() noexcept      { return *sampleButton; }
    veltrin::Knob& getLevelKnob() noexcept              { return levelKnob; }
    veltrin::Knob& getPanKnob() noexcept                { return panKnob; }
    veltrin::Knob& getPitchKnob() noexcept              { return pitchKnob; }
    veltrin::Knob& getReverbKnob() noexcept             { return reverbKnob; }
    veltrin::ImageToggleButton& getSideChainButton() noexcept { return sideChainButton; }
    veltrin::ImageToggleButton& getMuteButton() noexcept      { return muteButton; }
    int getTrackNumber() const noexcept                 { return trackNumber; }

private:
    std::unique_ptr<SampleLoaderButton> sampleButton;
    veltrin::Knob levelKnob, panKnob, pitchKnob, reverbKnob;
    veltrin::ImageToggleButton sideChainButton, muteButton;
    juce::Label gainLabel, panLabel, pitchLabel, reverbLabel;
    juce::Label numberLabel;
    const int trackNumber;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleTrack)
};

// The "DRUM SEQUENCER" page: ten drum tracks on the left, the drum pattern's roll in
// step mode on the right (grid row r belongs to track 9 - r), the zoom and playback
// choices, swing and the MIDI drag button above the tracks, the drum reverb's knobs and
// the velocity/pan lane switch below them. A click on a track's pad auditions it and
// selects the track whose row the lanes edit; a right click opens the track menu. The
// main layout binds every control to its parameter; the page never sets a value.
// Message thread only.
class DrumSequencer : public juce::Component,
                      public juce::Button::Listener,
                      public SampleLoaderButton::RightClickListener,
                      public juce::ComboBox::Listener
{
public:
    static constexpr int numTracks = 10;

    // The track menu's items.
    enum TrackMenuItem
    {
        clearSampleItem = 1,
        clearStepsItem = 2,
        fillEveryStepItem = 3,
        fillEvery2StepsItem = 4,
        fillEvery4StepsItem = 5,
        fillEvery8StepsItem = 6
    };

    DrumSequencer();
    ~DrumSequencer() override;

    void setPluginState (veltrin::PluginState* state) noexcept { pluginState = state; }

    // Selects a track (0-9): the lanes and the roll's lane row follow its grid row and
    // only its pad is lit.
    void selectTrack (int track);
    int getSelectedTrack() const noexcept               { return selectedTrack; }
    // The mute switches show the first drum pattern's track mutes.
    void updateMuteButtons();

    // The track menu of a right-clicked pad, and what its choice does (any thread that is
    // the message thread; the menu calls it when an item is chosen, 0 = dismissed).
    void showTrackMenu (int track);
    void trackMenuItemChosen (int track, int item);

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void rightClicked (SampleLoaderButton*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    //==============================================================================
    PianoRollComponent& getRoll() noexcept              { return *roll; }
    SampleTrack& getTrack (int track) noexcept          { return *tracks[juce::jlimit (0, numTracks - 1, track)]; }
    MidiFileDragButton& getDragButton() noexcept        { return dragButton; }
    veltrin::ImageToggleButton& getVelocityButton() noexcept { return velocityButton; }
    veltrin::ImageToggleButton& getPanningButton() noexcept  { return panningButton; }
    veltrin::Knob& getReverbPreDelayKnob() noexcept     { return reverbKnobs[0]; }
    veltrin::Knob& getReverbSizeKnob() noexcept         { return reverbKnobs[1]; }
    veltrin::Knob& getReverbDampingKnob() noexcept      { return reverbKnobs[2]; }
    veltrin::Knob& getReverbWidthKnob() noexcept        { return reverbKnobs[3]; }
    veltrin::TymoComboBox& getPlaybackBox() noexcept    { return playbackBox; }
    veltrin::Knob& getSwingKnob() noexcept              { return swingKnob; }
    veltrin::TymoComboBox& getZoomBox() noexcept        { return zoomBox; }

private:
    int trackOf (const juce::Component* button) const;
    void audition (int track);

    std::unique_ptr<PianoRollComponent> roll;
    int selectedTrack = 0;
    MidiFileDragButton dragButton { "Drag Midi" };
    veltrin::PluginState* pluginState = nullptr;
    juce::AudioFormatManager formatManager;
    juce::OwnedArray<SampleTrack> tracks;
    veltrin::ImageToggleButton velocityButton, panningButton;
    std::array<veltrin::Knob, 4> reverbKnobs;
    veltrin::TymoComboBox playbackBox;
    veltrin::Knob swingKnob;
    juce::Image background;
    veltrin::TymoComboBox zoomBox;
    juce::Label zoomLabel, playbackLabel, reverbLabel, preDelayLabel, sizeLabel, widthLabel, dampingLabel;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DrumSequencer)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumSequencer)
};
