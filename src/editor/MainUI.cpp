/*
 * Builds the main layout at fixed design coordinates and ties its controls to the processor and
 * the plug-in state. The constructor creates the children, then binds parameters, then wires the
 * pages and sequences; the destructor cuts links to objects that outlive the layout. In between,
 * sample and state callbacks push values into the pages, while typed tempos go the other way, to
 * the loop or the processor. Two flags, sampleReady and stateLoadedFlag, hold back the sync of key
 * and scale until both the loop and its state have arrived.
 */
#include "MainUI.h"
#include "widgets/MessageThreadCall.h"
#include "core/PluginState.h"
#include "core/Identifiers.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "VeltrinCutwynAudioProcessorEditor.h"
#include "widgets/Artwork.h"

namespace
{
    // The caller owns the label and the parent only refers to it, so the returned pointer has to
    // be kept: dropping it deletes the label, which then takes itself off the parent. The bounds
    // are in the parent's coordinates.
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
}

// The state must belong to a VeltrinCutwynAudioProcessor, since the cast result is dereferenced
// from the first child onwards. The order of the body matters: children added later lie above
// earlier ones, and controls must exist before bindParameters, bindPages and wireSequences reach
// for them.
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

    // The processor may have no master meter yet; the meter component then stays in place without
    // a source.
    if (auto* meter = processor->getMasterOutputMeter())
        outputMeter.setLevelMeter (*meter);

    addChildComponent (savePanel);

    // Browsers first, so the tabs and labels lie on top of whichever one is shown.
    presetBrowser = std::make_unique<veltrin::PresetBrowser> (state.getPresetsRoot().getFullPathName(), juce::String(),
                                                              juce::Image(), state.getBankName(), state.getPresetName());
    addAndMakeVisible (*presetBrowser);
    // Both browsers fill the same column, x 0 to 533, directly left of the sequencer area that
    // starts at 534. They are swapped by visibility alone, so neither is rebuilt when the tab
    // changes.
    presetBrowser->setBounds (0, 0, 533, 1768);
    sampleBrowser = std::make_unique<veltrin::SampleBrowser> (
        state.getContentFolder().getChildFile ("Samples").getFullPathName(), processor);
    addAndMakeVisible (*sampleBrowser);
    sampleBrowser->setBounds (0, 0, 533, 1768);

    slicerDisplay = std::make_unique<SlicerDisplay>();
    addAndMakeVisible (*slicerDisplay);
    slicerDisplay->setBounds (549, 96, 2212, 470);

    // The mixer knobs are 52 x 52 in one row at y 13, so x is all that differs. The raw child
    // pointer stays valid because the returned owner goes straight into a member.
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

    // The starting tab is set up by hand, with the sample browser hidden and PRESETS switched on
    // silently, because the buttons have no listener yet and buttonClicked would not run.
    sampleBrowser->setVisible (false);
    presetsButton->setToggleState (true, juce::dontSendNotification);
    settingsButton->setButtonText ("Settings...");
    settingsButton->addListener (this);

    for (auto [button, text] : { std::pair { presetsButton.get(), "PRESETS" }, std::pair { samplesButton.get(), "SAMPLES" } })
    {
        // The shared radio group makes the two tabs exclusive: switching one on switches the other
        // off. The settings button stays outside the group and toggles by itself.
        button->setRadioGroupId (9);
        button->setButtonText (text);
        button->addListener (this);
    }

    // The browser gets its state before it is registered as a listener, so the first notice
    // already finds it set.
    presetBrowser->setPluginState (&state);
    state.addListener (presetBrowser.get());
    presetBrowser->addListener (this);

    // After the knobs and labels, so the overlays added later cover it.
    addAndMakeVisible (*sequencer);
    sequencer->setBounds (534, 570, 2278, 1198);
    outputMeter.setBounds (1952, 30, 150, 38);

    settingsPage.setPluginState (&state, this);
    addChildComponent (settingsPage);

    // A preset dragged out of the list asks presetDragStarted for the path of its file.
    presetBrowser->getPresetList().dragStartListener = this;
    // Setting the size calls resized(), which gives zipSuccess its bounds although it only becomes
    // a child further down.
    setSize (designWidth, designHeight);
    setOpaque (true);

    processor->loopSample.addListener (this);
    processor->bassSample.addListener (this);

    wireSlicerDisplay();
    bindParameters();

    auto& slicer = *slicerDisplay;
    auto& page = getEditorPage();

    // Comes after bindParameters has attached KEY to the "key" parameter, so the transposed key is
    // the last thing put into the box. With a "pitch" of 2, for example, KEY shows the loop's key
    // moved up two semitones.
    page.updateKeyFromPitch ((int) state.getParameter ("pitch")->getPlainValue());
    page.gateKnob->addListener (&slicer);
    slicer.updateThresholdKnobVisibility();
    processor->offlineStretch.addListener (&slicer);

    // The page's key strip: a key pressed with the mouse selects its slice.
    auto& keys = *page.keys;
    keys.addMouseDownOnKeyListener (&slicer);
    keys.setStartNote (processor->loopSample.baseNote.load());
    keys.setSample (&processor->loopSample);
    // The page only borrows the waveform, which belongs to the sample display; the destructor sets
    // this pointer back to null first.
    page.thumbnail = &slicer.getSampleDisplay().getThumbnail();

    // The slice roll's key strip follows the loop's slices too.
    sequencer->getSliceRoll().getKeys()->setSample (&processor->loopSample);

    // The loop may have been loaded and sliced before the editor opened, and no callback comes for
    // that. Calling the two handlers directly brings the page to the current slices and selection,
    // which needs the bindings and the slicer's wiring to be in place.
    sampleChanged (processor->loopSample);
    selectedSliceChanged (processor->loopSample);
    bindPages();

    // The tempo is shown once by hand because the slicer, added as a tempo listener below, hears
    // only of later changes. The two tempo boxes report differently: the sample's through
    // textEditorReturnKeyPressed, the project's through a callback to applyAppTempo.
    slicer.setProjectBpm (state.getTempo().getBpm());
    slicer.getSampleBpmBox().addListener (this);
    slicer.getProjectBpmBox().onReturnKey = [this] { applyAppTempo(); };
    state.getTempo().addListener (&slicer);

    wireSequences();
    // A state loaded before the editor opened (as hosts and the standalone program restore
    // it) names the file too, not only a load while the editor is open.
    namePlaylistMidiFile();

    addChildComponent (zipSuccess);
    keys.setLinkStartNote (processor->linkSeqSliceStartNote);

    loadImages();
    background = Artwork::get (Artwork::mainBackground);

    // Added last and as large as the whole design, so it covers every control until the library
    // has been located.
    if (state.isContentMissing())
    {
        findLibrary = std::make_unique<veltrin::FindLibraryComponent>();
        addAndMakeVisible (*findLibrary);
        findLibrary->setPluginState (&state);
        findLibrary->setBounds (0, 0, designWidth, designHeight);
        // The overlay is taken out and hidden but not deleted here: this callback is a member of
        // the overlay, so destroying the overlay would destroy the function while it runs. The
        // folders are reloaded first, so the browsers are filled before they come into view.
        findLibrary->onRelocated = [this]
        {
            reloadLibraryFolders();
            removeChildComponent (findLibrary.get());
            findLibrary->setVisible (false);
            setExportTooltips();
        };
    }
}

