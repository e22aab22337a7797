#include "MainUI.h"
#include "core/PluginState.h"
#include "core/Identifiers.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "widgets/Artwork.h"

namespace
{
    std::unique_ptr<juce::Label> makeLabel (juce::Component& parent, const juce::String& text, float height,
                                            juce::Rectangle<int> bounds)
    {
        auto label = std::make_unique<juce::Label> ("new label", text);
        label->setFont (juce::Font (height).withTypefaceStyle ("Regular"));
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false, false, false);
        label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        parent.addAndMakeVisible (*label);
        label->setBounds (bounds);
        return label;
    }

    std::unique_ptr<juce::Component> makePlaceholder (juce::Component& parent, const juce::String& name,
                                                      juce::Rectangle<int> bounds)
    {
        auto c = std::make_unique<juce::Component> (name);
        parent.addAndMakeVisible (*c);
        c->setBounds (bounds);
        return c;
    }
}

MainUI::MainUI (veltrin::PluginState& state)
    : pluginState (&state),
      processor (dynamic_cast<VeltrinCutwynAudioProcessor*> (&state.getProcessor()))
{
    jassert (processor != nullptr);

    // The sequencer area: its play/stop pair and the key strip for now.
    sequencer = std::make_unique<juce::Component> ("sequencer");
    state.addListener (this);

    outputMeter.setOpaque (true);
    outputMeter.setVertical (false);
    addAndMakeVisible (outputMeter);

    if (auto* meter = processor->getMasterOutputMeter())
        outputMeter.setLevelMeter (*meter);

    // Browsers first, so the tabs and labels lie on top of whichever one is shown.
    presetBrowser = makePlaceholder (*this, "presetBrowser", { 0, 0, 533, 1768 });
    sampleBrowser = makePlaceholder (*this, "sampleBrowser", { 0, 0, 533, 1768 });

    slicerDisplay = std::make_unique<SlicerDisplay>();
    addAndMakeVisible (*slicerDisplay);
    slicerDisplay->setBounds (549, 96, 2212, 470);

    const auto makeKnob = [this] (int x)
    {
        auto knob = std::make_unique<veltrin::Knob>();
        addAndMakeVisible (*knob);
        knob->setBounds (x, 13, 52, 52);
        return knob;
    };

    masterKnob = makeKnob (2486);
    bassKnob = makeKnob (2386);
    drumsKnob = makeKnob (2285);
    sampleKnob = makeKnob (2185);

    const auto makeToggle = [this] (juce::Rectangle<int> bounds)
    {
        auto button = std::make_unique<veltrin::ImageToggleButton>();
        addAndMakeVisible (*button);
        button->setBounds (bounds);
        return button;
    };

    settingsButton = makeToggle ({ 2601, 22, 152, 52 });
    presetsButton = makeToggle ({ 22, 102, 244, 41 });
    samplesButton = makeToggle ({ 268, 102, 244, 41 });

    sampleLabel = makeLabel (*this, "Sample", 26.0f, { 2168, 66, 88, 24 });
    drumsLabel = makeLabel (*this, "Drums", 26.0f, { 2272, 66, 80, 24 });
    bassLabel = makeLabel (*this, "Bass", 26.0f, { 2368, 66, 88, 24 });
    masterLabel = makeLabel (*this, "Master", 26.0f, { 2448, 66, 128, 24 });
    libraryLabel = makeLabel (*this, "LIBRARY", 24.0f, { 24, 182, 96, 24 });
    authorLabel = makeLabel (*this, "AUTHOR:", 24.0f, { 24, 1690, 104, 24 });
    logo = Artwork::get (Artwork::logo);

    sampleBrowser->setVisible (false);
    presetsButton->setToggleState (true, juce::dontSendNotification);
    settingsButton->setButtonText ("Settings...");
    settingsButton->addListener (this);

    for (auto [button, text] : { std::pair { presetsButton.get(), "PRESETS" }, std::pair { samplesButton.get(), "SAMPLES" } })
    {
        button->setRadioGroupId (9);
        button->setButtonText (text);
        button->addListener (this);
    }

    // After the knobs and labels, so the overlays added later cover it.
    addAndMakeVisible (*sequencer);
    sequencer->setBounds (534, 570, 2278, 1198);
    addEditorPage();
    outputMeter.setBounds (1952, 30, 150, 38);

    settingsPage.setPluginState (&state, this);
    addChildComponent (settingsPage);

    setSize (designWidth, designHeight);
    setOpaque (true);

    processor->loopSample.addListener (this);
    processor->bassSample.addListener (this);

    wireSlicerDisplay();
    bindParameters();

    auto& slicer = *slicerDisplay;
    auto& page = *editorPage;

    page.updateKeyFromPitch ((int) state.getParameter ("pitch")->getPlainValue());
    page.gateKnob->addListener (&slicer);
    slicer.updateThresholdKnobVisibility();
    processor->offlineStretch.addListener (&slicer);

    // The page's key strip: a key pressed with the mouse selects its slice.
    auto& keys = *page.keys;
    keys.addMouseDownOnKeyListener (&slicer);
    keys.setStartNote (processor->loopSample.baseNote.load());
    keys.setSample (&processor->loopSample);
    page.thumbnail = &slicer.getSampleDisplay().getThumbnail();

    sampleChanged (processor->loopSample);
    selectedSliceChanged (processor->loopSample);

    slicer.setProjectBpm (state.getTempo().getBpm());
    slicer.getSampleBpmBox().addListener (this);
    slicer.getProjectBpmBox().onReturnKey = [this] { applyAppTempo(); };
    state.getTempo().addListener (&slicer);

    // The sequencer area's play/stop pair at their places in the design space.
    playButton = std::make_unique<juce::ToggleButton> ("P");
    stopButton = std::make_unique<juce::ToggleButton> ("S");
    stopButton->setToggleState (false, juce::dontSendNotification);

    for (auto* b : { playButton.get(), stopButton.get() })
    {
        b->setRadioGroupId (2);
        sequencer->addAndMakeVisible (*b);
    }

    playButton->onClick = [this] { if (playButton->getToggleState() && onPlayChanged) onPlayChanged (true); };
    stopButton->onClick = [this] { if (stopButton->getToggleState() && onPlayChanged) onPlayChanged (false); };

    playButton->setTooltip ("Play: will playback the patterns in a loop when in pattern mode. "
                            "The playlist will play when in song mode.");
    playButton->setBounds (2646 - 534, 590 - 570, 58, 58);
    stopButton->setBounds (2706 - 534, 590 - 570, 57, 58);

    keys.setLinkStartNote (processor->linkSeqSliceStartNote);

    loadImages();
    background = Artwork::get (Artwork::mainBackground);
}

