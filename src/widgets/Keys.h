#pragma once

#include <JuceHeader.h>
#include "CorvelKeyboard.h"
#include "engine/sample/Sample.h"

// The on-screen keyboard container: a CorvelKeyboard that follows the loop sample's slice
// start note, and the pattern-trigger and drum keys below it (moved next to the slices
// when the start notes are linked).
class Keys : public juce::Component,
             public Sample::Listener,
             private juce::Timer
{
public:
    Keys (veltrin::KeyboardState& state, juce::KeyboardComponentBase::Orientation orientation);
    ~Keys() override;

    CorvelKeyboard& getKeyboard() noexcept { return keyboard; }

    // The loop sample whose active slices the keys show; registers as its listener.
    void setSample (Sample* newSample);

    void setStartNote (int note);
    void setLinkStartNote (bool shouldLink);
    // Any thread. On the message thread the marker moves at once; from another thread the
    // value is left for the message thread's next look (no lock, no message, no allocation:
    // the caller may be the audio thread or a worker the message thread is waiting for).
    void setRootNote (int note);
    void addMouseDownOnKeyListener (CorvelKeyboard::mouseDownOnKeyListener* l) { keyboard.addMouseDownOnKeyListener (l); }

    void setNumKeys (int n)             { numKeys = n; zoneEnd = startNote + numKeys - 1; resized(); }
    void setFixedKeyWidth (float width) { fixedKeyWidth = width; resized(); }

    int getStartNote() const noexcept  { return startNote; }
    int getZoneEnd() const noexcept    { return zoneEnd; }
    int getOctaveStart() const noexcept { return octaveStart; }
    bool isStartNoteLinked() const noexcept { return linkStartNote; }

    void paint (juce::Graphics&) override;
    void resized() override;

    void sampleChanged (Sample&) override;
    void slicesChanged (Sample&) override;
    void baseNoteChanged (Sample&) override;

private:
    void applyPatternBase();
    void timerCallback() override;

    // A root note handed over from another thread; noPendingRoot when there is none.
    static constexpr int noPendingRoot = std::numeric_limits<int>::min();
    std::atomic<int> pendingRootNote { noPendingRoot };

    CorvelKeyboard keyboard;
    bool linkStartNote = false;
    float fixedKeyWidth = -1.0f;
    Sample* sample = nullptr;
    int numKeys = 48, octaveStart = 36, startNote = 36, zoneEnd = 83;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Keys)
};