// Points both browsers at the state's current folders. The roots have to be set before a bank is
// selected, because the bank names come from them. The preset browser returns to the bank named in
// the state, while the sample browser goes to "Factory".
void MainUI::reloadLibraryFolders()
{
    presetBrowser->setRootFolder (pluginState->getPresetsRoot().getFullPathName());
    sampleBrowser->setSamplesRoot (pluginState->getContentFolder().getChildFile ("Samples").getFullPathName());
    sampleBrowser->scanBanks (sampleBrowser->getSamplesRoot(), true);
    presetBrowser->selectStoredBank (pluginState->getBankName());
    sampleBrowser->selectBank ("Factory");
}

// Gives the slicer display its loop, its state and the contents of its boxes. It runs before
// bindParameters, so the display already has its sample and state when the parameters are attached
// to its controls.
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
    // The slicer is taken off the box while the list is replaced, so refilling it cannot be taken
    // for a choice by the user. The list begins at note 24: a start note of 36 selects index 36 -
    // 24 = 12.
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

    // Modes count from 0, but a combo box keeps id 0 for "nothing selected", so the ids start at
    // 1: mode 2 selects id 3, the third item. Without a mode the box stays unselected.
    if (auto* mode = loop.getSliceMode())
        modeBox.setSelectedId (mode->getMode() + 1, juce::dontSendNotification);
}

