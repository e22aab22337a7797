/*
 * Connects the slicer's control row, the waveform editor below it and the current sample. User
 * actions go from the boxes, the knob and the keys to the sample or the plugin state; the sample's
 * callbacks bring the results back and refresh the waveform editor. User actions check for a null
 * sample first, since the controls also work without one. The waveform editor is created in the
 * constructor and used unchecked afterwards, so callbacks that reach it must not run before it
 * exists or after it is gone. Stretch progress is the one notice prepared to come from another
 * thread.
 */
#include "SlicerDisplay.h"
#include "core/Identifiers.h"
#include "core/PluginState.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "widgets/Artwork.h"

namespace
{
    const juce::Colour controlText (0xff74e7ce);
    constexpr float boxFontHeight = 24.0f;

    // The slice-mode box's first automatic onset mode; the threshold matters from there on.
    constexpr int firstAutomaticMode = 7;

    void setBoxFont (juce::ComboBox& box)
    {
        // The box hides its label and draws the label's text in the label's font.
        for (auto* c : box.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                label->setFont (label->getFont().withHeight (boxFontHeight));
    }

    void setImages (veltrin::ImageToggleButton& b, const char* set)
    {
        const auto images = Artwork::getToggleImages (set);
        b.setImages (images.on, images.off, images.over);
    }
}

SlicerDisplay::SlicerDisplay()
{
    for (auto* box : { &startNoteBox, &sliceModeBox, &stretchBox, &keyScaleBox })
    {
        addAndMakeVisible (*box);
        box->addListener (this);
    }

    for (auto* box : { &startNoteBox, &sliceModeBox, &stretchBox })
        box->setColour (juce::ComboBox::textColourId, controlText);

    stretchBox.setTooltip ("Stretch modes: Melodic is best for loops with chords or overlapping instruments/sounds.");

    thresholdKnob.setRange (0.01, 0.9);
    thresholdKnob.setSliderStyle (juce::Slider::LinearHorizontal);
    thresholdKnob.setFilmStrip (Artwork::get (Artwork::thresholdStrip), Artwork::thresholdFrames, true);
    thresholdKnob.setSize (239, 41);
    addAndMakeVisible (thresholdKnob);

    playToEndButton.setButtonText ("Play To End");
    playToEndButton.setTooltip ("Enabling this means that the sample will keep playing after the end of the slice, "
                                "while holding down a key.");
    setImages (playToEndButton, Artwork::playToEndButton);
    addAndMakeVisible (playToEndButton);

    syncButton.setButtonText ("Sync BPM");
    syncButton.setTooltip ("This time stretches the sample to be the same as the Project BPM.");
    setImages (syncButton, Artwork::syncButton);
    addAndMakeVisible (syncButton);

    for (auto* box : { &sampleBpmBox, &projectBpmBox })
    {
        box->setFont (juce::Font (boxFontHeight));
        box->setJustification (juce::Justification::centred);
        box->setColour (juce::TextEditor::textColourId, controlText);
        box->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        box->setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
        box->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
        addAndMakeVisible (*box);
    }

    // The loop's tempo is a whole number; the project tempo may have decimals.
    sampleBpmBox.setInputRestrictions (3, "0123456789,");
    projectBpmBox.setInputRestrictions (7, "0123456789.");
    // In a plugin the host sets the tempo, which arrives through tempoChanged(), so the box just
    // displays it. It can be typed into when this runs as a standalone program.
    projectBpmBox.setReadOnly (! juce::JUCEApplicationBase::isStandaloneApp());

    struct LabelSpec { const char* name; const char* text; };
    // resized() places these labels by index, so the order here decides which caption stands
    // beside which control.
    const LabelSpec specs[numLabels] = { { "Start", "Start Note:" }, { "Mode", "Slice Mode:" }, { "Stretch", "Stretch:" },
                                         { "Project", "Project BPM:" }, { "Sample", "Sample BPM:" } };

    for (int i = 0; i < numLabels; ++i)
    {
        labels[i] = std::make_unique<juce::Label> (specs[i].name, specs[i].text);
        labels[i]->setFont (juce::Font (26.0f));
        labels[i]->setJustificationType (juce::Justification::centredRight);
        addAndMakeVisible (*labels[i]);
    }

    cropButton.setButtonText ("Crop");
    // A click asks first; the button itself never stays on.
    cropButton.setClickingTogglesState (false);
    setImages (cropButton, Artwork::cropButton);
    addAndMakeVisible (cropButton);

    // The formats are registered before the waveform editor is given the manager, so it finds the
    // readers in place.
    formatManager.registerBasicFormats();
    // An interval of 0 leaves the zoom continuous. With a skew of 2, halfway along the slider
    // stands for the square root of 0.5, about 0.71, so the high values take up more of the
    // travel.
    zoomSlider.setRange (0.0, 1.0, 0.0);
    zoomSlider.setSkewFactor (2.0);
    addAndMakeVisible (zoomSlider);

    sampleDisplay = std::make_unique<SampleDisplay> (formatManager, zoomSlider);
    addAndMakeVisible (*sampleDisplay);
    sampleDisplay->addChangeListener (this);
    // Added after the waveform editor is made, because sliderValueChanged() uses it without a
    // check.
    thresholdKnob.addListener (this);

    // Zoom changes take this path and not sliderValueChanged(), which would treat a slider it does
    // not know as the gate.
    zoomSlider.onValueChange = [this] { sampleDisplay->applyZoom (zoomSlider.getValue()); };
    cropButton.onClick = [this] { askToCrop(); };

    // The box is shown without blocking, so the answer comes after this call has returned. Keeping
    // the call in a function object lets another one take its place.
    showMessageBox = [this] (const juce::MessageBoxOptions& options, std::function<void (int)> answer)
    {
        juce::AlertWindow::showAsync (options.withAssociatedComponent (this), std::move (answer));
    };
}

SlicerDisplay::~SlicerDisplay()
{
    // A notice still waiting in the message queue would lead to handleStretchNotice(), which uses
    // the waveform editor, so it is dropped before that editor goes.
    stretchNotice.cancelPendingUpdate();
    thresholdKnob.removeListener (this);

    for (auto* box : { &startNoteBox, &sliceModeBox, &stretchBox, &keyScaleBox })
        box->removeListener (this);

    // The sample is not destroyed here; withdrawing the listener keeps it from calling a display
    // that no longer exists.
    if (sample != nullptr)
        sample->removeListener (this);

    // The waveform editor refers to the zoom slider, so it goes first.
    sampleDisplay->removeChangeListener (this);
    sampleDisplay.reset();
}

void SlicerDisplay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);
}

