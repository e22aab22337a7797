/*
 * Builds the pages and the row of controls above them, then turns each button click into either a
 * page switch or a call on the processor. Changes made outside come back through parameterChanged,
 * which lets the processor take them first and then updates the buttons silently, so that showing
 * a mode is not mistaken for choosing one. The rolls report their pattern through patternChanged,
 * which stores it in the processor. The constructor's order matters: the processor pointer comes
 * first, and the first page switch waits until the five pages exist.
 */
#include "sequencer_ui/SequencerComponent.h"
#include "core/Identifiers.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "widgets/Artwork.h"

SequencerComponent::SequencerComponent (veltrin::KeyboardState& keyboardState, veltrin::KeyboardState& bassKeyboardState,
                                        veltrin::PluginState& state)
{
    sliceRoll = std::make_unique<PianoRollComponent> (false, false, false);
    // The drum page is a plain member, so its roll exists before this body runs; the bass roll has
    // to wait for its page to be built below.
    drumRoll = &drumPage.getRoll();
    // The pages and buttons below use this pointer without a null test, so the state passed in
    // must belong to a VeltrinCutwynAudioProcessor.
    processor = dynamic_cast<VeltrinCutwynAudioProcessor*> (&state.getProcessor());
    jassert (processor != nullptr);

    mainEditorPage = std::make_unique<EditorComponent> (keyboardState, state);
    sliceRoll->showBackground();
    // JUCE does not paint what lies behind an opaque component, so the roll has to fill its whole
    // bounds itself.
    sliceRoll->setOpaque (true);
    sliceRoll->processor = processor;

    for (juce::Component* page : { static_cast<juce::Component*> (mainEditorPage.get()), static_cast<juce::Component*> (&drumPage),
                                   static_cast<juce::Component*> (sliceRoll.get()) })
        addChildComponent (*page);

    bassPage = std::make_unique<SampleSequencerComponent> (bassKeyboardState);
    addChildComponent (*bassPage);
    bassPage->setPluginState (&state);
    // Set before the semitone listener is added, because parameterChanged reaches the key strip
    // through this pointer.
    bassRoll = &bassPage->getRoll();
    bassRoll->processor = processor;
    bassPage->getTrack().getSampleButton().setSliceSource (&processor->loopSample);

    // Registering runs the listener once, so the marker is right from the start.
    semitoneParameter = state.getParameter ("samplerSemitone");
    semitoneParameter->addListener (this);
    bassRoll->getKeys()->setRootNote (bassRootKeyFor (semitoneParameter->getPlainValue()));

    playlistPage = std::make_unique<PlaylistSequencerComponent>();
    addChildComponent (*playlistPage);
    playlistPage->setPluginState (&state);
    state.attachButton ("playListLoop", &playlistPage->getLoopButton());

    // The routing boxes are only built, coloured and placed here; they get no items and no
    // listener from this class, and are reached through their getters.
    drumRoutingBox = std::make_unique<veltrin::TymoComboBox>();
    bassRoutingBox = std::make_unique<veltrin::TymoComboBox>();

    for (auto* box : { drumRoutingBox.get(), bassRoutingBox.get() })
    {
        box->setColour (juce::ComboBox::textColourId, juce::Colour (0xffb9bbbe));
        addAndMakeVisible (*box);
    }

    drumRoutingBox->setTooltip ("Select the effect rack to route the Drum Sequencer too.");
    bassRoutingBox->setTooltip ("Select the effect rack to route the Bass Sequencer too.");

    for (auto [tab, caption] : { std::pair { &sliceTab, "SLICE SEQUENCER" }, std::pair { &drumTab, "DRUM SEQUENCER" },
                                 std::pair { &mainEditorTab, "MAIN EDITOR" }, std::pair { &bassTab, "BASS SEQUENCER" },
                                 std::pair { &playlistTab, "PLAYLIST" } })
    {
        addAndMakeVisible (*tab);
        tab->setButtonText (caption);
    }

    sliceRoll->addPianoKeys (keyboardState, false);
    // The slice roll is a page by itself, so it shows its own zoom box and label, whereas the bass
    // page brings a zoom box of its own.
    sliceRoll->zoomShown = true;
    sliceRoll->getZoomBox().setVisible (true);
    sliceRoll->getZoomLabel().setVisible (true);

    for (auto* tab : { &sliceTab, &drumTab, &mainEditorTab, &bassTab, &playlistTab })
    {
        // JUCE groups sibling buttons by this number. The tabs (1), the play and stop pair (2) and
        // the mode pair (9) share one parent, so equal numbers would make them switch each other
        // off.
        tab->setRadioGroupId (1);
        tab->addListener (this);
    }

    patternButton.setTooltip ("Use Pattern mode when triggering slices/patterns externally via your midi keyboard or DAW.");
    songButton.setTooltip ("Use Song mode when using the playlist to create a beat. If Cutwyn is running as a plugin "
                           "then pressing play in your DAW will play the playlist in sync with your DAW.");

    for (auto* b : { &patternButton, &songButton })
    {
        b->addListener (this);
        b->setRadioGroupId (9);
    }

    patternButton.setButtonText ("Pattern");
    songButton.setButtonText ("Song");
    stopButton.setToggleState (false, juce::dontSendNotification);
    playButton.setRadioGroupId (2);
    playButton.setTooltip ("Play: will playback the patterns in a loop when in pattern mode. "
                           "The playlist will play when in song mode.");
    stopButton.setRadioGroupId (2);
    addAndMakeVisible (patternButton);
    addAndMakeVisible (songButton);
    // Comes after both mode buttons are children and in their group, since the group works only
    // among siblings.
    showPlayMode();

    // A host's change of either reaches the processor on the message thread; the buttons
    // follow it there.
    playModeParameter = state.getParameter (ids::playMode);
    latchParameter = state.getParameter (ids::latch);
    playModeParameter->addListener (this);
    latchParameter->addListener (this);

    mainEditorPage->setVisible (true);
    // showPage visits the five page pointers, so this has to follow the last page's construction.
    // The call shows the page; the next line lights the tab and, as it notifies, runs the same
    // switch once more without effect.
    buttonClicked (&mainEditorTab);
    mainEditorTab.setToggleState (true, juce::sendNotification);

    for (auto [mute, tip] : { std::pair { &sliceMute, "Mute the Slice Sequencer." },
                              std::pair { &drumMute, "Mute the Drum Sequencer." },
                              std::pair { &bassMute, "Mute the Bass Sequencer." } })
    {
        addAndMakeVisible (*mute);
        mute->setTooltip (tip);
    }

    for (auto [b, caption] : { std::pair { &playButton, "P" }, std::pair { &stopButton, "S" } })
    {
        addAndMakeVisible (*b);
        b->setButtonText (caption);
        b->addListener (this);
    }

    // The processor holds the mute flags, so a newly built component copies them into its buttons.
    // This is done silently and before the listener is added, so that building the component never
    // sets a mute.
    for (auto [mute, on] : { std::pair { &sliceMute, processor->sliceSequencerMuted },
                             std::pair { &drumMute, processor->drumSequencerMuted },
                             std::pair { &bassMute, processor->bassSequencerMuted } })
    {
        mute->setToggleState (on, juce::dontSendNotification);
        mute->setButtonText ("Mute");
        mute->addListener (this);
    }

    // patternChanged tells the rolls apart by comparing pointers, so the three pointers are set
    // before a roll can report.
    sliceRoll->patternChangeListener = this;

    for (auto* roll : { drumRoll, bassRoll })
        if (roll != nullptr)
            roll->patternChangeListener = this;

    loadImages();
}

