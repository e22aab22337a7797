/*
 * Lays out the bass pattern's page: a piano roll on the right, and on the left the sample loader
 * with its four knobs and the side-chain controls with their meter. SampleTrackBass only builds
 * and places its widgets; the page listens to its sample button and answers a click by having the
 * processor preview the loaded sample. The zoom box acts on the roll through a shared helper. The
 * roll also holds a raw pointer to the page's drag button, which the destructor clears.
 */
#include "sequencer_ui/SampleSequencerComponent.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "sequencer_ui/SequencerPageParts.h"
#include "widgets/Artwork.h"

namespace
{
    using sequencerpage::setUpLabel;
    using sequencerpage::useSmallKnobStrip;
}

//==============================================================================
SampleTrackBass::SampleTrackBass (juce::AudioFormatManager& formatManager)
{
    // The button is given a reference to the format manager, which the page owns and fills with
    // formats before it creates this track.
    sampleButton = std::make_unique<SampleLoaderButton> (formatManager);
    sampleButton->setButtonText ("Sample");
    sampleButton->setClickingTogglesState (false);
    addAndMakeVisible (*sampleButton);

    for (auto* knob : { &levelKnob, &panKnob, &pitchKnob, &fineKnob })
    {
        useSmallKnobStrip (*knob);
        addAndMakeVisible (*knob);
    }

    // Pan, pitch and fine tuning go both ways from a neutral middle, while the level knob keeps
    // the one-sided display.
    panKnob.setBipolar();
    pitchKnob.setBipolar();
    fineKnob.setBipolar();

    // Each pair holds a pointer to a label, so copying the pairs in the loop still sets up the
    // member labels themselves.
    for (auto [label, text] : { std::pair { &gainLabel, "Gain" }, std::pair { &panLabel, "Pan" },
                                std::pair { &pitchLabel, "Pitch" }, std::pair { &fineLabel, "Fine" } })
    {
        setUpLabel (*label, text, 22.0f);
        addAndMakeVisible (*label);
    }
}

SampleTrackBass::~SampleTrackBass() = default;

void SampleTrackBass::resized()
{
    const int w = getWidth(), h = getHeight();
    // Four equal columns, each with a knob and its label in the lower half. At the page's size of
    // 395 by 260, q is 98 and m is 130, so the knobs start at x = 16, 114, 212 and 310 and at y =
    // 160, with the labels at y = 218.
    const int q = w / 4, m = h / 2;

    sampleButton->setBounds (4, 0, w - 8, m);
    levelKnob.setBounds (16, m + 30, 60, 52);
    gainLabel.setBounds (16, m + 88, 60, 20);
    panKnob.setBounds (q + 16, m + 30, 60, 52);
    panLabel.setBounds (q + 16, m + 88, 55, 20);
    pitchKnob.setBounds (2 * q + 16, m + 30, 60, 52);
    pitchLabel.setBounds (2 * q + 16, m + 88, 60, 20);
    fineKnob.setBounds (3 * q + 16, m + 30, 60, 52);
    fineLabel.setBounds (3 * q + 16, m + 88, 60, 20);
}