void SlicerDisplay::resized()
{
    // The waveform takes the full width from y 60 to 506. The control row above it has fixed
    // positions that reach to x 2212, so a narrower display cuts off its right end.
    sampleDisplay->setBounds (0, 60, getWidth(), 446);

    labels[0]->setBounds (-17, 11, 160, 30);
    startNoteBox.setBounds (143, 14, 72, 25);
    labels[1]->setBounds (207, 11, 160, 30);
    sliceModeBox.setBounds (367, 14, 163, 25);
    thresholdKnob.setBounds (539, 8, 239, 41);
    labels[2]->setBounds (749, 11, 160, 30);
    stretchBox.setBounds (909, 14, 163, 25);
    cropButton.setBounds (1094, 6, 153, 41);
    playToEndButton.setBounds (1249, 6, 153, 41);
    syncButton.setBounds (1404, 6, 153, 41);
    keyScaleBox.setBounds (1601, 14, 100, 25);
    labels[3]->setBounds (1703, 11, 160, 30);
    projectBpmBox.setBounds (1863, 14, 72, 25);
    labels[4]->setBounds (1980, 11, 160, 30);
    sampleBpmBox.setBounds (2140, 14, 72, 25);

    // The zoom amount lives in the slider, which is never seen: only the wheel over the
    // waveform changes it.
    zoomSlider.setBounds ({});

    // This has to follow setBounds(): JUCE's standard look sets the font of a box's label again
    // when the box is resized, which would undo an earlier call.
    for (auto* box : { &startNoteBox, &sliceModeBox, &stretchBox })
        setBoxFont (*box);
}

//==============================================================================
void SlicerDisplay::addSlicerListener (SlicerListener* l)
{
    sampleDisplay->addSlicerListener (l);
}

void SlicerDisplay::removeSlicerListener (SlicerListener* l)
{
    sampleDisplay->removeSlicerListener (l);
}

// 174.25 has three whole digits, so it is printed with three decimals as "174.250" and ends as
// "174.25". Values below 1, zero included, count as one whole digit, which also keeps log10 away
// from 0.
juce::String SlicerDisplay::formatBpm (double bpm)
{
    // Six significant digits: as many decimals as the whole part leaves, then the
    // trailing zeros (and a bare point) go.
    const int wholeDigits = std::abs (bpm) >= 1.0 ? (int) std::floor (std::log10 (std::abs (bpm))) + 1 : 1;
    auto text = juce::String (bpm, juce::jmax (0, 6 - wholeDigits), false);

    // The zeros go first and the point second: "120.000" becomes "120." and then "120". Trimming
    // both characters in one pass would go on to "12". Without a point nothing is trimmed, so the
    // zeros of a whole number stay.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    return text;
}

void SlicerDisplay::setProjectBpm (double bpm)
{
    projectBpm = bpm;
    // Set silently, so showing a tempo is not mistaken for the user typing one.
    projectBpmBox.setText (formatBpm (bpm), juce::dontSendNotification);
}