// The parameters come from the state passed in and are not owned here, so they must drop this
// listener or they would call a destroyed object.
SequencerComponent::~SequencerComponent()
{
    semitoneParameter->removeListener (this);
    playModeParameter->removeListener (this);
    latchParameter->removeListener (this);

    for (auto* b : { &patternButton, &songButton, &playButton, &stopButton, &mainEditorTab, &sliceTab, &drumTab,
                     &bassTab, &playlistTab, &sliceMute, &drumMute, &bassMute })
        b->removeListener (this);

    // The pages that own the rolls are still alive in this body; clearing the pointers now keeps a
    // roll from reporting while the members are being destroyed.
    sliceRoll->patternChangeListener = nullptr;
    drumRoll->patternChangeListener = nullptr;
    bassRoll->patternChangeListener = nullptr;
}

void SequencerComponent::loadImages()
{
    for (auto [button, set] : { std::pair { &mainEditorTab, Artwork::mainEditorTab }, std::pair { &sliceTab, Artwork::sliceSequencerTab },
                                std::pair { &drumTab, Artwork::drumSequencerTab }, std::pair { &bassTab, Artwork::bassSequencerTab },
                                std::pair { &playlistTab, Artwork::playlistTab }, std::pair { &patternButton, Artwork::patternModeButton },
                                std::pair { &songButton, Artwork::songModeButton }, std::pair { &playButton, Artwork::playButton },
                                std::pair { &stopButton, Artwork::stopButton }, std::pair { &sliceMute, Artwork::sliceMuteButton },
                                std::pair { &drumMute, Artwork::drumMuteButton }, std::pair { &bassMute, Artwork::bassMuteButton } })
    {
        // Each button takes the size of its pictures, keeping its place.
        const auto images = Artwork::getToggleImages (set);
        button->setImages (images.on, images.off, images.over);
        // The size comes from the "off" picture. resized only moves the buttons, so the size set
        // here is the one they keep.
        button->setSize (images.off.getWidth(), images.off.getHeight());
    }

    for (auto [box, image] : { std::pair { drumRoutingBox.get(), Artwork::drumRoutingBox },
                               std::pair { bassRoutingBox.get(), Artwork::bassRoutingBox } })
    {
        box->setSize (Artwork::getSize (image).getWidth(), Artwork::getSize (image).getHeight());
        box->setShowSideLines (false);
    }
}

