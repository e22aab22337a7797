#pragma once

#include <JuceHeader.h>

namespace veltrin { class PluginState; }
class VeltrinCutwynAudioProcessor;
class VeltrinCutwynAudioProcessorEditor;

// The editor's content: one component laid out in a fixed design space and shown scaled
// as a whole. The browsers, the slicer panel and the sequencer pages come in as they are
// built; until then their places hold empty components at their design bounds, and the
// sequencer area carries only its play ("P") and stop ("S") toggles.
class MainUI : public juce::Component
{
public:
    static constexpr int designWidth = 2776;
    static constexpr int designHeight = 1768;

    explicit MainUI (veltrin::PluginState& state);
    ~MainUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    // Called by the editor only.
    void setExportTooltips();
    void updateMeters();
    void setBankExportProgress (double x);
    void togglePlay();
    // Told when the play or stop button turns on (true: play).
    std::function<void (bool)> onPlayChanged;
    void resetPlaylistPlayhead();

    // The playlist page's "Bounce to Wav..." button while the loop is stretched offline:
    // disabled at the start, enabled again by the page's own 4000 ms timer.
    void disablePlaylistBounce();
    void startPlaylistBounceTimer();

    //==============================================================================
    // The sequencer area's play/stop pair and the host play state last mirrored onto it.
    juce::Button& getPlayButton() noexcept  { return *playButton; }
    juce::Button& getStopButton() noexcept  { return *stopButton; }
    bool lastMirroredHostPlaying = false;

    juce::Component& getSequencerArea() noexcept { return *sequencer; }
    juce::Component& getPresetBrowser() noexcept { return *presetBrowser; }
    juce::Component& getSampleBrowser() noexcept { return *sampleBrowser; }
    juce::Component& getSlicerDisplay() noexcept { return *slicerDisplay; }

    double getLastBankExportProgress() const noexcept { return lastBankExportProgress; }

    // The OpenGL version that the editor's first paint through the GPU found.
    int glMajor = 0, glMinor = 0;
    VeltrinCutwynAudioProcessorEditor* editor = nullptr;

private:
    veltrin::PluginState* pluginState = nullptr;
    VeltrinCutwynAudioProcessor* processor = nullptr;

    juce::Image background, logo;

    std::unique_ptr<juce::Component> presetBrowser, sampleBrowser, slicerDisplay, sequencer;
    std::unique_ptr<juce::ToggleButton> playButton, stopButton;
    std::unique_ptr<juce::Label> sampleLabel, drumsLabel, bassLabel, masterLabel, libraryLabel, authorLabel;

    double lastBankExportProgress = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainUI)
};
