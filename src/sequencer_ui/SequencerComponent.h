#pragma once

#include <JuceHeader.h>
#include "core/PluginState.h"
#include "editor/EditorComponent.h"
#include "sequencer_ui/DrumSequencer.h"
#include "sequencer_ui/PianoRollComponent.h"
#include "sequencer_ui/PlaylistSequencerComponent.h"
#include "sequencer_ui/SampleSequencerComponent.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/TymoComboBox.h"

class VeltrinCutwynAudioProcessor;

// The five-page area under the slicer panel: the main editor page, the slice roll, the
// drum, bass and playlist pages, exactly one of them shown, and above them one row of
// page tabs, the three sequencer mutes, the drum and bass routing boxes, the "Pattern" /
// "Song" mode pair and the "P" / "S" play and stop pair, which call the processor.
// It records which pattern each pattern roll shows and keeps the bass key strip's root
// marker on the key that the bass sample's transposition ("samplerSemitone") makes sound
// as written. Message thread only.
class SequencerComponent : public juce::Component,
                           public juce::Button::Listener,
                           public PatternChangeListener,
                           public veltrin::TymoAudioParameter::Listener
{
public:
    SequencerComponent (veltrin::KeyboardState& keyboardState, veltrin::KeyboardState& bassKeyboardState,
                        veltrin::PluginState& state);
    ~SequencerComponent() override;

    void resized() override;
    void buttonClicked (juce::Button*) override;
    void patternChanged (int pattern, PianoRollComponent* roll) override;
    // "samplerSemitone" changed: the bass keys' root marker moves. "playMode" or "latch"
    // changed (a host sets them): "Pattern"/"Song" and "Latch" show what the processor took.
    void parameterChanged (veltrin::TymoAudioParameter*) override;

    // The bass keys' root for a transposition in semitones: 60 minus the transposition
    // rounded to the nearest whole number, an exact half upwards.
    static int bassRootKeyFor (double semitones) noexcept;

    //==============================================================================
    PianoRollComponent& getSliceRoll() noexcept        { return *sliceRoll; }
    EditorComponent& getMainEditorPage() noexcept      { return *mainEditorPage; }
    DrumSequencer& getDrumPage() noexcept              { return drumPage; }
    SampleSequencerComponent& getBassPage() noexcept   { return *bassPage; }
    PlaylistSequencerComponent& getPlaylistPage() noexcept { return *playlistPage; }
    PianoRollComponent* getDrumRoll() const noexcept   { return drumRoll; }
    PianoRollComponent* getBassRoll() const noexcept   { return bassRoll; }

    veltrin::TymoComboBox& getDrumRoutingBox() noexcept { return *drumRoutingBox; }
    veltrin::TymoComboBox& getBassRoutingBox() noexcept { return *bassRoutingBox; }
    veltrin::ImageToggleButton& getPatternButton() noexcept { return patternButton; }
    veltrin::ImageToggleButton& getSongButton() noexcept    { return songButton; }
    veltrin::ImageToggleButton& getPlayButton() noexcept    { return playButton; }
    veltrin::ImageToggleButton& getStopButton() noexcept    { return stopButton; }
    veltrin::ImageToggleButton& getMainEditorTab() noexcept { return mainEditorTab; }
    veltrin::ImageToggleButton& getSliceTab() noexcept      { return sliceTab; }
    veltrin::ImageToggleButton& getDrumTab() noexcept       { return drumTab; }
    veltrin::ImageToggleButton& getBassTab() noexcept       { return bassTab; }
    veltrin::ImageToggleButton& getPlaylistTab() noexcept   { return playlistTab; }
    veltrin::ImageToggleButton& getSliceMute() noexcept     { return sliceMute; }
    veltrin::ImageToggleButton& getDrumMute() noexcept      { return drumMute; }
    veltrin::ImageToggleButton& getBassMute() noexcept      { return bassMute; }

    // Shows "Song" or "Pattern" after the processor's play mode, without notification.
    void showPlayMode();

    // The host play state the editor's timer last mirrored onto "P" and "S".
    bool lastMirroredHostPlaying = false;

private:
    void showPage (juce::Component& page);
    void loadImages();

    std::unique_ptr<PianoRollComponent> sliceRoll;
    DrumSequencer drumPage;
    std::unique_ptr<EditorComponent> mainEditorPage;
    std::unique_ptr<SampleSequencerComponent> bassPage;
    std::unique_ptr<PlaylistSequencerComponent> playlistPage;
    PianoRollComponent* drumRoll = nullptr;
    PianoRollComponent* bassRoll = nullptr;
    std::unique_ptr<veltrin::TymoComboBox> drumRoutingBox, bassRoutingBox;
    veltrin::ImageToggleButton patternButton, songButton;
    veltrin::ImageToggleButton playButton, stopButton;
    veltrin::ImageToggleButton mainEditorTab, sliceTab, drumTab, bassTab, playlistTab;
    veltrin::ImageToggleButton sliceMute, drumMute, bassMute;
    VeltrinCutwynAudioProcessor* processor = nullptr;
    veltrin::TymoAudioParameter* semitoneParameter = nullptr;
    veltrin::TymoAudioParameter* playModeParameter = nullptr;
    veltrin::TymoAudioParameter* latchParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerComponent)
};