void SequencerComponent::showPlayMode()
{
    // Any value other than 1 shows "Pattern". Only one button is turned on: the radio group turns
    // the other off, equally silently, so neither reaches setPlayMode through buttonClicked.
    const bool song = processor->playMode.load() == 1;
    (song ? songButton : patternButton).setToggleState (true, juce::dontSendNotification);
}

//==============================================================================
void SequencerComponent::resized()
{
    // Fixed places of the main layout's design space, in this area's coordinates.
    const auto place = [this] (juce::Component& c, int designX)
    {
        // Subtracting this component's own position turns a design place into a local one. With
        // this component at (540, 580), the main editor tab's 546 becomes x = 6, and the row's 590
        // becomes y = 10.
        c.setTopLeftPosition (designX - getX(), 590 - getY());
    };

    place (mainEditorTab, 546);
    place (sliceTab, 905);
    place (sliceMute, 1195);
    place (drumTab, 1264);
    place (*drumRoutingBox, 1495);
    place (drumMute, 1554);
    place (bassTab, 1623);
    place (*bassRoutingBox, 1853);
    place (bassMute, 1913);
    place (playlistTab, 1982);
    place (patternButton, 2420);
    place (songButton, 2533);
    place (playButton, 2646);
    place (stopButton, 2706);

    const int w = getWidth(), h = getHeight();
    // The pages cover nearly the same area, which works because one is visible at a time. They
    // start below the button row and end differently: with h = 1000 the drum page reaches 1000,
    // the bass page 970 and the playlist 968.
    drumPage.setBounds (0, 90, w - 12, h - 90);
    bassPage->setBounds (0, 90, w - 36, h - 120);
    sliceRoll->setBounds (0, 90, w - 36, h - 120);
    mainEditorPage->setBounds (0, 100, w - 38, h - 100);
    playlistPage->setBounds (0, 90, w - 36, h - 122);
}

