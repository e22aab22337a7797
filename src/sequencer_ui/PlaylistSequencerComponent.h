#pragma once

#include <JuceHeader.h>
#include <atomic>
#include "core/GenericParameter.h"
#include "core/PluginState.h"
#include "engine/sequencer/SequenceData.h"
#include "sequencer_ui/MidiFileDragButton.h"
#include "sequencer_ui/PianoGrid.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/NumberDragSlider.h"
#include "widgets/TymoComboBox.h"

// The "PLAYLIST" page, the song editor: the playlist sequence in a scrollable grid of
// twelve rows, one per pattern ("Slice 1" to "Bass 4"), where a block is a stretch of time
// that row's pattern plays. Above the grid: the zoom choice, the bar count, "Loop", the
// MIDI drag button, "Bounce to Wav..." (the processor's offline playlist bounce) and
// "Clear All". The page edits the playlist only through the grid, whose sequence listener
// is the playlist. A ".mid" or ".midi" file dropped on the grid replaces the playlist.
// Message thread only.
class PlaylistSequencerComponent : public juce::Component,
                                   public juce::Slider::Listener,
                                   public veltrin::GenericParameter::Listener,
                                   public juce::Button::Listener,
                                   public juce::ComboBox::Listener,
                                   public PianoGrid::MidiFileDropListener,
                                   public juce::Timer
{
public:
    static constexpr int numBars = 150;
    static constexpr int numRows = 12;
    // After an offline stretch finished, "Bounce to Wav..." waits this long.
    static constexpr int bounceEnableDelayMs = 4000;

    PlaylistSequencerComponent();
    ~PlaylistSequencerComponent() override;

    void setPluginState (veltrin::PluginState* state) noexcept { pluginState = state; }
    // Binds the playlist (once, by the main layout) and shows its blocks.
    void setSequence (SequenceData* s);
    SequenceData* getSequence() const noexcept { return sequence; }
    // Shows the sequence's blocks again (after it changed as a whole).
    void refreshGrid();
    // The file name the drag button writes; the main layout sets it after each state load.
    void setMidiFileName (const juce::String& name);
    const juce::String& getMidiFileName() const noexcept { return midiFileName; }
    // The processor's playlist play position (a fraction of the playlist's span).
    void setPlayPosition (const std::atomic<double>* position) noexcept { playPosition = position; }

    // One tick of the editor's timer: while the playlist plays and the page is visible,
    // the playhead follows the play position and the view scrolls after it.
    void updatePlayhead (bool playing);

    //==============================================================================
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void sliderValueChanged (juce::Slider*) override;
    void genericParameterChanged (veltrin::GenericParameter*) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void midiFileDropped (const juce::String& path) override;
    void timerCallback() override;

    //==============================================================================
    PianoGrid& getGrid() noexcept                         { return grid; }
    juce::Viewport& getViewport() noexcept                { return viewport; }
    NumberDragSlider& getBarsSlider() noexcept            { return barsSlider; }
    veltrin::ImageToggleButton& getBounceButton() noexcept { return bounceButton; }
    veltrin::ImageToggleButton& getClearAllButton() noexcept { return clearAllButton; }
    veltrin::ImageToggleButton& getLoopButton() noexcept  { return loopButton; }
    MidiFileDragButton& getDragButton() noexcept          { return dragButton; }
    veltrin::TymoComboBox& getZoomBox() noexcept          { return zoomBox; }
    float getZoomFactor() const noexcept                  { return zoomFactor; }
    int getLastPlayheadX() const noexcept                 { return lastPlayheadX; }

private:
    PianoGrid grid;
    NumberDragSlider barsSlider;
    int lastPlayheadX = 0;
    juce::String midiFileName { " Playlist.mid" };
    veltrin::PluginState* pluginState = nullptr;
    veltrin::ImageToggleButton bounceButton;
    MidiFileDragButton dragButton { "Drag Midi" };
    juce::Image background;
    float zoomFactor = 0.5f;
    veltrin::TymoComboBox zoomBox;
    juce::Label zoomLabel, barsLabel;
    veltrin::ImageToggleButton clearAllButton, loopButton;
    const std::atomic<double>* playPosition = nullptr;
    SequenceData* sequence = nullptr;
    juce::Viewport viewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaylistSequencerComponent)
};
