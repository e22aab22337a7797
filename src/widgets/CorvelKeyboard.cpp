#include "CorvelKeyboard.h"
#include "engine/sample/Sample.h"

namespace
{
    // Per note of the octave, in key widths.
    constexpr float horizontalPosition[12] { 0.0f, 0.65f, 1.0f, 1.65f, 2.0f, 3.0f, 3.65f, 4.0f, 4.65f, 5.0f, 5.65f, 6.0f };
    constexpr float verticalPosition[12]   { 0.0f, 1.0f, 1.5f, 3.0f, 3.5f, 5.0f, 6.0f, 6.5f, 8.0f, 8.5f, 10.0f, 10.5f };
    constexpr float verticalLength[12]     { 1.5f, 1.0f, 2.0f, 1.0f, 1.5f, 1.5f, 1.0f, 2.0f, 1.0f, 2.0f, 1.0f, 1.5f };
}

CorvelKeyboard::CorvelKeyboard (veltrin::KeyboardState& state, Orientation o)
    : veltrin::KeyboardState::BuildGuard (state), juce::MidiKeyboardComponent (state, o), keyboardState (state)
{
    setOctaveForMiddleC (5);
    // The keys are played with the mouse only. Taking the keyboard focus on a press made the
    // window's own focus change, arriving just after a first click, release the pressed key.
    setWantsKeyboardFocus (false);
    setBlackNoteLengthProportion (0.6f);
    setAvailableRange (0, 127);
    setLowestVisibleKey (0);
    setOpaque (true);
    setColour (textLabelColourId, juce::Colour (0xffd3d3d3));
    release();
}

CorvelKeyboard::~CorvelKeyboard()
{
    // JUCE's keyboard leaves the state only in its own destructor, after the object's type
    // has already changed under a note the audio thread is telling it about. The listener
    // base is private there; the cast names it anyway.
    keyboardState.removeListener ((juce::MidiKeyboardState::Listener*) this);
}

void CorvelKeyboard::addMouseDownOnKeyListener (mouseDownOnKeyListener* l)
{
    if (l != nullptr)
        mouseDownOnKeyListeners.addIfNotAlreadyThere (l);
}

void CorvelKeyboard::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (wheelScrollEnabled)
        juce::MidiKeyboardComponent::mouseWheelMove (e, wheel);
}

void CorvelKeyboard::resized()
{
    // JUCE's layout keeps the lowest visible key only while it may scroll, so the layout
    // runs with scrolling allowed and the scroll buttons are hidden afterwards.
    juce::MidiKeyboardComponent::resized();

    for (auto* child : getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr)
            child->setVisible (false);
}

juce::Range<float> CorvelKeyboard::getKeyPosition (int midiNoteNumber, float keyWidth) const
{
    const int octave = midiNoteNumber / 12, n = midiNoteNumber % 12;

    if (getOrientation() == horizontalKeyboard)
    {
        const float x = std::round (keyWidth * horizontalPosition[n] + (float) octave * 7.0f * keyWidth);
        const float w = std::round (juce::MidiMessage::isMidiNoteBlack (n) ? 0.7f * keyWidth : keyWidth);
        return { x, x + w };
    }

    const float x = std::round (keyWidth * verticalPosition[n] + (float) octave * 12.0f * keyWidth);
    const float w = std::round (keyWidth * verticalLength[n]);
    return { x, x + w };
}

bool CorvelKeyboard::mouseDownOnKey (int midiNoteNumber, const juce::MouseEvent&)
{
    for (int i = mouseDownOnKeyListeners.size(); --i >= 0;)
        if (auto* l = mouseDownOnKeyListeners[i])
            l->mouseDownOnKey (midiNoteNumber);

    return true;
}

void CorvelKeyboard::mouseExit (const juce::MouseEvent& e)
{
    // As from a place beside the keys, whatever place the exit names.
    juce::MidiKeyboardComponent::mouseExit (e.withNewPosition (juce::Point<float> (-1.0f, -1.0f)));
}

void CorvelKeyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area,
                                    bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    juce::MidiKeyboardComponent::drawWhiteNote (note, g, area, isDown, isOver, lineColour, textColour);
    decorate (note, g, area, false);
}

void CorvelKeyboard::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area,
                                    bool isDown, bool isOver, juce::Colour noteFillColour)
{
    juce::MidiKeyboardComponent::drawBlackNote (note, g, area, isDown, isOver, noteFillColour);
    decorate (note, g, area, true);
}

void CorvelKeyboard::drawVerticalLabel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
{
    // Reads upwards, starting 24 pixels above the key's bottom edge.
    juce::Graphics::ScopedSaveState save (g);
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi)
                        .translated (area.getX(), area.getBottom()));
    g.setColour (juce::Colour (0xff141414));
    g.setFont (26.0f);
    const int keyWidth = (int) area.getWidth(), keyHeight = (int) area.getHeight();
    g.drawFittedText (text, 24, 0, keyHeight, keyWidth, juce::Justification::centredLeft, juce::jmax (1, keyWidth / 12));
}

void CorvelKeyboard::decorate (int k, juce::Graphics& g, juce::Rectangle<float> area, bool isBlack)
{
    if (rootNote >= 0 && k == rootNote)
    {
        g.setColour (juce::Colour (isBlack ? rootBlackColour : rootWhiteColour));
        g.fillRect (area);
        g.setColour (isBlack ? juce::Colours::white : juce::Colours::black);
        g.setFont (24.0f);
        g.drawText ("Root", area, juce::Justification::centredLeft, false);
    }

    if (sample == nullptr)
        return;

    const int t = patternBase, z = zoneStart;
    const int first = sample->firstActiveSlice.load(), end = sample->lastActiveSlice.load();
    const int slice = first + (k - z);

    if (z >= 0 && slice >= first && slice < end)
    {
        g.setColour (juce::Colour (sliceKeyColour));
        g.fillRect (area);
    }

    const auto pattern = [&] (juce::uint32 colour, const juce::String& text)
    {
        g.setColour (juce::Colour (colour));
        g.fillRect (area);
        drawVerticalLabel (g, area, text);
    };

    if (k >= t && k < t + 4)
        pattern (sliceTriggerColour, "Slice " + juce::String (k - t + 1));
    else if (k >= t + 4 && k < t + 8)
        pattern (drumTriggerColour, "Drum " + juce::String (k - t - 3));
    else if (k >= t + 8 && k < t + 12)
        pattern (bassTriggerColour, "Bass " + juce::String (k - t - 7));
    else if (k >= t + 12 && k < t + 22)
    {
        g.setColour (juce::Colour (drumKeyColour));
        g.fillRect (area);
        g.setColour (juce::Colour (0xff1f1f1f));
        g.setFont (26.0f);
        g.drawFittedText (juce::String (k - t - 11),
                          juce::Rectangle<float> (area.getX(), area.getY(), area.getWidth(),
                                                  juce::jmax (1.0f, area.getHeight() - 40.0f)).toNearestInt(),
                          juce::Justification::centredBottom, 1);
    }
}