// The page must be one of the five listed; any other component would leave them all hidden.
void SequencerComponent::showPage (juce::Component& page)
{
    juce::Component* const pages[] = { &drumPage, sliceRoll.get(), mainEditorPage.get(), bassPage.get(), playlistPage.get() };

    for (auto* p : pages)
        p->setVisible (p == &page);

    repaint();
}

void SequencerComponent::buttonClicked (juce::Button* b)
{
    // A tab switched off by its radio group reports as well, but before the newly lit one, so the
    // page shown last is the chosen one. The mutes are read after JUCE has toggled them, so their
    // new state is passed on.
    if (b == &sliceTab)             showPage (*sliceRoll);
    else if (b == &drumTab)         showPage (drumPage);
    else if (b == &mainEditorTab)   showPage (*mainEditorPage);
    else if (b == &bassTab)         showPage (*bassPage);
    else if (b == &playlistTab)     showPage (*playlistPage);
    else if (b == &sliceMute)       processor->setSliceSequencerMuted (sliceMute.getToggleState());
    else if (b == &drumMute)        processor->setDrumSequencerMuted (drumMute.getToggleState());
    else if (b == &bassMute)        processor->setBassSequencerMuted (bassMute.getToggleState());
    // The mode changes once, when its button turns on; the radio group turning the
    // other one off must not switch the processor to that mode for a moment.
    else if (b == &patternButton)   { if (patternButton.getToggleState()) processor->setPlayMode (0); }
    else if (b == &songButton)      { if (songButton.getToggleState()) processor->setPlayMode (1); }
    // "P" and "S" act when turned on, as the mode pair does: the radio group turning the
    // other one off must not start the transport on the way to a stop. A click on a lit
    // "P" reports it still on, and restarts.
    else if (b == &playButton)      { if (playButton.getToggleState()) processor->setPlaying (true); }
    else if (b == &stopButton)      { if (stopButton.getToggleState()) processor->setPlaying (false); }
}

int SequencerComponent::bassRootKeyFor (double semitones) noexcept
{
    // std::round takes halves away from zero, so the small offset is what lifts negative halves:
    // 2.5 rounds to 3 and gives key 57, while -2.5 becomes -2.499999985, rounds to -2 and gives
    // key 62 instead of 63.
    return 60 - (int) std::round (semitones + 0.000000015);
}

void SequencerComponent::parameterChanged (veltrin::TymoAudioParameter* p)
{
    if (p == semitoneParameter && p != nullptr)
        bassRoll->getKeys()->setRootNote (bassRootKeyFor (p->getPlainValue()));

    if (p != nullptr && (p == playModeParameter || p == latchParameter))
    {
        // Has to come first: the mode and latch buttons below are set from the processor's values,
        // not from the parameter, and would otherwise show the old ones.
        processor->takeHostModes();
        showPlayMode();
        mainEditorPage->latchButton->setToggleState (processor->latch, juce::dontSendNotification);
    }
}

// The roll pointer decides which selection is stored, and an unknown roll is ignored. For the drum
// roll, the selected track is chosen again before the pattern is stored.
void SequencerComponent::patternChanged (int pattern, PianoRollComponent* roll)
{
    if (roll == nullptr)
        return;

    if (roll == sliceRoll.get())
        processor->selectedSlicePattern = pattern;
    else if (roll == drumRoll)
    {
        // The lanes and the roll's lane row go back to the selected track's row.
        drumPage.selectTrack (drumPage.getSelectedTrack());
        processor->selectedDrumPattern = pattern;
    }
    else if (roll == bassRoll)
        processor->selectedBassPattern = pattern;
}
