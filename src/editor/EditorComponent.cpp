/*
 * Shows the controls for a sample and its selected slice, with a key strip, the effect racks and
 * the slice's waveform. The constructor creates the controls, loadImages() gives them pictures
 * and, for some, a size, and resized() turns positions given for the whole layout into the page's
 * own. Clicks and box choices come back through the listener callbacks and go on to the processor,
 * its loopSample or the selected slice's record. Turning the pitch knob changes what the key box
 * shows but leaves the stored key alone.
 */
#include "EditorComponent.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "widgets/Artwork.h"

namespace
{
    struct CaptionSpec { const char* name; const char* text; int x, y, w, h; bool right; };

    // Row i belongs to captions[i]: the constructor takes the name, text and alignment from it,
    // resized() the bounds, in layout coordinates. Names repeat ("pitch" and "formant" occur
    // twice), so a caption can't be told by its name. When rows are added, numCaptions has to grow
    // with them; a count above the number of rows would leave null texts and empty bounds at the
    // end.
    constexpr CaptionSpec captionSpecs[EditorComponent::numCaptions] = {
        { "fadein", "FADE IN", 650, 1044, 110, 24, false },
        { "fadeout", "FADE OUT", 826, 1044, 110, 24, false },
        { "pitch", "PITCH SHIFT", 999, 1044, 200, 24, false },
        { "formant", "FORMANT SHIFT", 1202, 1044, 200, 24, false },
        { "gate", "GATE", 1445, 1044, 110, 24, false },
        { "pitch", "PITCH SHIFT", 1806, 1044, 200, 24, false },
        { "formant", "DETUNE", 1718, 1044, 110, 24, false },
        { "gain", "GAIN", 2521, 858, 110, 24, false },
        { "Att", "ATTACK", 2455, 1044, 110, 24, false },
        { "Rel", "RELEASE", 2589, 1044, 110, 24, false },
        { "stre", "STRETCH", 1224, 859, 160, 24, false },
        { "fx", "FX ROUTING", 1416, 859, 160, 24, false },
        { "k", "KEY:", 1204, 658, 88, 56, true },
        { "s", "SCALE:", 1365, 658, 88, 56, true },
    };

    // The parent keeps only a plain pointer to its child, so the returned pointer is the sole
    // owner and has to be stored. Children added later lie in front of earlier ones, which makes
    // the order of these calls the drawing order.
    template <typename T>
    std::unique_ptr<T> addVisible (juce::Component& parent, std::unique_ptr<T> c)
    {
        parent.addAndMakeVisible (*c);
        return c;
    }

    std::unique_ptr<veltrin::Knob> makeKnob (juce::Component& parent)
    {
        return addVisible (parent, std::make_unique<veltrin::Knob>());
    }

    std::unique_ptr<veltrin::ImageToggleButton> makeToggle (juce::Component& parent)
    {
        return addVisible (parent, std::make_unique<veltrin::ImageToggleButton>());
    }

    // Headings and the slice's note: not editable, drawn in the look-and-feel's text colour.
    std::unique_ptr<juce::Label> makeHeading (juce::Component& parent, const juce::String& text)
    {
        auto label = addVisible (parent, std::make_unique<juce::Label> (juce::String(), text));
        label->setFont (juce::Font (24.0f).withTypefaceStyle ("Regular"));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setEditable (false, false, false);
        label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        return label;
    }
}