//==============================================================================
SampleSequencerComponent::SampleSequencerComponent (veltrin::KeyboardState& bassKeyboardState)
{
    // The formats are registered before the track is built, so the sample button gets a manager
    // that can already read the basic audio files.
    formatManager.registerBasicFormats();
    track = std::make_unique<SampleTrackBass> (formatManager);
    addAndMakeVisible (*track);

    // The bass pattern's roll plays its keys on the bass keyboard at full velocity.
    roll = std::make_unique<PianoRollComponent> (false, true, false);
    roll->addPianoKeys (bassKeyboardState, true);
    addAndMakeVisible (*roll);
    // getKeys() can return null and is not tested here, so this line relies on the keyboard added
    // two lines above.
    roll->getKeys()->setRootNote (60);
    roll->getBounceButton().setVisible (true);

    track->getSampleButton().addListener (this);

    // The casts give the list a single element type, which a range-for over widgets of different
    // classes needs.
    for (juce::Component* c : { static_cast<juce::Component*> (&thresholdKnob), static_cast<juce::Component*> (&releaseKnob),
                                static_cast<juce::Component*> (&thresholdLabel), static_cast<juce::Component*> (&releaseLabel),
                                static_cast<juce::Component*> (&sideChainButton), static_cast<juce::Component*> (&sideChainTitle) })
        addAndMakeVisible (*c);

    setUpLabel (sideChainTitle, "Side Chain \"SC\" from Drums", 26.0f);
    sideChainButton.setUpdatesOnOffText (true);

    useSmallKnobStrip (thresholdKnob);
    useSmallKnobStrip (releaseKnob);
    setUpLabel (thresholdLabel, "Threshold", 22.0f);
    setUpLabel (releaseLabel, "Release", 22.0f);

    // The ids go unchanged to the shared zoom helper in comboBoxChanged, so renumbering the
    // entries would alter what a choice does to the roll.
    zoomBox.addItem ("25%", 1);
    zoomBox.addItem ("50%", 2);
    zoomBox.addItem ("100%", 3);
    addAndMakeVisible (zoomBox);
    // Set without a notification and before the listener is added, so the roll is not zoomed
    // during construction.
    zoomBox.setText ("100%", juce::dontSendNotification);
    zoomBox.addListener (this);
    setUpLabel (zoomLabel, "Zoom: ", 25.0f);
    addAndMakeVisible (zoomLabel);

    background = Artwork::get (Artwork::sequencerPageBackground);

    // A display the editor's timer writes: -6 minus the side-chain's gain reduction.
    addAndMakeVisible (sideChainMeter);
    // The range covers reductions from 0 down to -6: none reads as -6, a reduction of -4 reads as
    // -2, and -6 reaches the top at 0.
    sideChainMeter.setRange (-6.0, 0.0, 0.0);
    sideChainMeter.setFilmStrip (Artwork::get (Artwork::sideChainMeterStrip), Artwork::meterFrames, false);
    // No reduction until the timer reads one.
    sideChainMeter.setValue (-6.0, juce::dontSendNotification);

    sequencerpage::setUpDragButton (dragButton, *this, this);
    // The roll only borrows the button, which belongs to this page.
    roll->bassDragButton = &dragButton;
}

SampleSequencerComponent::~SampleSequencerComponent()
{
    // Undoes the registrations while the track, the roll and the widgets still exist, since
    // members are destroyed only after this body has run.
    track->getSampleButton().removeListener (this);
    dragButton.removeListener (this);
    zoomBox.removeListener (this);
    roll->bassDragButton = nullptr;
}

//==============================================================================
void SampleSequencerComponent::audition()
{
    auto* processor = pluginState != nullptr ? dynamic_cast<VeltrinCutwynAudioProcessor*> (&pluginState->getProcessor()) : nullptr;
    auto* sample = track->getSampleButton().getSample();

    // With no sample loaded, or no processor of the expected type, a click stays silent.
    if (processor == nullptr || sample == nullptr)
        return;

    // The level is read at the moment of the click, so the preview follows the current sampler
    // level; a later change is not passed on by this call.
    processor->previewInstrumentSample (*sample, pluginState->getParameter ("samplerLevel")->getPlainValue());
}

void SampleSequencerComponent::buttonClicked (juce::Button* b)
{
    auto& sampleButton = track->getSampleButton();

    // A press that became a drag-out of the sample is no audition.
    if (b == &sampleButton && ! sampleButton.isDragStarted())
        audition();
}

void SampleSequencerComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &zoomBox)
        return;

    sequencerpage::zoomRoll (*roll, zoomBox.getSelectedId());
}

//==============================================================================
void SampleSequencerComponent::paint (juce::Graphics& g)
{
    sequencerpage::paintBackground (g, *this, background);
}

void SampleSequencerComponent::resized()
{
    const int w = getWidth(), h = getHeight();

    // Only the roll grows with the window: the left column has fixed positions and ends at x =
    // 410, so a width of 1400 leaves the roll 990 pixels.
    roll->setBounds (410, 0, w - 410, h - 10);
    track->setBounds (10, 106, 395, 260);
    sideChainTitle.setBounds (48, 384, 395, 40);
    sideChainButton.setBounds (54, 449, 60, 40);
    thresholdKnob.setBounds (170, 439, 60, 52);
    // The meter stands between the two knobs, from x = 228 to 258, and is taller than they are.
    sideChainMeter.setBounds (228, 429, 30, 74);
    releaseKnob.setBounds (292, 439, 60, 52);
    thresholdLabel.setBounds (155, 494, 90, 30);
    releaseLabel.setBounds (282, 494, 90, 30);
    zoomLabel.setBounds (8, 18, 60, 50);
    zoomBox.setBounds (68, 18, 80, 50);
    dragButton.setBounds (354, 18, 120, 50);
}