// Attaches the parameters of the slicer display, the editor page, the mixer and the two routing
// boxes; those of the drum, bass and roll pages follow in bindPages. The ids are the names under
// which the state finds its parameters, so a changed spelling here loses the binding.
void MainUI::bindParameters()
{
    auto& state = *pluginState;
    auto& slicer = *slicerDisplay;
    auto& page = getEditorPage();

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
    state.attachComboBox ("drumFXRack", &sequencer->getDrumRoutingBox());
    state.attachComboBox ("sampFXRack", &sequencer->getBassRoutingBox());
    state.attachSlider ("sAtt", page.fadeInKnob.get());
    state.attachSlider ("sDec", page.fadeOutKnob.get());
    state.attachButton ("perserveForm", page.preserveFormantsButton.get());

    // The slicer listens to the parameter itself as well as to the knob, so it also hears of gate
    // changes that do not start at the knob. The state's dummy parameter, which stands for no real
    // one, is left out.
    if (auto* gate = state.getParameter ("gate"); gate != state.getDummyParameter())
        gate->addListener (&slicer);

    state.attachSlider ("gate", page.gateKnob.get());

    // "gain" is bound twice: the page's "GAIN" knob and the mixer's "Sample" knob.
    state.attachSlider (ids::masterGain, masterKnob.get());
    state.getParameter ("gain")->attachKnob (sampleKnob.get());
    state.getParameter ("previewLevel")->attachKnob (&sampleBrowser->getPreviewKnob());
    // "samplerLevel" also has two controls: this mixer knob and the level knob on the bass page,
    // which bindPages attaches.
    state.getParameter ("samplerLevel")->attachKnob (bassKnob.get());
    state.attachSlider ("drumSeqGain", drumsKnob.get());
    state.attachComboBox ("key", &page.keyBox);
    state.attachComboBox ("scale", &page.scaleBox);
}

// Hands the drum, slice, playlist and bass pages their samples and parameters. Each grid's length
// is read from its slider only after that slider has been attached, so the grid starts with the
// stored length and not the slider's default.
void MainUI::bindPages()
{
    auto& state = *pluginState;
    auto& drums = sequencer->getDrumPage();
    auto& drumRoll = drums.getRoll();

    // The drum page: each track's pad, the page's start (velocity lane, track 1), the loop
    // as the source of slices dropped on the pads, and the mutes the processor holds.
    for (int i = 0; i < DrumSequencer::numTracks; ++i)
        drums.getTrack (i).getSampleButton().setSample (&processor->drumSamples[i]);

    drums.setPluginState (pluginState);
    drums.getVelocityButton().setToggleState (true, juce::sendNotification);
    drums.selectTrack (0);

    for (int i = 0; i < DrumSequencer::numTracks; ++i)
        drums.getTrack (i).getSampleButton().setSliceSource (&processor->loopSample);

    drumRoll.processor = processor;
    drums.updateMuteButtons();

    state.attachNumberDragSlider ("drumNumBeats", &drumRoll.getBeatsSlider());

    // Builds the id from the track number, counted from 1, and the suffix: i = 0 with "level"
    // gives "d1level", i = 2 with "Side" gives "d3Side". The attach function is called during the
    // loop and not kept, so capturing local references is fine.
    const auto eachTrack = [&] (const char* suffix, auto attach)
    {
        for (int i = 0; i < DrumSequencer::numTracks; ++i)
            attach ("d" + juce::String (i + 1) + suffix, drums.getTrack (i));
    };

    eachTrack ("level", [&] (const juce::String& id, SampleTrack& t) { state.attachSlider (id, &t.getLevelKnob()); });
    eachTrack ("panVal", [&] (const juce::String& id, SampleTrack& t) { state.attachSlider (id, &t.getPanKnob()); });
    eachTrack ("pitch", [&] (const juce::String& id, SampleTrack& t) { state.attachSlider (id, &t.getPitchKnob()); });
    eachTrack ("Side", [&] (const juce::String& id, SampleTrack& t) { state.attachButton (id, &t.getSideChainButton()); });
    state.attachSlider ("drumVerbPre", &drums.getReverbPreDelayKnob());
    state.attachSlider ("drumVerbSize", &drums.getReverbSizeKnob());
    state.attachSlider ("drumVerbDamp", &drums.getReverbDampingKnob());
    state.attachSlider ("drumVerbWidth", &drums.getReverbWidthKnob());
    eachTrack ("VerbVal", [&] (const juce::String& id, SampleTrack& t) { state.attachSlider (id, &t.getReverbKnob()); });
    state.attachComboBox ("drumPlayback", &drums.getPlaybackBox());
    state.attachSlider ("drumSwing", &drums.getSwingKnob());

    drumRoll.getGrid().setNumBeats (juce::roundToInt (drumRoll.getBeatsSlider().getValue()));

    // The pattern lengths of the slice roll and the playlist.
    auto& sliceRoll = sequencer->getSliceRoll();
    auto& playlist = sequencer->getPlaylistPage();
    state.attachNumberDragSlider ("sliceSeqNumBeats", &sliceRoll.getBeatsSlider());
    state.attachNumberDragSlider ("playlistNumBeats", &playlist.getBarsSlider());

    // The bass page: the bass sample's knobs, the side-chain section, the pattern length.
    auto& bass = sequencer->getBassPage();
    auto& bassTrack = bass.getTrack();
    auto& bassRoll = bass.getRoll();
    state.attachSlider ("samplerLevel", &bassTrack.getLevelKnob());
    state.attachSlider ("samplerPan", &bassTrack.getPanKnob());
    state.attachSlider ("samplerSemitone", &bassTrack.getPitchKnob());
    state.attachSlider ("samplerFine", &bassTrack.getFineKnob());
    state.attachButton ("sideOnOff", &bass.getSideChainButton());
    state.attachSlider ("sideThresh", &bass.getThresholdKnob());
    state.attachSlider ("sideRel", &bass.getReleaseKnob());
    state.attachNumberDragSlider ("sampleSeqNumBeats", &bassRoll.getBeatsSlider());

    // Each grid shows as many beats as its pattern (the playlist's slider counts bars).
    sliceRoll.getGrid().setNumBeats (juce::roundToInt (sliceRoll.getBeatsSlider().getValue()));
    bassRoll.getGrid().setNumBeats (juce::roundToInt (bassRoll.getBeatsSlider().getValue()));
    // Bars are turned into beats at four to the bar: 8 bars give a grid of 32 beats.
    playlist.getGrid().setNumBeats (juce::roundToInt (playlist.getBarsSlider().getValue() * 4.0));

    bassTrack.getSampleButton().setSample (&processor->bassSample);
}