// The state has to belong to a VeltrinCutwynAudioProcessor: the cast gives null for any other,
// jassert checks that in debug builds only, and the body dereferences the result. No size is set
// here, because resized() uses all the controls; a setSize() would have to follow the creation of
// the last one.
EditorComponent::EditorComponent (veltrin::KeyboardState& keyboardState, veltrin::PluginState& state)
    : pluginState (&state),
      processor (dynamic_cast<VeltrinCutwynAudioProcessor*> (&state.getProcessor()))
{
    jassert (processor != nullptr);

    for (int i = 0; i < numCaptions; ++i)
    {
        captions[i].setName (captionSpecs[i].name);
        captions[i].setText (captionSpecs[i].text, juce::dontSendNotification);
    }

    keys = addVisible (*this, std::make_unique<Keys> (keyboardState, juce::KeyboardComponentBase::horizontalKeyboard));
    keys->getKeyboard().setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colour (0xff000000));
    keys->getKeyboard().setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0x00000000));

    attackKnob = makeKnob (*this);
    releaseKnob = makeKnob (*this);
    loopButton = makeToggle (*this);
    reverseButton = makeToggle (*this);

    sampleHeading = makeHeading (*this, "SAMPLE");
    sliceHeading = makeHeading (*this, "SLICE:");
    sliceLoopButton = makeToggle (*this);

    latchButton = makeToggle (*this);
    latchButton->setButtonText ("Latch");
    latchButton->getProperties().set ("ShowLine", true);
    latchButton->setTooltip (latchTooltip);
    latchButton->addListener (this);
    // Takes over the processor's current latch without a notification, so that opening the page
    // doesn't come back through buttonClicked() and set it again.
    latchButton->setToggleState (processor->latch, juce::dontSendNotification);

    sliceReverseButton = makeToggle (*this);
    sliceNoteLabel = makeHeading (*this, {});
    ampHeading = makeHeading (*this, "AMP");
    gainKnob = makeKnob (*this);
    stretchSelector = makeKnob (*this);

    effectRacks = addVisible (*this, std::make_unique<EffectRacksGUI> (state));

    pitchKnob = makeKnob (*this);
    formantKnob = makeKnob (*this);
    detuneKnob = makeKnob (*this);
    slicePitchKnob = makeKnob (*this);
    fadeInKnob = makeKnob (*this);
    fadeOutKnob = makeKnob (*this);
    preserveFormantsButton = makeToggle (*this);
    preserveFormantsButton->setButtonText ("Preserve Formants");
    gateKnob = makeKnob (*this);
    routingSelector = makeKnob (*this);

    // The value follows the mouse along the strip.
    stretchSelector->setSliderStyle (juce::Slider::LinearHorizontal);
    routingSelector->setSliderStyle (juce::Slider::LinearHorizontal);
    loopButton->setButtonText ("Loop");
    reverseButton->setButtonText ("Reverse");
    sliceLoopButton->setButtonText ("Loop");
    sliceReverseButton->setButtonText ("Reverse");

    for (auto* b : { sliceLoopButton.get(), sliceReverseButton.get(), loopButton.get(), reverseButton.get() })
        b->addListener (this);

    // The page opens on the master rack, except in the multi-output edition, whose rack
    // editor starts on rack 1 by itself (the master rack is not used there).
    if (! processor->isMultiOutputEdition())
        effectRacks->buttonClicked (&effectRacks->masterButton);

    // The key strip's own fill shows through the white keys.
    keys->getKeyboard().setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0x00ffffff));
    keys->getKeyboard().setWheelScrollEnabled (true);

    for (auto* box : { &keyBox, &scaleBox })
    {
        // A combo box draws its text through a child Label and has no font setter of its own, so
        // the label is looked for among the children.
        for (auto* c : box->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                label->setFont (juce::Font (24.0f));

        box->setShowSideLines (false);
        addAndMakeVisible (*box);
        box->addListener (this);
    }

    for (int i = 0; i < numCaptions; ++i)
    {
        captions[i].setFont (juce::Font (24.0f));
        captions[i].setJustificationType (captionSpecs[i].right ? juce::Justification::centredRight
                                                                : juce::Justification::centred);
        addAndMakeVisible (captions[i]);
    }

    loadImages();

    // The cast drops the fraction towards zero, so 2.9 counts as 2 semitones and -0.5 as 0. Only
    // this knob moves the key box; the slice's pitch knob does not.
    pitchKnob->onValueChange = [this] { updateKeyFromPitch ((int) pitchKnob->getValue()); };
}

EditorComponent::~EditorComponent()
{
    // The members are destroyed after this body has run, so both boxes still exist here.
    for (auto* box : { &keyBox, &scaleBox })
        box->removeListener (this);
}

