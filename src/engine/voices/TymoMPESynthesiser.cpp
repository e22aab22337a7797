/*
 * Turns incoming MIDI into note starts and releases for a fixed set of voices, without the note
 * list inside JUCE's instrument. Events pass from the synthesiser to the instrument, which updates
 * its held and sounding lists under its lock and then calls the note target, the synthesiser
 * itself, to start or stop voices. Held notes follow keys and latch; sounding notes also include
 * those that a pedal keeps going. The two lists can therefore differ, and a sounding note need not
 * have found a voice.
 */
#include "TymoMPESynthesiser.h"

namespace veltrin
{

TymoMPEInstrument::TymoMPEInstrument()
{
    // Room for every note number. Asking for 128 gives a little more, which the first
    // removal would hand back (a reallocation): settle at exactly 128 here instead.
    heldNotes.ensureStorageAllocated (128);
    heldNotes.add (0);
    heldNotes.remove (0);

    soundingNotes.ensureStorageAllocated (128);
    soundingNotes.add ({});
    soundingNotes.remove (0);
}

TymoMPEInstrument::~TymoMPEInstrument() = default;

int TymoMPEInstrument::getNumHeldNotes() const
{
    const juce::ScopedLock sl (lock);
    return heldNotes.size();
}

int TymoMPEInstrument::getNumSoundingNotes() const
{
    const juce::ScopedLock sl (lock);
    return soundingNotes.size();
}

void TymoMPEInstrument::forgetSoundingNotes()
{
    const juce::ScopedLock sl (lock);
    soundingNotes.clearQuick();
}

// Callers hold the lock. Releasing the same number first keeps at most one entry per note number,
// so the 128 places cover numbers 0 to 127.
void TymoMPEInstrument::startNote (int midiNoteNumber, juce::MPEValue velocity)
{
    // A note that sounds already is released first, pedal or not.
    releaseNote (midiNoteNumber, velocity, false);

    juce::MPENote note (1, midiNoteNumber, velocity,
                        juce::MPEValue::centreValue(), juce::MPEValue::minValue(), juce::MPEValue::centreValue(),
                        sustainDown ? juce::MPENote::keyDownAndSustained : juce::MPENote::keyDown);

    if (soundingNotes.size() < 128)
        soundingNotes.add (note);

    if (noteTarget != nullptr)
        noteTarget->noteAdded (note);
}

void TymoMPEInstrument::releaseNote (int midiNoteNumber, juce::MPEValue velocity, bool keepSustained)
{
    // Runs backwards because announce() may remove entry i, which shifts only the entries already
    // visited.
    for (int i = soundingNotes.size(); --i >= 0;)
    {
        auto& note = soundingNotes.getReference (i);

        if (note.initialNote != midiNoteNumber)
            continue;

        // Only keyDownAndSustained can become sustained; every other state goes to off, as does
        // any state when keepSustained is false.
        note.keyState = keepSustained && note.keyState == juce::MPENote::keyDownAndSustained
                            ? juce::MPENote::sustained
                            : juce::MPENote::off;
        note.noteOffVelocity = velocity;
        announce (i);
    }
}

// Moves each note one step. For example, with key 60 down, pedal down gives keyDownAndSustained,
// key up gives sustained through releaseNote(), and pedal up then gives off. Notes whose state
// stays the same are not announced.
void TymoMPEInstrument::pedalMoved (bool isDown)
{
    for (int i = soundingNotes.size(); --i >= 0;)
    {
        auto& note = soundingNotes.getReference (i);
        const auto before = note.keyState;

        if (before == juce::MPENote::keyDown && isDown)
            note.keyState = juce::MPENote::keyDownAndSustained;
        else if (before == juce::MPENote::sustained && ! isDown)
            note.keyState = juce::MPENote::off;
        else if (before == juce::MPENote::keyDownAndSustained && ! isDown)
            note.keyState = juce::MPENote::keyDown;

        if (note.keyState != before)
            announce (i);
    }
}

void TymoMPEInstrument::announce (int index)
{
    // A copy, not a reference: the removal below would leave a reference pointing at another note
    // or past the end.
    const auto note = soundingNotes.getReference (index);

    if (note.keyState == juce::MPENote::off)
        soundingNotes.remove (index);

    if (noteTarget == nullptr)
        return;

    if (note.keyState == juce::MPENote::off)
        noteTarget->noteReleased (note);
    else
        noteTarget->noteKeyStateChanged (note);
}

void TymoMPEInstrument::sustainPedal (int /*midiChannel*/, bool isDown)
{
    const juce::ScopedLock sl (lock);
    // startNote() reads this flag for later notes. The sostenuto handler leaves it alone, so that
    // pedal affects only notes already sounding.
    sustainDown = isDown;
    pedalMoved (isDown);
}

void TymoMPEInstrument::sostenutoPedal (int /*midiChannel*/, bool isDown)
{
    const juce::ScopedLock sl (lock);
    pedalMoved (isDown);
}

void TymoMPEInstrument::processNextMidiEvent (const juce::MidiMessage& message)
{
    if (message.isResetAllControllers() || message.isAllNotesOff())
    {
        const juce::ScopedLock sl (lock);

        for (int i = soundingNotes.size(); --i >= 0;)
        {
            auto& note = soundingNotes.getReference (i);
            note.keyState = juce::MPENote::off;
            note.noteOffVelocity = juce::MPEValue::from7BitInt (64);
            announce (i);
        }
    }

    // JUCE's own handling still follows, and it dispatches note and pedal messages to the
    // overrides here.
    juce::MPEInstrument::processNextMidiEvent (message);
}

void TymoMPEInstrument::noteOn (int /*midiChannel*/, int midiNoteNumber, juce::MPEValue velocity)
{
    const juce::ScopedLock sl (lock);

    // Every channel plays as channel 1.
    if (latch.load())
    {
        // The old notes take the new note's velocity as their release velocity. With 60 latched
        // and 64 arriving, 60 is released, the list is emptied, and the listener hears a count of
        // 1.
        for (auto held : heldNotes)
            releaseNote (held, velocity, true);

        heldNotes.clearQuick();
    }

    heldNotes.addIfNotAlreadyThere (midiNoteNumber);

    if (listener != nullptr)
        listener->noteOnReceived (heldNotes.size());

    startNote (midiNoteNumber, velocity);
}

void TymoMPEInstrument::noteOff (int /*midiChannel*/, int midiNoteNumber, juce::MPEValue velocity)
{
    // Leaves the number in heldNotes, where the next latched note-on finds it to release. The
    // listener is not told.
    if (latch.load())
        return;

    const juce::ScopedLock sl (lock);

    heldNotes.removeAllInstancesOf (midiNoteNumber);
    releaseNote (midiNoteNumber, velocity, true);

    if (listener != nullptr)
        listener->noteOffReceived (heldNotes.size());
}

//==============================================================================
TymoMPESynthesiser::TymoMPESynthesiser()
    : juce::MPESynthesiser (mpeInstrument)
{
    mpeInstrument.setNoteListener (this);
    mpeInstrument.setNoteTarget (static_cast<juce::MPEInstrument::Listener*> (this));
}

TymoMPESynthesiser::~TymoMPESynthesiser()
{
    mpeInstrument.setNoteListener (nullptr);
    mpeInstrument.setNoteTarget (nullptr);
}

void TymoMPESynthesiser::turnOffAllVoices (bool allowTailOff)
{
    juce::MPESynthesiser::turnOffAllVoices (allowTailOff);
    // The voices are already stopped, so the list is emptied without announcing releases.
    mpeInstrument.forgetSoundingNotes();
}

void TymoMPESynthesiser::setCurrentPlaybackSampleRate (double newRate)
{
    turnOffAllVoices (false);
    // Names the base class to bypass MPESynthesiser's version, so the voices must be given the
    // rate in the loop below.
    juce::MPESynthesiserBase::setCurrentPlaybackSampleRate (newRate);

    const juce::ScopedLock sl (voicesLock);

    for (auto* voice : voices)
        voice->setCurrentSampleRate (newRate);
}

void TymoMPESynthesiser::handleMidiEvent (const juce::MidiMessage& m)
{
    if (m.isPitchWheel())
        pitchWheelMoved (m.getPitchWheelValue());

    // Drops polyphonic key pressure only; channel pressure is a different message type and passes
    // on.
    if (m.isAftertouch())
        return;

    juce::MPESynthesiser::handleMidiEvent (m);
}

juce::MPESynthesiserVoice* TymoMPESynthesiser::findFreeVoice (juce::MPENote, bool) const
{
    const juce::ScopedLock sl (freeVoiceLock);

    for (auto* voice : voices)
        if (! voice->isActive())
            return voice;

    return nullptr;
}

juce::MPESynthesiserVoice* TymoMPESynthesiser::findVoiceToSteal (juce::MPENote) const
{
    return nullptr;
}

void TymoMPESynthesiser::addVoice (juce::MPESynthesiserVoice* newVoice)
{
    juce::MPESynthesiser::addVoice (newVoice);
}

} // namespace veltrin