// The main editor page in the sequencer area, at (0, 100, width - 38, height - 100) of it.
void MainUI::addEditorPage()
{
    editorPage = std::make_unique<EditorComponent> (pluginState->getKeyboardState(), *pluginState);
    sequencer->addAndMakeVisible (*editorPage);
    editorPage->setBounds (0, 100, sequencer->getWidth() - 38, sequencer->getHeight() - 100);
}

void MainUI::wireSlicerDisplay()
{
    auto& slicer = *slicerDisplay;
    auto& loop = processor->loopSample;

    slicer.sample = &loop;
    loop.addListener (&slicer);
    slicer.getSampleDisplay().setSample (&loop);
    slicer.startNote = loop.baseNote.load();
    slicer.getSampleDisplay().setStartNote (slicer.startNote);
    slicer.showSampleBpm();
    slicer.pluginState = pluginState;
    slicer.startNoteNames = processor->lists.noteNames;

    // The project tempo is typed in only where the program keeps its own tempo.
    slicer.getProjectBpmBox().setReadOnly (! processor->standaloneMode);

    auto& startNoteBox = slicer.getStartNoteBox();
    startNoteBox.removeListener (&slicer);
    startNoteBox.clear (juce::dontSendNotification);
    startNoteBox.addItemList (slicer.startNoteNames, 1);
    startNoteBox.setSelectedItemIndex (slicer.startNote - 24, juce::dontSendNotification);
    startNoteBox.addListener (&slicer);

    slicer.setKeyScaleChoices (processor->lists.keys, pluginState->getStringValue (ids::keyScale));
    slicer.addSlicerListener (this);

    auto& modeBox = slicer.getSliceModeBox();
    modeBox.clear (juce::dontSendNotification);
    modeBox.addItemList (processor->lists.sliceModes, 1);

    if (auto* mode = loop.getSliceMode())
        modeBox.setSelectedId (mode->getMode() + 1, juce::dontSendNotification);
}