void SlicerDisplay::showSampleBpm()
{
    if (sample != nullptr)
        sampleBpmBox.setText (formatBpm (sample->fileBpm.load()), juce::dontSendNotification);
}

void SlicerDisplay::setKeyScaleChoices (const juce::StringArray& items, const juce::String& value)
{
    // The listener is taken off while the list is rebuilt; otherwise the refill could reach
    // comboBoxChanged() and overwrite the stored key scale. Item ids start at 1, as 0 stands for
    // no selection.
    keyScaleBox.removeListener (this);
    keyScaleBox.clear (juce::dontSendNotification);
    keyScaleBox.addItemList (items, 1);
    keyScaleBox.setText (value, juce::dontSendNotification);
    keyScaleBox.addListener (this);
}

void SlicerDisplay::updateThresholdKnobVisibility()
{
    // The index counts from 0, so the knob appears from the eighth item on. With nothing selected
    // the index is -1 and the knob is hidden.
    thresholdKnob.setVisible (sliceModeBox.getSelectedItemIndex() >= firstAutomaticMode);
}

//==============================================================================
void SlicerDisplay::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The waveform editor announces a dropped file and the sample loads it. The outcome comes back
    // through the sample callbacks further down, not from this call.
    if (source == sampleDisplay.get() && sample != nullptr)
        sample->loadFile (juce::File (sampleDisplay->getDroppedPath()));
}

void SlicerDisplay::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &sliceModeBox)
    {
        updateThresholdKnobVisibility();

        if (sample != nullptr && sample->getSliceMode() != nullptr)
        {
            // The item index is passed on as the mode number, so the order of the box's items has
            // to match the modes. The mode is set before applySliceMode(), which is there to act
            // on it.
            sample->getSliceMode()->setMode (sliceModeBox.getSelectedItemIndex());
            sample->applySliceMode();
        }
    }
    else if (box == &startNoteBox)
    {
        const auto text = startNoteBox.getText();
        // Text that is not a known note name gives -1 and is ignored, so neither the sample nor
        // the settings change.
        const int n = startNoteNames.indexOf (text);

        if (n < 0 || sample == nullptr)
            return;

        // The first name in the list stands for MIDI note 24, so the name at index 12 sets note
        // 36. The name, not the number, is what gets stored.
        sample->setBaseNote (n + 24);
        storeStartNote (text);
    }
    else if (box == &keyScaleBox)
    {
        if (pluginState != nullptr)
            pluginState->setStringValue (ids::keyScale, keyScaleBox.getText());
    }
}

void SlicerDisplay::storeStartNote (const juce::String& noteName)
{
    // A missing or unreadable "Settings.txt" is replaced by one that holds only the start
    // note (an unreadable one is kept aside first).
    if (pluginState != nullptr)
        pluginState->writeSettingsAttribute ("StartNote", noteName, true);
}

void SlicerDisplay::mouseDownOnKey (int midiNote)
{
    if (sample == nullptr)
        return;

    const int first = sample->firstActiveSlice.load();
    // With start note 36 and first active slice 4, key 38 selects slice 2 + 4 = 6. Keys below the
    // start note are held at 0 and select slice 4.
    const int slice = juce::jmax (0, midiNote - startNote) + first;

    // The last active slice is an exclusive end, so keys past the range, or an empty range, select
    // nothing.
    if (first <= slice && slice < sample->lastActiveSlice.load())
        sample->setSelectedSlice (slice);
}

//==============================================================================
void SlicerDisplay::sampleLoadStarted (Sample&)
{
    // The overlay stays up until the load ends, in sampleChanged() or sampleLoadFailed().
    sampleDisplay->setLoadingOverlayVisible (true);
    sampleDisplay->repaint();
}

void SlicerDisplay::sampleChanged (Sample& s)
{
    // The new sample is handed over before its tempo is shown and the loading overlay is taken
    // down.
    sampleDisplay->setSample (&s);
    sampleDisplay->repaint();
    showSampleBpm();
    sampleDisplay->setLoadingOverlayVisible (false);
    sampleDisplay->repaint();
}

void SlicerDisplay::slicesChanged (Sample& s)
{
    sampleDisplay->setSelectedSlice (s.selectedSlice.load());
    sampleDisplay->repaint();
    // Enabling depends on the sample having a slice mode object, while visibility depends on the
    // mode chosen in the box, so the knob can be visible and still disabled.
    thresholdKnob.setEnabled (s.getSliceMode() != nullptr);
}

void SlicerDisplay::baseNoteChanged (Sample& s)
{
    // The note is kept as it is for the key arithmetic in mouseDownOnKey(), but the waveform
    // editor gets at least 0, so a negative base note does not reach it.
    startNote = s.baseNote.load();
    sampleDisplay->setStartNote (juce::jmax (0, startNote));
    sampleDisplay->repaint();
}