void EditorComponent::loadImages()
{
    const auto knobStrip = Artwork::get (Artwork::pageKnobStrip);

    for (auto* knob : { fadeInKnob.get(), fadeOutKnob.get(), gainKnob.get(), attackKnob.get(), releaseKnob.get(),
                        pitchKnob.get(), formantKnob.get(), gateKnob.get(), slicePitchKnob.get(), detuneKnob.get() })
        knob->setFilmStrip (knobStrip, Artwork::pageKnobFrames, true);

    for (auto [selector, name, frames] : { std::tuple { stretchSelector.get(), Artwork::stretchSelectorStrip, Artwork::stretchSelectorFrames },
                                           std::tuple { routingSelector.get(), Artwork::routingSelectorStrip, Artwork::routingSelectorFrames } })
    {
        const auto strip = Artwork::get (name);
        selector->setFilmStrip (strip, frames, false);
        // The frames lie side by side in the strip, so one frame's width is the strip's divided by
        // their number: 600 pixels with 6 frames would make a selector 100 wide. resized() relies
        // on this size, as its rows for the selectors carry none.
        selector->setSize (strip.getWidth() / frames, strip.getHeight());
    }

    for (auto [button, set] : { std::pair { loopButton.get(), Artwork::loopButton },
                                std::pair { reverseButton.get(), Artwork::reverseButton },
                                std::pair { sliceReverseButton.get(), Artwork::sliceReverseButton },
                                std::pair { sliceLoopButton.get(), Artwork::sliceLoopButton },
                                std::pair { preserveFormantsButton.get(), Artwork::preserveFormantsButton } })
    {
        const auto images = Artwork::getToggleImages (set);
        button->setImages (images.on, images.off, images.over);
        // The off picture sets the button's size, which resized() then leaves as it is; a picture
        // of another size therefore changes the area that can be clicked too.
        button->setSize (images.off.getWidth(), images.off.getHeight());
    }
}

// Adds up the offsets from this page through its parents, stopping before the component that sits
// directly in the plugin editor, or before the topmost one if there is no editor. That component's
// own position is left out, since it is the origin of the layout. A page without a parent gets 0,
// 0, so resized() has to run again once the page is in place.
juce::Point<int> EditorComponent::getPositionInLayout() const
{
    juce::Point<int> position;

    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
    {
        auto* parent = c->getParentComponent();

        if (parent == nullptr || dynamic_cast<juce::AudioProcessorEditor*> (parent) != nullptr)
            break;

        position += c->getPosition();
    }

    return position;
}

void EditorComponent::resized()
{
    const auto position = getPositionInLayout();
    // Subtracting the page's position turns layout coordinates into local ones. With the page at x
    // 534, originX is -534 and the fade-in knob's 660 becomes 126. The origin is worked out only
    // here, so moving a parent without resizing the page doesn't update it.
    originX = -position.x;
    originY = -position.y;

    // Controls that take their size from their pictures keep it.
    struct Place { juce::Component* c; int x, y, w, h; };

    const Place places[] = {
        { fadeInKnob.get(), 660, 929, 90, 90 },
        { fadeOutKnob.get(), 834, 929, 90, 90 },
        { pitchKnob.get(), 1057, 929, 90, 90 },
        { formantKnob.get(), 1257, 929, 90, 90 },
        { gateKnob.get(), 1455, 929, 90, 90 },
        { stretchSelector.get(), 1226, 759, 0, 0 },
        { routingSelector.get(), 1412, 759, 0, 0 },
        { loopButton.get(), 628, 759, 0, 0 },
        { reverseButton.get(), 802, 759, 0, 0 },
        { preserveFormantsButton.get(), 1024, 759, 0, 0 },
        { &keyBox, 1290, 672, 80, 30 },
        { &scaleBox, 1451, 672, 196, 30 },
        { latchButton.get(), 1040, 672, 120, 30 },
        { detuneKnob.get(), 1728, 929, 90, 90 },
        { slicePitchKnob.get(), 1861, 929, 90, 90 },
        { sliceLoopButton.get(), 1997, 927, 0, 0 },
        { sliceReverseButton.get(), 2172, 927, 0, 0 },
        { sliceNoteLabel.get(), 1752, 658, 60, 56 },
        { gainKnob.get(), 2531, 743, 90, 90 },
        { attackKnob.get(), 2465, 929, 90, 90 },
        { releaseKnob.get(), 2598, 929, 90, 90 },
        { sampleHeading.get(), 565, 658, 256, 56 },
        { sliceHeading.get(), 1672, 658, 88, 56 },
        { ampHeading.get(), 2411, 658, 88, 56 },
    };

    for (const auto& p : places)
    {
        // A width of 0 marks the controls sized in loadImages(); setBounds() with the row's zeros
        // would make them vanish.
        if (p.w == 0)
            p.c->setTopLeftPosition (originX + p.x, originY + p.y);
        else
            p.c->setBounds (originX + p.x, originY + p.y, p.w, p.h);
    }

    for (int i = 0; i < numCaptions; ++i)
    {
        const auto& s = captionSpecs[i];
        captions[i].setBounds (originX + s.x, originY + s.y, s.w, s.h);
    }

    // These two are placed in the page's own coordinates (design x 534 and 540).
    keys->setBounds (0, originY + 1510, 2239, 224);
    effectRacks->setBounds (6, originY + 1098, 2228, 404);
}