void MainUI::bindParameters()
{
    auto& state = *pluginState;
    auto& slicer = *slicerDisplay;
    auto& page = *editorPage;

    state.attachSlider (ids::sliceThresh, &slicer.getThresholdKnob());
    state.attachComboBox ("stretchAlgo", &slicer.getStretchBox());
    state.attachButton ("playToEnd", &slicer.getPlayToEndButton());
    state.attachButton ("folBPM", &slicer.getSyncButton());

    state.attachSlider ("att", page.attackKnob.get());
    state.attachSlider ("rel", page.releaseKnob.get());
    state.attachButton ("loop", page.loopButton.get());
    state.attachButton ("reverse", page.reverseButton.get());
    state.attachSlider ("gain", page.gainKnob.get());
    state.attachSlider ("speed", page.stretchSelector.get());
    state.attachSlider ("pitch", page.pitchKnob.get());
    state.attachSlider ("formantShift", page.formantKnob.get());
    state.attachSlider ("slicePitch", page.slicePitchKnob.get());
    state.attachSlider ("sliceDetune", page.detuneKnob.get());
    state.attachSlider ("gloFXRack", page.routingSelector.get());
    state.attachSlider ("sAtt", page.fadeInKnob.get());
    state.attachSlider ("sDec", page.fadeOutKnob.get());
    state.attachButton ("perserveForm", page.preserveFormantsButton.get());

    if (auto* gate = state.getParameter ("gate"); gate != state.getDummyParameter())
        gate->addListener (&slicer);

    state.attachSlider ("gate", page.gateKnob.get());

    // "gain" is bound twice: the page's "GAIN" knob and the mixer's "Sample" knob.
    state.attachSlider (ids::masterGain, masterKnob.get());
    state.getParameter ("gain")->attachKnob (sampleKnob.get());
    state.getParameter ("samplerLevel")->attachKnob (bassKnob.get());
    state.attachSlider ("drumSeqGain", drumsKnob.get());
    state.attachComboBox ("key", &page.keyBox);
    state.attachComboBox ("scale", &page.scaleBox);
}

void MainUI::loadImages()
{
    const auto strip = Artwork::get (Artwork::mixerKnobStrip);

    for (auto* knob : { drumsKnob.get(), sampleKnob.get(), bassKnob.get(), masterKnob.get() })
        knob->setFilmStrip (strip, Artwork::mixerKnobFrames, true);

    for (auto [button, set] : { std::pair { presetsButton.get(), Artwork::presetsTab },
                                std::pair { samplesButton.get(), Artwork::samplesTab },
                                std::pair { settingsButton.get(), Artwork::settingsButton } })
    {
        const auto images = Artwork::getToggleImages (set);
        button->setImages (images.on, images.off, images.over);
    }
}

MainUI::~MainUI()
{
    // The page stops drawing the sample display's waveform before that goes.
    editorPage->thumbnail = nullptr;

    auto& loop = processor->loopSample;
    loop.removeListener (this);
    processor->bassSample.removeListener (this);
    processor->offlineStretch.removeListener (slicerDisplay.get());
    pluginState->getTempo().removeListener (slicerDisplay.get());

    for (auto* p : pluginState->getParameters())
        p->detachControls();

    pluginState->removeListener (this);

    if (auto* gate = pluginState->getParameter ("gate"))
        gate->removeListener (slicerDisplay.get());

    slicerDisplay->removeSlicerListener (this);
    editorPage->gateKnob->removeListener (slicerDisplay.get());
    editorPage->keys->getKeyboard().removeMouseDownOnKeyListener (slicerDisplay.get());
}

