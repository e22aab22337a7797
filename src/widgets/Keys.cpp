/*
 * Keeps a keyboard's slice zone, pattern keys and root marker in step with a sample and with
 * direct calls. Start note and link changes both go through applyPatternBase, which derives the
 * pattern base from the zone start. Changes from other threads arrive in two ways: sample notices
 * are posted to the message thread, while a root note waits in an atomic that the timer empties.
 */
#include "Keys.h"

// How often the message thread looks for a root note handed over from another thread.
static constexpr int rootNotePollMs = 50;

Keys::Keys (veltrin::KeyboardState& state, juce::KeyboardComponentBase::Orientation orientation)
    : keyboard (state, orientation)
{
    setOpaque (true);
    addAndMakeVisible (keyboard);
    startTimer (rootNotePollMs);
}

Keys::~Keys()
{
    stopTimer();

    // The sample must still be alive here, or have been replaced through setSample before it went.
    if (sample != nullptr)
        sample->removeListener (this);
}

void Keys::setSample (Sample* newSample)
{
    if (sample == newSample)
        return;

    if (sample != nullptr)
        sample->removeListener (this);

    sample = newSample;
    keyboard.sample = newSample;

    if (sample != nullptr)
        sample->addListener (this);

    keyboard.repaint();
}

// Linked with a zone start of 41, the pattern base is 17 and the view starts at the octave below
// it, 17 / 12 * 12 = 12. Relies on keyboard.zoneStart, so setStartNote stores that first.
void Keys::applyPatternBase()
{
    keyboard.patternBase = linkStartNote ? keyboard.zoneStart - 24 : 0;

    // A vertical keyboard lies along a roll's rows, whose scroll bar moves it.
    if (keyboard.getOrientation() == juce::KeyboardComponentBase::horizontalKeyboard)
        keyboard.setLowestVisibleKey (linkStartNote ? juce::jmax (0, (keyboard.zoneStart - 24) / 12 * 12) : 0);
}

// With 48 keys, note 41 gives a zone end of 88 and an octave start of 36.
void Keys::setStartNote (int note)
{
    startNote = note;
    zoneEnd = note + numKeys - 1;
    octaveStart = note / 12 * 12;
    keyboard.zoneStart = note;
    applyPatternBase();
    keyboard.repaint();
}

void Keys::setLinkStartNote (bool shouldLink)
{
    linkStartNote = shouldLink;
    applyPatternBase();
    keyboard.repaint();
}

void Keys::setRootNote (int note)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        pendingRootNote = note;
        return;
    }

    // A value from another thread that is still waiting is older than this one.
    pendingRootNote = noPendingRoot;
    keyboard.rootNote = note;
    keyboard.repaint();
}

void Keys::timerCallback()
{
    // Reads and clears in one step, so a note stored by another thread in between cannot be lost.
    // Of several notes stored between two ticks, the last one wins.
    const int note = pendingRootNote.exchange (noPendingRoot);

    if (note != noPendingRoot)
    {
        keyboard.rootNote = note;
        keyboard.repaint();
    }
}

void Keys::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff4c525e));
}

void Keys::resized()
{
    keyboard.setBounds (1, 0, getWidth(), getHeight());

    // Lying flat, the width is always split into 42 keys. Upright without a fixed width, 48 keys
    // in 520 pixels give 520 / (24 + 2) = 20.
    float keyWidth;
    if (keyboard.getOrientation() == juce::KeyboardComponentBase::horizontalKeyboard)
        keyWidth = (float) getWidth() / 42.0f;
    else
        keyWidth = fixedKeyWidth > 0.0f ? fixedKeyWidth : (float) getHeight() / (float) (numKeys / 2 + 2);

    if (keyWidth > 0.0f && keyWidth != keyboard.getKeyWidth())
        keyboard.setKeyWidth (keyWidth);
}

// Sample notices come on the thread of the change; the keys follow on the message thread.
template <typename Fn>
static void onMessageThread (Keys* keys, Fn&& fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn (*keys);
        return;
    }

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Keys> (keys), fn]
                                     {
                                         if (auto* k = safe.getComponent())
                                             fn (*k);
                                     });
}

void Keys::sampleChanged (Sample&)
{
    onMessageThread (this, [] (Keys& k) { k.keyboard.repaint(); });
}

void Keys::slicesChanged (Sample&)
{
    onMessageThread (this, [] (Keys& k) { k.keyboard.repaint(); });
}

void Keys::baseNoteChanged (Sample& s)
{
    // Read on the notifying thread and posted by value, so the later call does not touch the
    // sample.
    const int note = s.baseNote.load();
    onMessageThread (this, [note] (Keys& k) { k.setStartNote (note); });
}