void EditorComponent::paint (juce::Graphics& g)
{
    // No background of its own: the main layout's shows through.
    if (thumbnail == nullptr || thumbnail->getTotalLength() <= 0.0)
        return;

    g.setColour (juce::Colour (0xffd56a47));
    // Draws channel 0 alone, so a stereo sample shows its first channel, and only the stretch from
    // sliceStart to sliceEnd, at a vertical zoom of 1.
    thumbnail->drawChannel (g, getSlicePictureArea(), sliceStart, sliceEnd, 0, 1.0f);
}

void EditorComponent::buttonClicked (juce::Button* b)
{
    auto& loop = processor->loopSample;

    if (b == loopButton.get())
    {
        // Looping the whole sample disables the slice's own button. The slice's toggle state and
        // its record stay as they were, and apply again to the button when this one is switched
        // off.
        sliceLoopButton->setEnabled (! loopButton->getToggleState());
    }
    else if (b == reverseButton.get())
    {
        sliceReverseButton->setEnabled (! reverseButton->getToggleState());
    }
    else if (b == sliceLoopButton.get() || b == sliceReverseButton.get())
    {
        // Only a selected slice has a record to write.
        if (auto* record = loop.getSliceSettings (loop.selectedSlice.load()))
        {
            if (b == sliceLoopButton.get())
                record->loop = b->getToggleState();
            else
                record->reverse = b->getToggleState();
        }
    }
    else if (b == latchButton.get())
    {
        processor->setLatch (latchButton->getToggleState());
    }
}

// Stores the choice as text. For the key, this is the base from which updateKeyFromPitch() counts,
// so a key picked by hand becomes the new base whatever the pitch knob stands at.
void EditorComponent::comboBoxChanged (juce::ComboBox* box)
{
    auto& loop = processor->loopSample;

    if (box == &keyBox)
        loop.key = keyBox.getText();
    else if (box == &scaleBox)
        loop.scale = scaleBox.getText();
}

// Shows the key that the stored one becomes after the pitch shift. The lookup is case-sensitive,
// and a key that isn't in the list leaves the box unchanged. The box's items have to be in the
// order of lists.keys, because the index found in one is used in the other.
void EditorComponent::updateKeyFromPitch (int semitones)
{
    const int k = processor->lists.keys.indexOf (processor->loopSample.key, false);

    if (k < 0)
        return;

    // One octave is added to a downward shift so that the remainder below isn't taken of a
    // negative number; this covers shifts down to -12.
    const int s = semitones < 0 ? semitones + 12 : semitones;
    // The twelve keys count from index 1, so 1 is taken off before wrapping at 12 and put back
    // after. Index 10 raised by 5 gives t = 14 and index 3; index 2 lowered by 3 gives s = 9, t =
    // 10 and index 11.
    const int t = s + k - 1;
    const int index = (t - 12 * (t / 12)) + 1;

    // Without a notification comboBoxChanged() isn't called and loopSample.key keeps the base key.
    // Otherwise each turn of the knob would shift a key that had already been shifted.
    keyBox.setSelectedId (keyBox.getItemId (index), juce::dontSendNotification);
}
