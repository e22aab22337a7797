#include "MainUI.h"
#include "core/PluginState.h"
#include "core/Identifiers.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "VeltrinCutwynAudioProcessorEditor.h"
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

    sequencer = std::make_unique<SequencerComponent> (state.getKeyboardState(), processor->bassKeyboardState, state);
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
    outputMeter.setBounds (1952, 30, 150, 38);

    setSize (designWidth, designHeight);
    setOpaque (true);

    processor->loopSample.addListener (this);
    processor->bassSample.addListener (this);

    wireSlicerDisplay();
    bindParameters();

    auto& slicer = *slicerDisplay;

    if (auto* gate = state.getParameter ("gate"); gate != state.getDummyParameter())
        gate->addListener (&slicer);

    slicer.updateThresholdKnobVisibility();
    processor->offlineStretch.addListener (&slicer);

    // The on-screen key strip at its place in the design space, on the main editor page;
    // a key pressed with the mouse selects its slice.
    keys = std::make_unique<Keys> (state.getKeyboardState(), juce::KeyboardComponentBase::horizontalKeyboard);
    auto& editorPage = sequencer->getMainEditorPage();
    editorPage.addAndMakeVisible (*keys);
    // (534, 1510) of the design space; the page lies at (534, 670).
    keys->setBounds (534 - 534, 1510 - 670, 2239, 224);
    keys->addMouseDownOnKeyListener (&slicer);
    keys->setStartNote (processor->loopSample.baseNote.load());
    keys->setSample (&processor->loopSample);
    sequencer->getSliceRoll().getKeys()->setSample (&processor->loopSample);

    sampleChanged (processor->loopSample);
    selectedSliceChanged (processor->loopSample);
    bindPages();

    slicer.setProjectBpm (state.getTempo().getBpm());
    slicer.getSampleBpmBox().addListener (this);
    slicer.getProjectBpmBox().onReturnKey = [this] { applyAppTempo(); };
    state.getTempo().addListener (&slicer);

    wireSequences();

    keys->setLinkStartNote (processor->linkSeqSliceStartNote);

    loadImages();
    background = Artwork::get (Artwork::mainBackground);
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

    state.attachSlider (ids::sliceThresh, &slicer.getThresholdKnob());
    state.attachComboBox ("stretchAlgo", &slicer.getStretchBox());
    state.attachButton ("playToEnd", &slicer.getPlayToEndButton());
    state.attachButton ("folBPM", &slicer.getSyncButton());

    state.attachSlider (ids::masterGain, masterKnob.get());
    state.getParameter ("gain")->attachKnob (sampleKnob.get());
    state.getParameter ("samplerLevel")->attachKnob (bassKnob.get());
    state.attachSlider ("drumSeqGain", drumsKnob.get());

    state.attachComboBox ("drumFXRack", &sequencer->getDrumRoutingBox());
    state.attachComboBox ("sampFXRack", &sequencer->getBassRoutingBox());
}

void MainUI::bindPages()
{
    // The pattern length of the slice roll; its grid shows that many beats.
    auto& sliceRoll = sequencer->getSliceRoll();
    pluginState->attachNumberDragSlider ("sliceSeqNumBeats", &sliceRoll.getBeatsSlider());
    sliceRoll.getGrid().setNumBeats (juce::roundToInt (sliceRoll.getBeatsSlider().getValue()));
}

