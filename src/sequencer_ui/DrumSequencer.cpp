/*
 * Lays out the drum page and turns clicks on its track rows into sample previews, track selection,
 * mutes and row edits. Track indexes run from 0 at the top, while roll rows count the other way,
 * so calls into the roll convert the index first. Pads and mute switches share one click handler,
 * which finds the track by comparing component addresses. The plugin state arrives after
 * construction, and the methods that need it do nothing while it is null. Right clicks take a
 * separate path through an asynchronous menu, whose answer comes back with the track index.
 */
#include "sequencer_ui/DrumSequencer.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "sequencer_ui/SequencerPageParts.h"
#include "widgets/Artwork.h"

namespace
{
    // Grid row r of the drum roll belongs to track 9 - r.
    int rowOfTrack (int track) { return DrumSequencer::numTracks - 1 - track; }

    using sequencerpage::setUpLabel;
    using sequencerpage::useSmallKnobStrip;

    void useImages (veltrin::ImageToggleButton& button, const char* set)
    {
        const auto images = Artwork::getToggleImages (set);
        button.setImages (images.on, images.off, images.over);
    }
}

//==============================================================================
SampleTrack::SampleTrack (juce::AudioFormatManager& formatManager, int number)
    : trackNumber (number)
{
    // The pad is held by pointer because it needs the format manager, which only the constructor
    // receives. The knobs and switches are plain members.
    sampleButton = std::make_unique<SampleLoaderButton> (formatManager);
    sampleButton->setButtonText ("Sample");
    addAndMakeVisible (*sampleButton);

    for (auto* knob : { &levelKnob, &panKnob, &pitchKnob, &reverbKnob })
    {
        useSmallKnobStrip (*knob);
        addAndMakeVisible (*knob);
    }

    // Pan and pitch are set bipolar, unlike level and reverb.
    panKnob.setBipolar();
    pitchKnob.setBipolar();

    sideChainButton.setButtonText ("SC");
    sideChainButton.setTooltip ("Use this track as a side chain for the bass sequencer.");
    useImages (sideChainButton, Artwork::sideChainSwitch);
    addAndMakeVisible (sideChainButton);

    muteButton.setButtonText ("M");
    muteButton.setTooltip ("Mute Track");
    muteButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffe95b5b));
    muteButton.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffe95b5b));
    useImages (muteButton, Artwork::trackMuteSwitch);
    addAndMakeVisible (muteButton);

    for (auto [label, text] : { std::pair { &gainLabel, "Gain" }, std::pair { &panLabel, "Pan" },
                                std::pair { &pitchLabel, "Pitch" }, std::pair { &reverbLabel, "Reverb" } })
    {
        setUpLabel (*label, text, 22.0f);
        addAndMakeVisible (*label);
    }

    setUpLabel (numberLabel, juce::String (number), 22.0f);
    addAndMakeVisible (numberLabel);
}

SampleTrack::~SampleTrack() = default;

void SampleTrack::paint (juce::Graphics& g)
{
    // The tint stops 8 pixels short of the right edge. The page places a row at x = 10 with width
    // 550, so the fill ends at 10 + 542 = 552, exactly where the roll begins.
    g.setColour (juce::Colour (0xff808080).withAlpha (0.05f));
    g.fillRect (0, 0, getWidth() - 8, getHeight());
}

void SampleTrack::resized()
{
    // Fixed positions that assume the 550 by 79 bounds given by the page. Each caption sits below
    // its knob: knobs end at y = 4 + 52 = 56, captions run from 58 to 78.
    numberLabel.setBounds (0, 0, 30, getHeight());
    sampleButton->setBounds (80, 0, 180, getHeight());
    sideChainButton.setBounds (30, 0, 50, 40);
    muteButton.setBounds (30, 40, 50, 40);
    levelKnob.setBounds (265, 4, 60, 52);
    gainLabel.setBounds (256, 58, 80, 20);
    panKnob.setBounds (330, 4, 60, 52);
    panLabel.setBounds (320, 58, 80, 20);
    pitchKnob.setBounds (400, 4, 60, 52);
    pitchLabel.setBounds (388, 58, 80, 20);
    reverbKnob.setBounds (470, 4, 60, 52);
    reverbLabel.setBounds (468, 58, 80, 20);
}

