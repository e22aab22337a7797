#pragma once

#include <JuceHeader.h>

// The edits of a note grid. The grid calls these on the message thread for the pattern
// it shows; the sequence model and the grid's velocity and pan lanes implement them.
// A note is found by its id.
class PianoGridListener
{
public:
    virtual ~PianoGridListener() = default;

    virtual void noteAdded (int pitch, float start, float length, float velocity, juce::int64 id) = 0;
    virtual void noteRemoved (int pitch, float start, float length, juce::int64 id) = 0;
    virtual void noteMoved (int oldPitch, float oldStart, int newPitch, float newStart, float newLength, juce::int64 id) = 0;
    virtual void noteLengthChanged (int pitch, float newStart, float newLength, juce::int64 id) = 0;
    virtual void noteVelocityChanged (int pitch, float start, float length, float velocity, juce::int64 id) = 0;
    virtual void notePanChanged (int /*pitch*/, float /*start*/, float /*length*/, float /*pan*/, juce::int64 /*id*/) {}
    virtual void noteFlagsChanged (int /*flags*/, juce::int64 /*id*/) {}
    virtual void slideNoteAdded (int /*pitch*/, float /*start*/, float /*length*/, float /*velocity*/, juce::int64 /*id*/) {}
    virtual void clearNotes() = 0;
    // For the lanes: the grid selected a note (the sequence ignores it).
    virtual void noteSelected (int /*pitch*/, juce::int64 /*id*/) {}
};
