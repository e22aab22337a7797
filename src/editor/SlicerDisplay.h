#pragma once

#include <JuceHeader.h>
#include "SampleDisplay.h"
#include "engine/BPMAndTimeSignature.h"
#include "core/TymoAudioParameter.h"
#include "engine/stretch/OfflineZTXStretch.h"
#include "engine/sample/Sample.h"
#include "widgets/CorvelKeyboard.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/Knob.h"
#include "widgets/TymoComboBox.h"

namespace veltrin { class PluginState; }

// The top panel of the main layout: the loop's waveform editor and the row of controls
// above it (start note, slice mode, onset threshold, stretch mode, Crop, Play To End,
// Sync BPM, key/scale, project and sample tempo). It passes the loop sample's notices,
// the tempo, the "gate" parameter, the offline stretcher's notices and key presses of the
// on-screen keyboard on to the waveform editor, loads files dropped on it and keeps the
// start note in "Settings.txt". The main layout wires it up and binds its controls.
class SlicerDisplay : public juce::Component,
                      public juce::ChangeListener,
                      public juce::ComboBox::Listener,
                      public CorvelKeyboard::mouseDownOnKeyListener,
                      public Sample::Listener,
                      public juce::Slider::Listener,
                      public veltrin::BPMAndTimeSignature::Listener,
                      public veltrin::TymoAudioParameter::Listener,
                      public OfflineZTXStretch::Listener
{
public:
    SlicerDisplay();
    ~SlicerDisplay() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    void addSlicerListener (SlicerListener* l);
    void removeSlicerListener (SlicerListener* l);

    void setProjectBpm (double bpm);
    double getProjectBpm() const noexcept { return projectBpm; }
    void setKeyScaleChoices (const juce::StringArray& items, const juce::String& value);
    void updateThresholdKnobVisibility();

    // The tempo text the boxes show: at most six significant digits, no trailing zeros.
    static juce::String formatBpm (double bpm);

    // Puts the loop's file tempo into the "Sample BPM:" box (no notification).
    void showSampleBpm();

    //==============================================================================
    // The Crop confirmation. The box is shown through showMessageBox (an asynchronous
    // alert window unless replaced); its answer goes to cropAnswered (1 confirms).
    void askToCrop();
    void cropAnswered (int result);
    std::function<void (const juce::MessageBoxOptions&, std::function<void (int)>)> showMessageBox;

    static constexpr const char* cropTitle = "Crop the Loop";
    static constexpr const char* cropMessage = "This will crop (remove) any audio from before the Start point and after the "
                                               "End point. It cannot be undone! Are you sure you want to do this?";
    static constexpr const char* cropConfirmText = "I'm sure!";
    static constexpr const char* cropCancelText = "No take me back.";

    //==============================================================================
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void mouseDownOnKey (int midiNote) override;

    void sampleLoadStarted (Sample&) override;
    void sampleChanged (Sample&) override;
    void slicesChanged (Sample&) override;
    void baseNoteChanged (Sample&) override;
    void selectedSliceChanged (Sample&) override;
    void sampleLoadFailed (Sample&, const juce::String& reason) override;

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    void tempoChanged (double bpm, int numerator, int denominator) override;
    void parameterChanged (veltrin::TymoAudioParameter*) override;

    // Any thread: the stretcher is stored at once, the progress is shown on the message thread.
    void stretchStarted (Sample*, OfflineZTXStretch*) override;
    void stretchFinishedAsync (Sample*, OfflineZTXStretch*) override;
    bool isStretching() const noexcept { return stretching.load(); }

    //==============================================================================
    veltrin::TymoComboBox& getStartNoteBox() noexcept   { return startNoteBox; }
    veltrin::TymoComboBox& getSliceModeBox() noexcept   { return sliceModeBox; }
    veltrin::TymoComboBox& getStretchBox() noexcept     { return stretchBox; }
    veltrin::TymoComboBox& getKeyScaleBox() noexcept    { return keyScaleBox; }
    veltrin::Knob& getThresholdKnob() noexcept          { return thresholdKnob; }
    veltrin::ImageToggleButton& getPlayToEndButton() noexcept { return playToEndButton; }
    veltrin::ImageToggleButton& getSyncButton() noexcept      { return syncButton; }
    veltrin::ImageToggleButton& getCropButton() noexcept      { return cropButton; }
    juce::TextEditor& getSampleBpmBox() noexcept        { return sampleBpmBox; }
    juce::TextEditor& getProjectBpmBox() noexcept       { return projectBpmBox; }
    juce::Label& getLabel (int index) noexcept          { return *labels[index]; }
    static constexpr int numLabels = 5;
    SampleDisplay& getSampleDisplay() noexcept          { return *sampleDisplay; }
    juce::Slider& getZoomSlider() noexcept              { return zoomSlider; }

    // Filled by the main layout.
    juce::StringArray startNoteNames;
    veltrin::PluginState* pluginState = nullptr;
    int startNote = 0;
    Sample* sample = nullptr;

private:
    void storeStartNote (const juce::String& noteName);
    void handleStretchNotice();

    veltrin::TymoComboBox startNoteBox, sliceModeBox, stretchBox, keyScaleBox;
    veltrin::Knob thresholdKnob;
    veltrin::ImageToggleButton playToEndButton, syncButton;
    juce::TextEditor sampleBpmBox, projectBpmBox;
    std::unique_ptr<juce::Label> labels[numLabels];
    double projectBpm = 120.0;
    veltrin::ImageToggleButton cropButton;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<SampleDisplay> sampleDisplay;
    juce::Slider zoomSlider;

    // The stretch notices: the start may come from any thread and is shown by the async
    // notice while the flag still holds.
    std::atomic<bool> stretching { false };

    struct StretchNotice : juce::AsyncUpdater
    {
        explicit StretchNotice (SlicerDisplay& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.handleStretchNotice(); }
        SlicerDisplay& owner;
    } stretchNotice { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SlicerDisplay)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlicerDisplay)
};
