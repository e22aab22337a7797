#pragma once

#include <JuceHeader.h>
#include "EditorComponent.h"
#include "SettingsComponent.h"
#include "SlicerDisplay.h"
#include "browsers/BankScreens.h"
#include "browsers/FindLibraryComponent.h"
#include "browsers/PresetBrowser.h"
#include "browsers/SampleBrowser.h"
#include "browsers/SavePresetComponent.h"
#include "core/PluginState.h"
#include "engine/sample/Sample.h"
#include "widgets/AccurateLevelMeterComponent.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/Keys.h"
#include "widgets/Knob.h"
#include "sequencer_ui/SequencerComponent.h"

class VeltrinCutwynAudioProcessor;
class VeltrinCutwynAudioProcessorEditor;

// The editor's content: one component laid out in a fixed design space and shown scaled
// as a whole. It builds the browser column, the slicer panel, the mixer knobs, the output
// meter, the sequencer area and the settings page, binds their controls to the
// processor's parameters and keeps them in step with the loop sample and the plug-in
// state.
class MainUI : public juce::Component,
               public Sample::Listener,
               public juce::TextEditor::Listener,
               public veltrin::PluginState::Listener,
               public veltrin::PresetBrowser::Listener,
               public SlicerListener,
               public juce::Button::Listener,
               public veltrin::PresetDragStartListener
{
public:
    static constexpr int designWidth = 2776;
    static constexpr int designHeight = 1768;

    explicit MainUI (veltrin::PluginState& state);
    ~MainUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;

    //==============================================================================
    // The loop sample and the bass sample.
    void sampleLoadStarted (Sample&) override;
    void sampleChanged (Sample&) override;
    void slicesChanged (Sample&) override;
    void baseNoteChanged (Sample&) override;
    void selectedSliceChanged (Sample&) override;
    void rootNoteDetected (Sample&) override;

    // The "Sample BPM:" box: a whole tempo above 0 becomes the loop's file tempo and the
    // loop is sliced again; anything else is refused and the box shows the tempo again.
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    // The "Project BPM:" box (standalone only): a tempo above 0 becomes the program's
    // tempo; anything else is refused and the box shows the tempo again.
    void applyAppTempo();

    void stateAboutToLoad() override;
    void stateLoaded() override;
    void stateRestoredFromHost() override;

    void slicePlayRequested (int) override {}
    void thumbnailChanged() override;

    //==============================================================================
    // The preset browser.
    void bankChanged (const juce::File&) override {}
    void presetChanged (const juce::File&) override {}
    // The drum pads' names go into their samples, so a saved preset holds them.
    void presetAboutToSave (juce::String bank, juce::String preset, juce::String extension) override;
    // What a preset row dragged out of the list carries: the path of the preset's loop
    // file, <root>/<selected bank>/<name>/<name>.cutwynLoop.
    juce::String presetDragStarted (juce::String presetName) override;

    bool isSampleReady() const noexcept { return sampleReady; }
    bool isStateLoaded() const noexcept { return stateLoadedFlag; }

    //==============================================================================
    // Called by the editor only.
    void setExportTooltips();
    void updateMeters();
    void setBankExportProgress (double x);
    void togglePlay();
    void resetPlaylistPlayhead();

    // The playlist page's "Bounce to Wav..." button while the loop is stretched offline:
    // disabled at the start, enabled again by the page's own 4000 ms timer.
    void disablePlaylistBounce();
    void startPlaylistBounceTimer();

    //==============================================================================
    // The sequencer area's play/stop pair.
    juce::Button& getPlayButton() noexcept  { return sequencer->getPlayButton(); }
    juce::Button& getStopButton() noexcept  { return sequencer->getStopButton(); }

    SequencerComponent& getSequencerArea() noexcept { return *sequencer; }
    veltrin::PresetBrowser& getPresetBrowser() noexcept { return *presetBrowser; }
    veltrin::ZipSuccessComponent& getZipSuccess() noexcept { return zipSuccess; }
    veltrin::SampleBrowser& getSampleBrowser() noexcept { return *sampleBrowser; }
    // The content locator while the content folder is missing; null otherwise.
    veltrin::FindLibraryComponent* getFindLibrary() noexcept { return findLibrary.get(); }

    // After the content folder was located anew: the browsers show the new folder's banks.
    void reloadLibraryFolders();
    SlicerDisplay& getSlicerDisplay() noexcept { return *slicerDisplay; }
    EditorComponent& getEditorPage() noexcept { return sequencer->getMainEditorPage(); }
    SettingsComponent& getSettingsPage() noexcept { return settingsPage; }
    // The main editor page's key strip.
    Keys& getKeys() noexcept { return *getEditorPage().keys; }

    veltrin::Knob& getMasterKnob() noexcept { return *masterKnob; }
    veltrin::Knob& getBassKnob() noexcept   { return *bassKnob; }
    veltrin::Knob& getDrumsKnob() noexcept  { return *drumsKnob; }
    veltrin::Knob& getSampleKnob() noexcept { return *sampleKnob; }
    veltrin::ImageToggleButton& getSettingsButton() noexcept { return *settingsButton; }
    veltrin::ImageToggleButton& getPresetsButton() noexcept  { return *presetsButton; }
    veltrin::ImageToggleButton& getSamplesButton() noexcept  { return *samplesButton; }
    juce::Label& getLibraryLabel() noexcept { return *libraryLabel; }
    juce::Label& getAuthorLabel() noexcept  { return *authorLabel; }
    juce::Label& getSampleLabel() noexcept  { return *sampleLabel; }
    juce::Label& getDrumsLabel() noexcept   { return *drumsLabel; }
    juce::Label& getBassLabel() noexcept    { return *bassLabel; }
    juce::Label& getMasterLabel() noexcept  { return *masterLabel; }
    AccurateLevelMeterComponent& getOutputMeter() noexcept { return outputMeter; }

    double getLastBankExportProgress() const noexcept { return lastBankExportProgress; }

    // The OpenGL version that the editor's first paint through the GPU found.
    int glMajor = 0, glMinor = 0;
    VeltrinCutwynAudioProcessorEditor* editor = nullptr;

private:
    void wireSlicerDisplay();
    void bindParameters();
    void bindPages();
    void wireSequences();
    void loadImages();
    // "<preset> Playlist.mid" for the playlist's drag button.
    void namePlaylistMidiFile();
    // What a state load and a host's restore change, shown on the message thread.
    void showLoadedState();
    void showRestoredModes();
    void showSliceMode();

    // The main editor page's slice readouts from the sample's slice points.
    void updateSliceReadouts (Sample& s);
    // KEY and SCALE from the loop once both a state and its loop have arrived.
    void syncKeyAndScale();
    void repaintSlicePicture();

    bool sampleReady = false;
    bool stateLoadedFlag = false;
    juce::Image background;
    AccurateLevelMeterComponent outputMeter;
    // Never shown: the browser opens its own save panel.
    veltrin::SavePresetComponent savePanel;
    SettingsComponent settingsPage;
    veltrin::PluginState* pluginState = nullptr;
    VeltrinCutwynAudioProcessor* processor = nullptr;
    veltrin::ZipSuccessComponent zipSuccess;

    std::unique_ptr<SequencerComponent> sequencer;
    std::unique_ptr<veltrin::PresetBrowser> presetBrowser;
    std::unique_ptr<veltrin::SampleBrowser> sampleBrowser;
    std::unique_ptr<veltrin::FindLibraryComponent> findLibrary;
    std::unique_ptr<SlicerDisplay> slicerDisplay;
    std::unique_ptr<veltrin::Knob> masterKnob, bassKnob, drumsKnob, sampleKnob;
    std::unique_ptr<veltrin::ImageToggleButton> settingsButton, presetsButton, samplesButton;
    std::unique_ptr<juce::Label> sampleLabel, drumsLabel, bassLabel, masterLabel, libraryLabel, authorLabel;
    juce::Image logo;

    double lastBankExportProgress = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainUI)
};
