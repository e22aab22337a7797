/*
 * Lets grid tests send made-up mouse events to a component and read back what the grid reported.
 * The event and colour helpers pass their work to the shared test support, while the recorder
 * implements both grid listener interfaces and turns each report into a line of text, so a test
 * can compare order and values as strings.
 */
#pragma once

#include <gtest/gtest.h>
#include <JuceHeader.h>
#include "support/TestSupport.h"
#include "engine/sequencer/PianoGridListener.h"
#include "engine/sequencer/MidiGridListener.h"

namespace gridtest
{
// The press position is separate from the current one, so a test can describe a drag by giving two
// different points and setting dragged.
inline juce::MouseEvent mouse (juce::Component& c, juce::Point<int> pos, juce::ModifierKeys mods,
                               juce::Point<int> downPos, bool dragged = false)
{
    return testsupport::mouseEvent (c, pos.toFloat(), mods, 1, downPos.toFloat(), dragged);
}
// Uses the same point for press and current position, so the event carries no movement.
inline juce::MouseEvent press (juce::Component& c, int x, int y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    return mouse (c, { x, y }, mods, { x, y });
}

using testsupport::paint;
using testsupport::writePng;
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 1)
{
    return testsupport::colourNear (actual, expected, tolerance);
}

// Records every grid report as one line of text.
struct Recorder : PianoGridListener, MidiGridListener
{
    // Kept in the order of arrival, across both interfaces.
    juce::StringArray calls;
    void noteAdded (int p, float s, float l, float v, juce::int64 id) override
    { calls.add ("add " + juce::String (p) + " " + juce::String (s) + " " + juce::String (l) + " " + juce::String (v) + " #" + juce::String (id)); }
    void noteRemoved (int p, float s, float l, juce::int64 id) override
    { calls.add ("remove " + juce::String (p) + " " + juce::String (s) + " " + juce::String (l) + " #" + juce::String (id)); }
    // Writes old pitch and start, then new pitch and start, then length and id.
    void noteMoved (int op, float os, int np, float ns, float l, juce::int64 id) override
    { calls.add ("move " + juce::String (op) + " " + juce::String (os) + " " + juce::String (np) + " " + juce::String (ns) + " " + juce::String (l) + " #" + juce::String (id)); }
    void noteLengthChanged (int p, float s, float l, juce::int64 id) override
    { calls.add ("length " + juce::String (p) + " " + juce::String (s) + " " + juce::String (l) + " #" + juce::String (id)); }
    // Leaves out start and length, so a test matching this line checks only pitch, new value and
    // id. Pan does the same.
    void noteVelocityChanged (int p, float, float, float v, juce::int64 id) override
    { calls.add ("velocity " + juce::String (p) + " " + juce::String (v) + " #" + juce::String (id)); }
    void notePanChanged (int p, float, float, float pan, juce::int64 id) override
    { calls.add ("pan " + juce::String (p) + " " + juce::String (pan) + " #" + juce::String (id)); }
    // The velocity is dropped from the line, unlike in a plain add.
    void slideNoteAdded (int p, float s, float l, float, juce::int64 id) override
    { calls.add ("slide " + juce::String (p) + " " + juce::String (s) + " " + juce::String (l) + " #" + juce::String (id)); }
    void clearNotes() override { calls.add ("clear"); }
    void noteSelected (int p, juce::int64 id) override { calls.add ("selected " + juce::String (p) + " #" + juce::String (id)); }

    void setPlayPosition (float f) override { calls.add ("position " + juce::String (f)); }
    void seekStarted (float f) override { calls.add ("seekStarted " + juce::String (f)); }
    void seekEnded (float f) override { calls.add ("seekEnded " + juce::String (f)); }

    // Picks out one kind of report in its original order. The match is on leading text only, so
    // "seek" returns both seekStarted and seekEnded lines.
    juce::StringArray starting (const juce::String& prefix) const
    {
        juce::StringArray out;
        for (auto& c : calls)
            if (c.startsWith (prefix))
                out.add (c);
        return out;
    }
};
} // namespace gridtest