//==============================================================================
DrumSequencer::DrumSequencer()
{
    // The manager is declared before the tracks, so it is destroyed after them and outlives the
    // rows that were handed a reference to it. Keep that member order.
    formatManager.registerBasicFormats();

    // The array owns the rows. The index is zero-based but the number shown is i + 1, so tracks[0]
    // is labelled 1.
    for (int i = 0; i < numTracks; ++i)
        addAndMakeVisible (tracks.add (new SampleTrack (formatManager, i + 1)));

    for (auto& knob : reverbKnobs)
        addAndMakeVisible (knob);

    setUpLabel (reverbLabel, "Reverb", 30.0f);
    for (auto [label, text] : { std::pair { &preDelayLabel, "PreDelay" }, std::pair { &sizeLabel, "Size" },
                                std::pair { &widthLabel, "Width" }, std::pair { &dampingLabel, "Damping" } })
        setUpLabel (*label, text, 22.0f);

    for (auto* label : { &reverbLabel, &preDelayLabel, &sizeLabel, &widthLabel, &dampingLabel })
        addAndMakeVisible (*label);

    roll = std::make_unique<PianoRollComponent> (true, false, true);
    addAndMakeVisible (*roll);

    // Sharing a radio group makes the two lane switches exclusive: turning one on turns the other
    // off.
    for (auto [button, caption, set] : { std::tuple { &velocityButton, "Velocity", Artwork::velocityLaneSwitch },
                                         std::tuple { &panningButton, "Panning", Artwork::panningLaneSwitch } })
    {
        button->setButtonText (caption);
        button->setRadioGroupId (1);
        button->addListener (this);
        useImages (*button, set);
        addAndMakeVisible (*button);
    }

    zoomBox.addItem ("25%", 1);
    zoomBox.addItem ("50%", 2);
    zoomBox.addItem ("100%", 3);
    // The text matches item 3, so that item becomes selected. Without a notification, and with the
    // listener added only afterwards, building the page does not trigger a zoom.
    zoomBox.setText ("100%", juce::dontSendNotification);
    zoomBox.addListener (this);
    addAndMakeVisible (zoomBox);

    setUpLabel (zoomLabel, "Zoom: ", 24.0f);
    setUpLabel (playbackLabel, "Playback: ", 24.0f);
    addAndMakeVisible (zoomLabel);
    addAndMakeVisible (playbackLabel);
    addAndMakeVisible (playbackBox);
    addAndMakeVisible (swingKnob);

    // The page listens to pads and mute switches only; the side-chain switch and the knobs of a
    // row are not observed here. Right clicks need their own registration because they arrive
    // through rightClicked() and not buttonClicked().
    for (auto* track : tracks)
    {
        track->getSampleButton().addListener (this);
        track->getMuteButton().addListener (this);
        track->getSampleButton().addRightClickListener (this);
    }

    sequencerpage::setUpDragButton (dragButton, *this, this);
    // The roll keeps a plain pointer to this button, which the destructor has to reset.
    roll->drumDragButton = &dragButton;

    for (auto* knob : { &reverbKnobs[0], &reverbKnobs[1], &reverbKnobs[2], &reverbKnobs[3], &swingKnob })
        useSmallKnobStrip (*knob);

    background = Artwork::get (Artwork::sequencerPageBackground);
}

// The body runs while all child components still exist, so the listeners can be detached before
// any member is destroyed.
DrumSequencer::~DrumSequencer()
{
    for (auto* track : tracks)
    {
        track->getSampleButton().removeListener (this);
        track->getMuteButton().removeListener (this);
    }

    for (auto* b : { &velocityButton, &panningButton })
        b->removeListener (this);

    dragButton.removeListener (this);
    zoomBox.removeListener (this);
    // The drag button is declared after the roll and therefore destroyed before it. Resetting the
    // pointer keeps the roll from holding the address of a destroyed button during its own
    // destruction.
    roll->drumDragButton = nullptr;
}

