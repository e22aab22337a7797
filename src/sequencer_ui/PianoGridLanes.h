#pragma once

#include <JuceHeader.h>
#include "engine/sequencer/PianoGridListener.h"

class PianoGrid;

// One bar of a velocity or pan lane: a note's value at the note's x. Bars take no mouse
// clicks; their lane handles every event.
class PianoGridLaneBar : public juce::Component
{
public:
    explicit PianoGridLaneBar (float defaultValue);

    bool hovered = false;
    int pitch = 0;
    float start = 0.0f;
    float value;
    juce::int64 noteId = 0;
    float length = 1.0f;
    bool selected = false;

protected:
    juce::Colour getBarColour() const;
};

class VelocityNote : public PianoGridLaneBar
{
public:
    VelocityNote() : PianoGridLaneBar (0.75f) {}
    void paint (juce::Graphics&) override;
};

class PanNote : public PianoGridLaneBar
{
public:
    PanNote() : PianoGridLaneBar (0.5f) {}
    void paint (juce::Graphics&) override;
};

// A lane under a note grid with one bar per note; pointing at a bar sets that note's
// value. It mirrors the grid's notes by listening to the grid.
class PianoGridLane : public juce::Component,
                      public PianoGridListener
{
public:
    explicit PianoGridLane (PianoGrid* owner);
    ~PianoGridLane() override = default;

    // Rebuilds the bars from the grid's notes of one row (every row for -1).
    void updateNotes (int row);

    void noteAdded (int pitch, float start, float length, float velocity, juce::int64 id) override;
    void noteRemoved (int pitch, float start, float length, juce::int64 id) override;
    void noteMoved (int oldPitch, float oldStart, int newPitch, float newStart, float newLength, juce::int64 id) override;
    void noteLengthChanged (int pitch, float newStart, float newLength, juce::int64 id) override;
    void noteVelocityChanged (int pitch, float start, float length, float velocity, juce::int64 id) override;
    void clearNotes() override;
    void noteSelected (int pitch, juce::int64 id) override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The bar whose region holds a lane x, or -1.
    int findBarAt (int x) const;

    int lastRow = -1;
    int barWidth = 12;
    int rowFilter = -1;
    bool rowFilterMode = false;
    juce::OwnedArray<PianoGridLaneBar> bars;
    PianoGrid* grid;

protected:
    virtual bool isPanLane() const noexcept = 0;
    // Applies a pointed value to the bar and its note.
    virtual void applyValue (PianoGridLaneBar& bar, float value) = 0;
    virtual float valueAt (int y) const = 0;

    void placeBar (PianoGridLaneBar& bar, int x);
    int getNoteX (int pitch, float start) const;

private:
    PianoGridLaneBar* makeBar (int pitch, float start, float length, float value, juce::int64 id, int x);
    void sortBars();
    void edit (const juce::MouseEvent&);
};

// Velocity lane: a bar's height is its note's velocity.
class PianoGridVelocity : public PianoGridLane
{
public:
    using PianoGridLane::PianoGridLane;

protected:
    bool isPanLane() const noexcept override { return false; }
    void applyValue (PianoGridLaneBar&, float) override;
    float valueAt (int y) const override;
};

// Pan lane: a ball above or below the centre line.
class PianoGridPanning : public PianoGridLane
{
public:
    using PianoGridLane::PianoGridLane;

    void paint (juce::Graphics&) override;

protected:
    bool isPanLane() const noexcept override { return true; }
    void applyValue (PianoGridLaneBar&, float) override;
    float valueAt (int y) const override;
};