void MainUI::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.fillAll (juce::Colour (0xff323e44));

    // The background covers the layout at 1:1; only the part in the clip region is drawn.
    const auto clip = g.getClipBounds().getIntersection (background.getBounds());

    if (! clip.isEmpty())
        g.drawImage (background, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(),
                     clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight());

    g.drawImageWithin (logo, 29, 30, 128, 35, juce::RectanglePlacement::centred);
}

void MainUI::resized()
{
}

void MainUI::buttonClicked (juce::Button* b)
{
    if (b == presetsButton.get())
    {
        presetBrowser->setVisible (true);
        sampleBrowser->setVisible (false);
    }
    else if (b == samplesButton.get())
    {
        sampleBrowser->setVisible (true);
        presetBrowser->setVisible (false);
    }
    else if (b == settingsButton.get())
    {
        settingsPage.setSettingsButton (settingsButton.get());

        if (! settingsButton->getToggleState())
        {
            settingsPage.setVisible (false);
            return;
        }

        settingsPage.setOpenGLVersion (glMajor, glMinor);
        settingsPage.setPluginState (pluginState, this);
        settingsPage.setVisible (true);
    }
}

//==============================================================================
void MainUI::sampleLoadStarted (Sample&)
{
    sampleReady = false;
}

void MainUI::sampleChanged (Sample& s)
{
    if (&s != &processor->loopSample)
        return;

    if (s.hasAudio())
    {
        updateSliceReadouts (s);
        repaintSlicePicture();
    }

    // The slice roll's grid is repainted here once the roll exists.
    if (stateLoadedFlag)
        syncKeyAndScale();

    sampleReady = true;
}

void MainUI::slicesChanged (Sample& s)
{
    if (&s != &processor->loopSample)
        return;

    updateSliceReadouts (s);
    repaintSlicePicture();
}

void MainUI::baseNoteChanged (Sample&)
{
}

void MainUI::selectedSliceChanged (Sample& s)
{
    auto& page = *editorPage;
    const auto points = s.getSlicePoints();

    if (points.isEmpty())
        return;

    const int selected = s.selectedSlice.load();
    auto* record = s.getSliceSettings (selected);

    if (selected < 0 || record == nullptr)
    {
        // Without a selection the picture shows the first slice's span.
        page.sliceStart = (float) points[0];
        page.sliceEnd = (float) points[1];
        repaintSlicePicture();
        return;
    }

    updateSliceReadouts (s);

    // With notification: the page writes the flags back into the same record.
    page.sliceLoopButton->setToggleState (record->loop.load(), juce::sendNotification);
    page.sliceReverseButton->setToggleState (record->reverse.load(), juce::sendNotification);
    page.slicePitchKnob->setValue (record->pitch.load(), juce::sendNotificationSync);
    page.detuneKnob->setValue (record->detune.load() * 100.0, juce::sendNotificationSync);

    // The note that plays the slice.
    const int noteIndex = selected + s.baseNote.load() - s.firstActiveSlice.load() - 24;
    page.sliceNoteLabel->setText (processor->lists.noteNames[noteIndex], juce::dontSendNotification);
    page.repaint();
}

void MainUI::rootNoteDetected (Sample&)
{
}

void MainUI::thumbnailChanged()
{
    repaintSlicePicture();
}

void MainUI::updateSliceReadouts (Sample& s)
{
    // One copy of the points, taken under the sample's slice-point lock.
    const auto points = s.getSlicePoints();
    const int selected = s.selectedSlice.load();
    auto& page = *editorPage;

    page.sliceStart = (float) points[selected];
    page.sliceEnd = (float) points[selected + 1];
}

void MainUI::repaintSlicePicture()
{
    editorPage->repaint (editorPage->getSliceRepaintArea());
}

void MainUI::syncKeyAndScale()
{
    auto& page = *editorPage;
    page.updateKeyFromPitch ((int) pluginState->getParameter ("pitch")->getPlainValue());

    const int scale = processor->lists.scales.indexOf (processor->loopSample.scale, false);

    if (scale >= 0)
        page.scaleBox.setSelectedId (page.scaleBox.getItemId (scale), juce::dontSendNotification);
}