// Connects the grids with the players and then gives each roll its four patterns. The players of
// all patterns listen to their roll's grid, not just the player of the pattern on show. The grids
// and rolls receive addresses inside the processor, so its players and positions must stay where
// they are while the editor is open.
void MainUI::wireSequences()
{
    auto& sliceRoll = sequencer->getSliceRoll();
    auto& drumRoll = sequencer->getDrumPage().getRoll();
    auto& bassRoll = sequencer->getBassPage().getRoll();
    auto& playlist = sequencer->getPlaylistPage();

    // The grids report edits to the shown pattern and the playhead the user places.
    for (auto& player : processor->drumPlayers)
        drumRoll.getGrid().addSequenceListener (&player);

    for (auto& player : processor->slicePlayers)
        sliceRoll.getGrid().addSequenceListener (&player);

    for (auto& player : processor->bassPlayers)
        bassRoll.getGrid().addSequenceListener (&player);

    for (auto& player : processor->drumPlayers)
        drumRoll.getGrid().addListener (&player);

    for (auto& player : processor->slicePlayers)
        sliceRoll.getGrid().addListener (&player);

    for (auto& player : processor->bassPlayers)
        bassRoll.getGrid().addListener (&player);

    // The playlist's grid edits the playlist; a seek on its header also moves the song.
    playlist.getGrid().addSequenceListener (&processor->playlist);
    playlist.getGrid().addListener (&processor->playlist);
    playlist.getGrid().addListener (processor);

    const int baseNote = processor->loopSample.baseNote.load();

    if (auto* rollKeys = sliceRoll.getKeys())
    {
        // A key pressed on the roll's strip goes to the slicer display, just as on the editor
        // page's strip. The strip may be absent, hence the check.
        rollKeys->addMouseDownOnKeyListener (slicerDisplay.get());
        rollKeys->setStartNote (baseNote);
    }

    sliceRoll.setStartNote (baseNote);

    playlist.setSequence (&processor->playlist);
    sliceRoll.setPattern1Sequence (&processor->slicePlayers[0]);
    sliceRoll.setPattern2Sequence (&processor->slicePlayers[1]);
    sliceRoll.setPattern3Sequence (&processor->slicePlayers[2]);
    sliceRoll.setPattern4Sequence (&processor->slicePlayers[3]);

    drumRoll.setPattern1Sequence (&processor->drumPlayers[0]);
    drumRoll.setPattern2Sequence (&processor->drumPlayers[1]);
    drumRoll.setPattern3Sequence (&processor->drumPlayers[2]);
    drumRoll.setPattern4Sequence (&processor->drumPlayers[3]);

    bassRoll.setPattern1Sequence (&processor->bassPlayers[0]);
    bassRoll.setPattern2Sequence (&processor->bassPlayers[1]);
    bassRoll.setPattern3Sequence (&processor->bassPlayers[2]);
    bassRoll.setPattern4Sequence (&processor->bassPlayers[3]);

    // All positions lie in one array. The slice roll's start at 0, the drum roll's at 4 and the
    // bass roll's at 8, one entry for each of the four patterns, and the playlist's single
    // position is entry 12. Reordering the array means changing these offsets with it.
    sliceRoll.setPatternPositions (&processor->playPositions[0]);
    drumRoll.setPatternPositions (&processor->playPositions[4]);
    bassRoll.setPatternPositions (&processor->playPositions[8]);
    playlist.setPlayPosition (&processor->playPositions[12]);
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

// The loop, the players, the tempo and the parameters belong to the processor or its state, which
// live on after the editor closes. Whatever they hold of this layout is removed here, in the body,
// while the child components still exist; the members are destroyed only afterwards.
MainUI::~MainUI()
{
    auto& page = getEditorPage();

    // The page stops drawing the sample display's waveform before that goes.
    page.thumbnail = nullptr;

    auto& loop = processor->loopSample;
    loop.removeListener (this);
    processor->bassSample.removeListener (this);
    processor->offlineStretch.removeListener (slicerDisplay.get());
    pluginState->getTempo().removeListener (slicerDisplay.get());

    // Detaches the controls of every parameter in one pass, so a new attach call in bindParameters
    // or bindPages needs no counterpart here.
    for (auto* p : pluginState->getParameters())
        p->detachControls();

    pluginState->removeListener (this);

    if (auto* gate = pluginState->getParameter ("gate"))
        gate->removeListener (slicerDisplay.get());

    slicerDisplay->removeSlicerListener (this);
    page.gateKnob->removeListener (slicerDisplay.get());
    page.keys->getKeyboard().removeMouseDownOnKeyListener (slicerDisplay.get());

    auto& sliceRoll = sequencer->getSliceRoll();

    for (auto& player : processor->drumPlayers)
        sequencer->getDrumPage().getRoll().getGrid().removeListener (&player);

    for (auto& player : processor->slicePlayers)
        sliceRoll.getGrid().removeListener (&player);

    for (auto& player : processor->bassPlayers)
        sequencer->getBassPage().getRoll().getGrid().removeListener (&player);

    auto& playlistGrid = sequencer->getPlaylistPage().getGrid();
    playlistGrid.removeListener (&processor->playlist);
    playlistGrid.removeListener (processor);

    if (auto* rollKeys = sliceRoll.getKeys())
        rollKeys->getKeyboard().removeMouseDownOnKeyListener (slicerDisplay.get());
}

void MainUI::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // The layout is declared opaque, so JUCE paints nothing behind it and this fill has to cover
    // the whole clip region. It is also what shows if the background image is empty, because the
    // intersection below is then empty too.
    g.fillAll (juce::Colour (0xff323e44));

    // The background covers the layout at 1:1; only the part in the clip region is drawn.
    const auto clip = g.getClipBounds().getIntersection (background.getBounds());

    // Source and destination are the same rectangle, so no scaling takes place and the low
    // resampling quality set above costs nothing here. A repaint of 200 x 100 at (100, 50) copies
    // just that piece.
    if (! clip.isEmpty())
        g.drawImage (background, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(),
                     clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight());

    g.drawImageWithin (logo, 29, 30, 128, 35, juce::RectanglePlacement::centred);
}

