#pragma once

#include <JuceHeader.h>
#include "core/KeyboardState.h"

class Sample;

// The on-screen keyboard of the instrument: JUCE's keyboard with the meaning of each key
// painted over it (slice keys, pattern-trigger keys, drum keys and the root note).
// The state's guard, its first base, keeps the audio thread's notes away from it until it is
// whole (see KeyboardState); a class derived from it would be half-built past that point,
// hence final.
class CorvelKeyboard final : private veltrin::KeyboardState::BuildGuard,
                             public juce::MidiKeyboardComponent
{
public:
    struct mouseDownOnKeyListener
    {
        virtual ~mouseDownOnKeyListener() = default;
        virtual void mouseDownOnKey (int midiNote) = 0;
    };

    // Message thread.
    CorvelKeyboard (veltrin::KeyboardState& state, Orientation orientation);
    // Leaves the keyboard state before anything of the keyboard goes: the audio thread tells
    // the state's listeners of every note it plays.
    ~CorvelKeyboard() override;

    void addMouseDownOnKeyListener (mouseDownOnKeyListener* l);
    void removeMouseDownOnKeyListener (mouseDownOnKeyListener* l) { mouseDownOnKeyListeners.removeFirstMatchingValue (l); }

    void setWheelScrollEnabled (bool enabled) noexcept { wheelScrollEnabled = enabled; }

    Sample* sample = nullptr;
    int patternBase = 0;   // the first pattern-trigger key
    int zoneStart = -1;    // the first slice key
    int rootNote = -1;     // -1: none

    // Decoration colours.
    static constexpr juce::uint32 rootWhiteColour = 0xffaf64ca, rootBlackColour = 0x800000ff,
                                  sliceKeyColour = 0x473b8cc7, sliceTriggerColour = 0x47af64ca,
                                  drumTriggerColour = 0x4763bb92, bassTriggerColour = 0x47cab364,
                                  drumKeyColour = 0x47e97e5b;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void resized() override;
    void drawWhiteNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area,
                        bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area,
                        bool isDown, bool isOver, juce::Colour noteFillColour) override;
    bool mouseDownOnKey (int midiNoteNumber, const juce::MouseEvent&) override;
    // The mouse leaves the keys: no key stays held or lit. JUCE also says so where a message
    // goes modal over the editor (the audio device stopped) while a key is held, with the
    // mouse still over the key; the keys hear nothing more until the message goes.
    void mouseExit (const juce::MouseEvent&) override;
    juce::Range<float> getKeyPosition (int midiNoteNumber, float keyWidth) const override;

private:
    void decorate (int note, juce::Graphics&, juce::Rectangle<float> area, bool isBlack);
    void drawVerticalLabel (juce::Graphics&, juce::Rectangle<float> area, const juce::String& text);

    veltrin::KeyboardState& keyboardState;
    juce::Array<mouseDownOnKeyListener*> mouseDownOnKeyListeners;
    bool wheelScrollEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelKeyboard)
};