//==============================================================================
void DrumSequencer::selectTrack (int track)
{
    // Out-of-range indexes are clamped, not refused: 12 selects track 9 and -1 selects track 0.
    selectedTrack = juce::jlimit (0, numTracks - 1, track);
    const int row = rowOfTrack (selectedTrack);

    // Both lanes are refreshed, including the hidden one, and laneRow is stored so that a later
    // lane switch in buttonClicked() shows the same track. For track 2 the row is 10 - 1 - 2 = 7.
    roll->getVelocityLane().updateNotes (row);
    roll->getPanLane().updateNotes (row);
    roll->laneRow = row;

    // Exactly one pad ends up lit. Suppressing the notification keeps this from reaching
    // buttonClicked(), which would audition the sample and select again.
    for (int i = 0; i < numTracks; ++i)
        tracks[i]->getSampleButton().setToggleState (i == selectedTrack, juce::dontSendNotification);
}

void DrumSequencer::updateMuteButtons()
{
    // Null when no state is set or when the processor is of another type; the switches then keep
    // their current look.
    auto* processor = pluginState != nullptr ? dynamic_cast<VeltrinCutwynAudioProcessor*> (&pluginState->getProcessor()) : nullptr;

    if (processor == nullptr)
        return;

    // A lit switch means muted, hence the negation of the enabled voice. No notification is sent,
    // so reading the state does not write it back through setDrumTrackMuted().
    for (int i = 0; i < numTracks; ++i)
        tracks[i]->getMuteButton().setToggleState (! processor->drumPlayers[0].getPad (i).isVoiceEnabled(),
                                                   juce::dontSendNotification);
}

int DrumSequencer::trackOf (const juce::Component* button) const
{
    // Matches a pad or a mute switch by address. Other components, such as the lane switches, give
    // -1, which callers must check before indexing.
    for (int i = 0; i < numTracks; ++i)
        if (button == &tracks[i]->getSampleButton() || button == &tracks[i]->getMuteButton())
            return i;

    return -1;
}

void DrumSequencer::audition (int track)
{
    // Needs both a processor and a sample; with either missing the click is silent.
    auto* processor = pluginState != nullptr ? dynamic_cast<VeltrinCutwynAudioProcessor*> (&pluginState->getProcessor()) : nullptr;
    auto* sample = tracks[track]->getSampleButton().getSample();

    if (processor == nullptr || sample == nullptr)
        return;

    // Parameter names count tracks from 1, so track index 2 reads "d3level". The value is read at
    // the click, so the preview uses the level set at that moment.
    const auto level = pluginState->getParameter ("d" + juce::String (track + 1) + "level")->getPlainValue();
    processor->previewInstrumentSample (*sample, level);
}

void DrumSequencer::buttonClicked (juce::Button* b)
{
    // The lane switches are handled first because they belong to no track and trackOf() would
    // answer -1 for them.
    if (b == &velocityButton || b == &panningButton)
    {
        const bool velocity = b == &velocityButton;
        // The cast gives both arms of the conditional a common type, so one pair of references
        // serves either direction of the switch.
        auto& shown = velocity ? static_cast<juce::Component&> (roll->getVelocityLane()) : roll->getPanLane();
        auto& hidden = velocity ? static_cast<juce::Component&> (roll->getPanLane()) : roll->getVelocityLane();

        shown.setVisible (true);
        // The lane being shown is refilled from laneRow, so changing lanes stays on the selected
        // track.
        if (velocity)
            roll->getVelocityLane().updateNotes (roll->laneRow);
        else
            roll->getPanLane().updateNotes (roll->laneRow);
        hidden.setVisible (false);
        return;
    }

    const int track = trackOf (b);

    // Any sender that is neither a pad nor a mute switch stops here.
    if (track < 0)
        return;

    if (b == &tracks[track]->getMuteButton())
    {
        // The toggle state has already changed when the click arrives, so true means the track is
        // now to be muted. Muting neither auditions nor selects the track.
        if (pluginState != nullptr)
            if (auto* processor = dynamic_cast<VeltrinCutwynAudioProcessor*> (&pluginState->getProcessor()))
                processor->setDrumTrackMuted (b->getToggleState(), track);

        return;
    }

    // A press that became a drag-out of the pad is no audition.
    if (tracks[track]->getSampleButton().isDragStarted())
        return;

    // audition() may return without playing, for example on an empty pad, but the track is
    // selected all the same.
    audition (track);
    selectTrack (track);
}

void DrumSequencer::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &zoomBox)
        return;

    // The box's item ids, 1 to 3, are the zoom argument, so renumbering the items changes what
    // zoomRoll() receives.
    sequencerpage::zoomRoll (*roll, zoomBox.getSelectedId());
}