void MainUI::resized()
{
    // The remaining children placed in the constructor keep their fixed design positions, so a
    // change of the design size means changing those numbers as well.
    zipSuccess.setBounds (getLocalBounds());
}

// Each tab sets the visibility of both browsers, so exactly one is shown after a press, whatever
// was visible before.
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

        // The button's toggle state decides between opening and closing. Closing needs nothing but
        // hiding the page; on opening, the page gets the current OpenGL version and state before
        // it becomes visible.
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

// This layout listens to the bass sample too, so other samples are turned away first. A loop
// without audio, as after a reset, skips the slice readouts but still refreshes the mode box, the
// threshold knob and the roll.
void MainUI::sampleChanged (Sample& s)
{
    if (&s != &processor->loopSample)
        return;

    if (s.hasAudio())
    {
        updateSliceReadouts (s);
        repaintSlicePicture();
    }

    // A loop that arrives after its state's notice, or goes with the Init reset, shows the
    // mode it is sliced in.
    showSliceMode();
    slicerDisplay->updateThresholdKnobVisibility();

    // The slice roll's notes name slices: it shows the new ones.
    if (sequencer->getSliceRoll().isVisible())
        sequencer->getSliceRoll().getGrid().repaint();

    // If the state's notice has already been handled, key and scale are synced here, now that the
    // loop is present. If it is still to come, sampleReady tells showLoadedState to do the sync.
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

void MainUI::baseNoteChanged (Sample& s)
{
    if (&s == &processor->loopSample)
        sequencer->getSliceRoll().setStartNote (s.baseNote.load());
}

// Brings the page's slice controls in step with the selected slice. Without slice points nothing
// changes; without a selection only the picture is updated, and the toggles and knobs keep their
// values.
void MainUI::selectedSliceChanged (Sample& s)
{
    auto& page = getEditorPage();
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
    // The record stores detune as a fraction and the knob shows hundredths: 0.25 becomes 25. The
    // synchronous notification runs the knob's listeners before the next line.
    page.detuneKnob->setValue (record->detune.load() * 100.0, juce::sendNotificationSync);

    // The note that plays the slice.
    const int noteIndex = selected + s.baseNote.load() - s.firstActiveSlice.load() - 24;
    page.sliceNoteLabel->setText (processor->lists.noteNames[noteIndex], juce::dontSendNotification);
    page.repaint();
}

void MainUI::rootNoteDetected (Sample& s)
{
    if (&s == &processor->bassSample)
        if (auto* keys = sequencer->getBassPage().getRoll().getKeys())
            keys->setRootNote ((int) s.rootNote.load());
}

void MainUI::thumbnailChanged()
{
    repaintSlicePicture();
}

// A slice runs from its own point to the next, so the list holds one point more than there are
// slices. With points 0, 0.5 and 1.2, slice 1 spans 0.5 to 1.2 seconds. The caller has to repaint
// the picture.
void MainUI::updateSliceReadouts (Sample& s)
{
    // One copy of the points, taken under the sample's slice-point lock.
    const auto points = s.getSlicePoints();
    const int selected = s.selectedSlice.load();
    auto& page = getEditorPage();

    page.sliceStart = (float) points[selected];
    page.sliceEnd = (float) points[selected + 1];
}

void MainUI::repaintSlicePicture()
{
    auto& page = getEditorPage();
    page.repaint (page.getSliceRepaintArea());
}

// The scale is matched by name, with case, against the processor's list; an unknown name leaves
// the box as it was. The index found there is used on the box as well, so both must list the
// scales in the same order. No notification is sent, because this shows the loop's scale and is
// not a choice by the user.
void MainUI::syncKeyAndScale()
{
    auto& page = getEditorPage();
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

    // Text that does not start with a number reads as 0, so words, zero and negative values all
    // end here and the box returns to the stored tempo.
    if (bpm <= 0)
    {
        slicer.showSampleBpm();
        return;
    }

    loop.fileBpm = (double) bpm;
    // The box shows what was stored ("95.7" is taken as 95).
    slicer.showSampleBpm();
    // The parameter itself has not changed; its callbacks are called so that whatever follows
    // "folBPM" works with the new file tempo. The tempo must therefore be stored first, and the
    // loop is sliced again last.
    pluginState->getParameter ("folBPM")->callValueCallbacks();
    loop.applySliceMode();
}

// Takes the typed project tempo. An empty box is ignored, and an invalid number is replaced by the
// tempo last shown. A valid one goes to the processor before the "folBPM" callbacks run, so they
// already find the new tempo; the state keeps the text as typed.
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
// A host may restore its state on a thread of its own: the editor takes each notice on the
// message thread, in the order they came.
void MainUI::stateAboutToLoad()
{
    // Clearing the flag makes a loop that arrives during the load skip its key and scale sync,
    // which showLoadedState then does once the state is complete.
    veltrin::callOnMessageThread (*this, [] (MainUI& ui) { ui.stateLoadedFlag = false; });
}

void MainUI::stateLoaded()
{
    veltrin::callOnMessageThread (*this, [] (MainUI& ui) { ui.showLoadedState(); });
}

void MainUI::stateRestoredFromHost()
{
    veltrin::callOnMessageThread (*this, [] (MainUI& ui) { ui.showRestoredModes(); });
}

// Shows a complete loaded state and runs on the message thread. The sliders get the loaded lengths
// first, then the patterns are refreshed, and the grid lengths are set from the sliders after
// that, so the loaded length has the last word.
void MainUI::showLoadedState()
{
    auto& slicer = *slicerDisplay;
    showSliceMode();
    slicer.updateThresholdKnobVisibility();
    sequencer->showPlayMode();

    // The rolls go back to pattern 1.
    auto& sliceRoll = sequencer->getSliceRoll();
    auto& bassRoll = sequencer->getBassPage().getRoll();
    auto& drums = sequencer->getDrumPage();
    auto& drumRoll = drums.getRoll();
    auto& playlist = sequencer->getPlaylistPage();

    for (auto* roll : { &sliceRoll, &bassRoll, &drumRoll })
        roll->setCurrentPattern (0, juce::dontSendNotification);

    // The loaded pattern lengths and patterns; the drum roll's length follows "drumNumBeats"
    // through its binding.
    const auto plain = [this] (const char* id) { return (double) pluginState->getParameter (id)->getPlainValue(); };
    sliceRoll.getBeatsSlider().setValue (plain ("sliceSeqNumBeats"), juce::sendNotification);
    bassRoll.getBeatsSlider().setValue (plain ("sampleSeqNumBeats"), juce::sendNotification);
    playlist.getBarsSlider().setValue (plain ("playlistNumBeats"), juce::sendNotification);
    sliceRoll.refreshPattern();
    bassRoll.refreshPattern();
    playlist.refreshGrid();
    sliceRoll.getGrid().setNumBeats (juce::roundToInt (sliceRoll.getBeatsSlider().getValue()));
    playlist.getGrid().setNumBeats (juce::roundToInt (playlist.getBarsSlider().getValue() * 4.0));
    bassRoll.getGrid().setNumBeats (juce::roundToInt (bassRoll.getBeatsSlider().getValue()));

    // A loaded state may have reordered the racks' slots.
    for (int r = 0; r < 4; ++r)
        getEditorPage().effectRacks->getRack (r).tabs.layoutTabs();

    drumRoll.refreshPattern();
    drumRoll.getGrid().setNumBeats (juce::roundToInt (drumRoll.getBeatsSlider().getValue()));

    slicer.setKeyScaleChoices (processor->lists.keys, pluginState->getStringValue (ids::keyScale));

    if (sampleReady)
        syncKeyAndScale();

    drums.updateMuteButtons();

    namePlaylistMidiFile();
    // Set after the pages have been refreshed: from here on, a loop that finishes loading syncs
    // key and scale itself.
    stateLoadedFlag = true;
}

void MainUI::namePlaylistMidiFile()
{
    // The playlist drags out under the preset's name (a plain file name).
    sequencer->getPlaylistPage().setMidiFileName (veltrin::PluginState::legalName (pluginState->getPresetName()) + " Playlist.mid");
}

// Only displays the loop's mode. Sending a notification would make the slicer treat it as a new
// choice by the user. Without a mode the box keeps its selection.
void MainUI::showSliceMode()
{
    if (auto* mode = processor->loopSample.getSliceMode())
        slicerDisplay->getSliceModeBox().setSelectedId (mode->getMode() + 1, juce::dontSendNotification);
}

// Shows the modes the processor already holds, so no button sends a notification that would set
// them again. A play mode of 1 means song and other values mean pattern, which keeps exactly one
// of the two buttons lit.
void MainUI::showRestoredModes()
{
    showSliceMode();

    getEditorPage().latchButton->setToggleState (processor->latch, juce::dontSendNotification);

    const bool song = processor->playMode.load() == 1;
    sequencer->getSongButton().setToggleState (song, juce::dontSendNotification);
    sequencer->getPatternButton().setToggleState (! song, juce::dontSendNotification);
}

//==============================================================================
void MainUI::setExportTooltips()
{
    auto& playlist = sequencer->getPlaylistPage();
    playlist.getBounceButton().setTooltip ("This will bounce the whole playlist as audio to a folder called \"Veltrin Cutwyn "
                                           "playlist export\". Separate stems are also created, so these can be mixed and "
                                           "edited further in your DAW.");
    playlist.getDragButton().setTooltip ("Drag outside of Cutwyn to export as midi file.");
    sequencer->getDrumPage().getRoll().setBounceTooltip();
    sequencer->getBassPage().getRoll().setBounceTooltip();
}

void MainUI::updateMeters()
{
    // The rolls' and the playlist's playheads.
    const auto playing = [this] (int kind) { return editor != nullptr && editor->isPagePlaying (kind); };
    sequencer->getSliceRoll().updatePlayhead (playing (VeltrinCutwynAudioProcessorEditor::slicePage));
    sequencer->getDrumPage().getRoll().updatePlayhead (playing (VeltrinCutwynAudioProcessorEditor::drumPage));
    sequencer->getBassPage().getRoll().updatePlayhead (playing (VeltrinCutwynAudioProcessorEditor::bassPage));
    sequencer->getPlaylistPage().updatePlayhead (playing (VeltrinCutwynAudioProcessorEditor::playlistPage));

    // The racks' gain-reduction meters, while the page that shows them is visible: each
    // shown rack's compressor meter and its multiband panel's three band meters.
    auto& page = getEditorPage();

    if (page.isVisible())
    {
        float compressor[4], bands[4][3];

        // The readings of all four racks are collected first, and only visible racks pass theirs
        // on to a meter. The meters run downwards from -6: a reading of 0 is shown as -6, a
        // reading of 6 as -12.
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

    // How far the drums duck the bass, while the bass page shows it.
    if (auto& bass = sequencer->getBassPage(); bass.isVisible())
        bass.getSideChainMeter().setValue ((float) (-6.0 - processor->bassSideChainMeter.load()), juce::dontSendNotification);
}

// The value is kept as a double as well as being shown, so the last progress can still be read
// after the bank list has drawn it.
void MainUI::setBankExportProgress (double x)
{
    lastBankExportProgress = x;
    presetBrowser->getBankList().setExportProgress ((float) x);
}

//==============================================================================
void MainUI::presetAboutToSave (juce::String, juce::String, juce::String)
{
    // Called ahead of the save, so each drum pad's name is committed before the preset is written.
    // The arguments are not needed, as this applies to all tracks alike.
    auto& drums = sequencer->getDrumPage();

    for (int i = 0; i < DrumSequencer::numTracks; ++i)
        drums.getTrack (i).getSampleButton().commitName();
}

juce::String MainUI::presetDragStarted (juce::String presetName)
{
    auto& browser = *presetBrowser;
    const auto bank = browser.getBankNames()[browser.getBankSelector().getSelectedItemIndex()];

    // Each name stays one folder or file name ("~x" or ".." reach nowhere else).
    using veltrin::LibraryFolders::plainChild;
    // A preset lies in a folder of its own name inside its bank: bank "A" and preset "B" give
    // A/B/B.cutwynLoop below the presets folder. The bank is the one selected in the browser, not
    // the one stored in the state.
    return plainChild (plainChild (plainChild (browser.getPresetsRoot(), bank), presetName), presetName + ".cutwynLoop")
               .getFullPathName();
}

void MainUI::togglePlay()
{
    auto& play = sequencer->getPlayButton();
    auto& stop = sequencer->getStopButton();
    // Read before either button changes, because the first setToggleState already alters what the
    // play button reports. Both then notify, and they always end up opposite: if it was playing,
    // play goes off and stop goes on.
    const bool wasPlaying = play.getToggleState();
    play.setToggleState (! wasPlaying, juce::sendNotification);
    stop.setToggleState (wasPlaying, juce::sendNotification);
}

// Moves only the playhead drawn in the grid back to the start, and clears the bounce button's
// mouse state.
void MainUI::resetPlaylistPlayhead()
{
    auto& playlist = sequencer->getPlaylistPage();
    playlist.getGrid().setPlayheadPosition (0.0f);
    playlist.getBounceButton().resetMouseState();
}

void MainUI::disablePlaylistBounce()
{
    // An earlier stretch's delay must not bring the button back while this one runs.
    auto& page = sequencer->getPlaylistPage();
    page.stopTimer();
    page.getBounceButton().setEnabled (false);
}

// The counterpart of disablePlaylistBounce: the button comes back when the page's timer fires, not
// at once. Calling this again restarts the delay.
void MainUI::startPlaylistBounceTimer()
{
    sequencer->getPlaylistPage().startTimer (PlaylistSequencerComponent::bounceEnableDelayMs);
}