//==============================================================================
void MainUI::textEditorReturnKeyPressed (juce::TextEditor& box)
{
    auto& slicer = *slicerDisplay;

    if (&box != &slicer.getSampleBpmBox())
        return;

    auto& loop = processor->loopSample;
    const int bpm = std::atoi (box.getText().toRawUTF8());

    if (bpm <= 0)
    {
        slicer.showSampleBpm();
        return;
    }

    loop.fileBpm = (double) bpm;
    // The box shows what was stored ("95.7" is taken as 95).
    slicer.showSampleBpm();
    pluginState->getParameter ("folBPM")->callValueCallbacks();
    loop.applySliceMode();
}

void MainUI::applyAppTempo()
{
    auto& slicer = *slicerDisplay;
    const auto text = slicer.getProjectBpmBox().getText();

    if (text.isEmpty())
        return;

    const double bpm = text.getDoubleValue();

    if (! veltrin::BPMAndTimeSignature::isValidTempo (bpm))
    {
        slicer.setProjectBpm (slicer.getProjectBpm());
        return;
    }

    processor->setAppTempo (bpm);
    pluginState->setStringValue (ids::appBpm, text);
    pluginState->getParameter ("folBPM")->callValueCallbacks();
}

//==============================================================================
void MainUI::stateAboutToLoad()
{
    stateLoadedFlag = false;
}

void MainUI::stateLoaded()
{
    auto& slicer = *slicerDisplay;
    slicer.updateThresholdKnobVisibility();

    // A loaded state may have reordered the racks' slots.
    for (int r = 0; r < 4; ++r)
        editorPage->effectRacks->getRack (r).tabs.layoutTabs();

    slicer.setKeyScaleChoices (processor->lists.keys, pluginState->getStringValue (ids::keyScale));

    if (sampleReady)
        syncKeyAndScale();

    stateLoadedFlag = true;
}

void MainUI::stateRestoredFromHost()
{
    if (auto* mode = processor->loopSample.getSliceMode())
        slicerDisplay->getSliceModeBox().setSelectedId (mode->getMode() + 1, juce::dontSendNotification);

    editorPage->latchButton->setToggleState (processor->latch, juce::dontSendNotification);
}

//==============================================================================
void MainUI::setExportTooltips()
{
    // The export controls of the playlist, drum and bass pages get their tooltips here
    // once those pages exist.
}

void MainUI::updateMeters()
{
    // Playheads of the rolls and the playlist and the bass page's side-chain meter are
    // moved here once those pages exist.

    // The racks' gain-reduction meters, while the page that shows them is visible: each
    // shown rack's compressor meter and its multiband panel's three band meters.
    auto& page = *editorPage;

    if (page.isVisible())
    {
        float compressor[4], bands[4][3];

        for (int r = 0; r < 4; ++r)
        {
            auto& rack = processor->racks.getRack (r);
            compressor[r] = rack.compressorEffect.getMeterDb();

            for (int b = 0; b < 3; ++b)
                bands[r][b] = rack.multibandEffect.getBandMeterDb (b);
        }

        for (int r = 0; r < 4; ++r)
            if (auto& rack = page.effectRacks->getRack (r); rack.isVisible())
                rack.compressor.meter->setValue (-6.0f - compressor[r], juce::dontSendNotification);

        for (int r = 0; r < 4; ++r)
            if (auto& rack = page.effectRacks->getRack (r); rack.isVisible())
                rack.setMultibandMeters (-6.0f - bands[r][0], -6.0f - bands[r][1], -6.0f - bands[r][2]);
    }
}

void MainUI::setBankExportProgress (double x)
{
    // The preset browser's bank list shows it once it exists.
    lastBankExportProgress = x;
}

void MainUI::togglePlay()
{
    const bool wasPlaying = playButton->getToggleState();
    playButton->setToggleState (! wasPlaying, juce::sendNotification);
    stopButton->setToggleState (wasPlaying, juce::sendNotification);
}

void MainUI::resetPlaylistPlayhead()
{
    // The playlist page's playhead and its "Bounce to Wav..." button are reset here once
    // the page exists.
}

void MainUI::disablePlaylistBounce()
{
}

void MainUI::startPlaylistBounceTimer()
{
}