void SlicerDisplay::selectedSliceChanged (Sample& s)
{
    // A selection means nothing while no audio is shown, so it is skipped then.
    if (! sampleDisplay->showsAudio())
        return;

    sampleDisplay->setSelectedSlice (s.selectedSlice.load());
    sampleDisplay->repaint();
}

void SlicerDisplay::sampleLoadFailed (Sample&, const juce::String&)
{
    sampleDisplay->loadFailed();
}

//==============================================================================
void SlicerDisplay::sliderValueChanged (juce::Slider* slider)
{
    // The knob moves the threshold shown on the waveform. Any other slider that reports here is
    // taken as the gate amount, so a slider with another meaning must not use this listener.
    if (slider == &thresholdKnob)
    {
        sampleDisplay->setThreshold ((float) thresholdKnob.getValue());
        sampleDisplay->repaint();
    }
    else if (slider != nullptr)
    {
        sampleDisplay->setGateAmount ((float) slider->getValue());
        sampleDisplay->repaint();
    }
}

void SlicerDisplay::sliderDragStarted (juce::Slider* slider)
{
    if (slider != &thresholdKnob)
        return;

    sampleDisplay->setThresholdOverlayVisible (true);

    // The chosen mode is set as the drag begins, without applying it; refreshSliceMode() is called
    // once when the drag ends instead of at each step.
    if (sample != nullptr && sample->getSliceMode() != nullptr)
        sample->getSliceMode()->setMode (sliceModeBox.getSelectedItemIndex());
}

void SlicerDisplay::sliderDragEnded (juce::Slider* slider)
{
    if (slider != &thresholdKnob)
        return;

    // The overlay is hidden whether or not a sample is there, so it cannot stay behind after the
    // drag. The refresh needs audio to work on.
    sampleDisplay->setThresholdOverlayVisible (false);

    if (sample != nullptr && sample->hasAudio())
        sample->refreshSliceMode();
}

void SlicerDisplay::tempoChanged (double bpm, int, int)
{
    setProjectBpm (bpm);
}

void SlicerDisplay::parameterChanged (veltrin::TymoAudioParameter* p)
{
    if (p == nullptr || p->getParameterID() != "gate")
        return;

    // The same setter serves the gate slider, so the plain value is passed here and not the
    // normalised 0 to 1 value that hosts use.
    sampleDisplay->setGateAmount (p->getPlainValue());
    sampleDisplay->repaint();
}

//==============================================================================
void SlicerDisplay::stretchStarted (Sample*, OfflineZTXStretch* stretcher)
{
    sampleDisplay->setStretcher (stretcher);
    // Set before the notice is handled or posted, because the handler reads this flag to decide
    // what to show. Off the message thread the handler is posted, since JUCE components may be
    // changed on the message thread only.
    stretching = true;

    if (juce::MessageManager::existsAndIsCurrentThread())
        handleStretchNotice();
    else
        stretchNotice.triggerAsyncUpdate();
}

void SlicerDisplay::stretchFinishedAsync (Sample*, OfflineZTXStretch*)
{
    // The waveform editor lets go of the stretcher before the progress is hidden. The handler is
    // called directly here, so this has to arrive on the message thread.
    sampleDisplay->setStretcher (nullptr);
    stretching = false;
    handleStretchNotice();
}

void SlicerDisplay::handleStretchNotice()
{
    // A notice that arrives after the stretch has ended hides what an earlier one showed.
    sampleDisplay->setStretchProgressVisible (stretching.load());
}

//==============================================================================
void SlicerDisplay::askToCrop()
{
    // Without a function to show the box there is no way to confirm, so nothing is cropped.
    if (showMessageBox == nullptr)
        return;

    // The confirming button has to stay first: in a box with two buttons the first answers 1 and
    // the second 0, and cropAnswered() goes ahead on 1 alone.
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::InfoIcon)
                             .withTitle (cropTitle)
                             .withMessage (cropMessage)
                             .withButton (cropConfirmText)
                             .withButton (cropCancelText);

    // The display may be closed while the question is still open. The weak reference is then null
    // and the answer is dropped.
    showMessageBox (options, [safe = juce::WeakReference<SlicerDisplay> (this)] (int result)
    {
        if (auto* self = safe.get())
            self->cropAnswered (result);
    });
}

void SlicerDisplay::cropAnswered (int result)
{
    // The sample is checked again because it may have been taken away between the question and the
    // answer.
    if (result != 1 || sample == nullptr)
        return;

    // A preview plays from the audio that is about to be replaced: stop it first. The
    // sample swaps its audio inside a suspension of the processor itself.
    if (auto* p = dynamic_cast<VeltrinCutwynAudioProcessor*> (sample->getProcessor()))
        p->stopPreviews();

    sample->crop();
}