void MainUI::wireSequences()
{
    auto& sliceRoll = sequencer->getSliceRoll();
    auto& grid = sliceRoll.getGrid();

    // The grid reports edits to the shown pattern and the playhead the user places.
    for (auto& player : processor->slicePlayers)
        grid.addSequenceListener (&player);

    for (auto& player : processor->slicePlayers)
        grid.addListener (&player);

    const int baseNote = processor->loopSample.baseNote.load();

    if (auto* rollKeys = sliceRoll.getKeys())
    {
        rollKeys->addMouseDownOnKeyListener (slicerDisplay.get());
        rollKeys->setStartNote (baseNote);
    }

    sliceRoll.setStartNote (baseNote);

    sliceRoll.setPattern1Sequence (&processor->slicePlayers[0]);
    sliceRoll.setPattern2Sequence (&processor->slicePlayers[1]);
    sliceRoll.setPattern3Sequence (&processor->slicePlayers[2]);
    sliceRoll.setPattern4Sequence (&processor->slicePlayers[3]);

    sliceRoll.setPatternPositions (&processor->playPositions[0]);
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
    keys->getKeyboard().removeMouseDownOnKeyListener (slicerDisplay.get());

    auto& sliceRoll = sequencer->getSliceRoll();

    for (auto& player : processor->slicePlayers)
        sliceRoll.getGrid().removeListener (&player);

    if (auto* rollKeys = sliceRoll.getKeys())
        rollKeys->getKeyboard().removeMouseDownOnKeyListener (slicerDisplay.get());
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
    // "Settings..." opens and closes the settings page once it exists; until then the
    // toggle only changes its own state.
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

    // The main editor page's slice readouts and its slice picture follow here once the
    // page exists. The slice roll's notes name slices: it shows the new ones.
    if (sequencer->getSliceRoll().isVisible())
        sequencer->getSliceRoll().getGrid().repaint();

    sampleReady = true;
}

void MainUI::slicesChanged (Sample&)
{
}

void MainUI::baseNoteChanged (Sample& s)
{
    if (&s == &processor->loopSample)
        sequencer->getSliceRoll().setStartNote (s.baseNote.load());
}

void MainUI::selectedSliceChanged (Sample&)
{
}

void MainUI::rootNoteDetected (Sample&)
{
}

void MainUI::thumbnailChanged()
{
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
    sequencer->showPlayMode();

    // The slice roll goes back to pattern 1 and takes the loaded pattern length.
    auto& sliceRoll = sequencer->getSliceRoll();
    sliceRoll.setCurrentPattern (0, juce::dontSendNotification);
    sliceRoll.getBeatsSlider().setValue (pluginState->getParameter ("sliceSeqNumBeats")->getPlainValue(), juce::sendNotification);
    sliceRoll.refreshPattern();
    sliceRoll.getGrid().setNumBeats (juce::roundToInt (sliceRoll.getBeatsSlider().getValue()));

    slicer.setKeyScaleChoices (processor->lists.keys, pluginState->getStringValue (ids::keyScale));
    stateLoadedFlag = true;
}

void MainUI::stateRestoredFromHost()
{
    if (auto* mode = processor->loopSample.getSliceMode())
        slicerDisplay->getSliceModeBox().setSelectedId (mode->getMode() + 1, juce::dontSendNotification);

    const bool song = processor->playMode.load() == 1;
    sequencer->getSongButton().setToggleState (song, juce::dontSendNotification);
    sequencer->getPatternButton().setToggleState (! song, juce::dontSendNotification);
}

//==============================================================================
void MainUI::setExportTooltips()
{
    // The export controls of the playlist, drum and bass pages get their tooltips here
    // once those pages exist.
}

void MainUI::updateMeters()
{
    // The rolls' playheads; the playlist's, the racks' gain-reduction meters and the bass
    // page's side-chain meter are moved here once those pages exist.
    const auto playing = [this] (int page) { return editor != nullptr && editor->isPagePlaying (page); };
    sequencer->getSliceRoll().updatePlayhead (playing (VeltrinCutwynAudioProcessorEditor::slicePage));
}

void MainUI::setBankExportProgress (double x)
{
    // The preset browser's bank list shows it once it exists.
    lastBankExportProgress = x;
}

void MainUI::togglePlay()
{
    auto& play = sequencer->getPlayButton();
    auto& stop = sequencer->getStopButton();
    const bool wasPlaying = play.getToggleState();
    play.setToggleState (! wasPlaying, juce::sendNotification);
    stop.setToggleState (wasPlaying, juce::sendNotification);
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