//==============================================================================
void DrumSequencer::rightClicked (SampleLoaderButton* button)
{
    const int track = trackOf (button);

    if (track >= 0)
        showTrackMenu (track);
}

void DrumSequencer::showTrackMenu (int track)
{
    juce::PopupMenu menu;
    menu.addItem (clearSampleItem, "Clear Current Sample");
    menu.addSeparator();
    menu.addItem (clearStepsItem, "Clear All Steps");
    menu.addSeparator();
    menu.addItem (fillEveryStepItem, "Fill Every Step");
    menu.addItem (fillEvery2StepsItem, "Fill Every 2 Steps");
    menu.addItem (fillEvery4StepsItem, "Fill Every 4 Steps");
    menu.addItem (fillEvery8StepsItem, "Fill Every 8 Steps");

    // The menu outlives this call and the page may be deleted while it is open. The weak reference
    // then yields null and the choice is dropped. The track is captured by value, so a later
    // selection does not redirect it.
    juce::WeakReference<DrumSequencer> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&tracks[track]->getSampleButton()),
                        [safe, track] (int result)
                        {
                            if (auto* page = safe.get())
                                page->trackMenuItemChosen (track, result);
                        });
}

void DrumSequencer::trackMenuItemChosen (int track, int item)
{
    // Unlike selectTrack(), a bad index is refused here, since clamping it would clear or fill the
    // wrong track.
    if (! juce::isPositiveAndBelow (track, numTracks))
        return;

    auto& button = tracks[track]->getSampleButton();
    const int row = rowOfTrack (track);

    switch (item)
    {
        case clearSampleItem:
        {
            auto* sample = button.getSample();

            if (sample == nullptr)
                return;

            // A running preview is stopped before clearing, because audition() gives the processor
            // this same sample to play.
            if (pluginState != nullptr)
                if (auto* processor = dynamic_cast<VeltrinCutwynAudioProcessor*> (&pluginState->getProcessor()))
                    if (processor->instrumentPreview.on.load())
                        processor->stopPreviews();

            sample->clear();
            // The pad is given the same sample object again after it has been emptied.
            button.setSample (sample);
            break;
        }

        // Step edits address the grid row, not the track: for track 0 they act on row 9. A
        // dismissed menu returns 0, matches no case and changes nothing.
        case clearStepsItem:      roll->getGrid().deleteNotesInRow (row); break;
        case fillEveryStepItem:   roll->fillRow (row, 1); break;
        case fillEvery2StepsItem: roll->fillRow (row, 2); break;
        case fillEvery4StepsItem: roll->fillRow (row, 4); break;
        case fillEvery8StepsItem: roll->fillRow (row, 8); break;
        default: break;
    }
}

//==============================================================================
void DrumSequencer::paint (juce::Graphics& g)
{
    sequencerpage::paintBackground (g, *this, background);
}

void DrumSequencer::resized()
{
    roll->setBounds (552, 0, getWidth() - 552, getHeight() - 46);

    // Rows repeat every 87 pixels and are 79 high, leaving gaps of 8. Track 9 starts at 96 + 783 =
    // 879.
    for (int i = 0; i < numTracks; ++i)
        tracks[i]->setBounds (10, 96 + 87 * i, 550, 79);

    zoomLabel.setBounds (8, 18, 60, 50);
    zoomBox.setBounds (68, 18, 75, 50);
    playbackLabel.setBounds (150, 18, 100, 50);
    playbackBox.setBounds (250, 18, 75, 50);
    swingKnob.setBounds (350, 20, 50, 42);
    dragButton.setBounds (414, 18, 120, 50);

    reverbLabel.setBounds (60, 955, 150, 35);
    reverbKnobs[0].setBounds (80, 989, 60, 52);
    preDelayLabel.setBounds (68, 1044, 80, 25);
    reverbKnobs[1].setBounds (150, 989, 60, 52);
    sizeLabel.setBounds (156, 1044, 80, 25);
    reverbKnobs[2].setBounds (220, 989, 60, 52);
    dampingLabel.setBounds (208, 1044, 80, 25);
    reverbKnobs[3].setBounds (290, 989, 60, 52);
    widthLabel.setBounds (290, 1044, 80, 25);

    velocityButton.setBounds (437, 979, 100, 40);
    panningButton.setBounds (437, 1021, 100, 40);
}
