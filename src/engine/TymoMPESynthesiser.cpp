/*
 * Plays every MIDI note on channel 1 and can latch a note until the next one arrives. The
 * synthesiser passes events to its JUCE base class, which drives the instrument; the instrument
 * tracks the held note numbers and reports their count back to the synthesiser as its listener.
 */
#include "TymoMPESynthesiser.h"

namespace veltrin
{

TymoMPEInstrument::TymoMPEInstrument()
{
    // Room for every note number, so holding notes never allocates while playing.
    heldNotes.ensureStorageAllocated (128);
}

TymoMPEInstrument::~TymoMPEInstrument() = default;

int TymoMPEInstrument::getNumHeldNotes() const
{
    const juce::ScopedLock sl (lock);
    return heldNotes.size();
}

void TymoMPEInstrument::noteOn (int /*midiChannel*/, int midiNoteNumber, juce::MPEValue velocity)
{
    const juce::ScopedLock sl (lock);

    // Every channel plays as channel 1.
    if (latch.load())
    {
        // Latched notes end here, since noteOff() ignores key releases while latch is on: with 60
        // held, playing 64 releases 60 and leaves a count of 1.
        for (auto held : heldNotes)
            juce::MPEInstrument::noteOff (1, held, velocity);

        heldNotes.clearQuick();
    }

    // A repeated note number counts once.
    heldNotes.addIfNotAlreadyThere (midiNoteNumber);

    // The listener gets the count, new note included, before the base class starts the note.
    if (listener != nullptr)
        listener->noteOnReceived (heldNotes.size());

    juce::MPEInstrument::noteOn (1, midiNoteNumber, velocity);
}

void TymoMPEInstrument::noteOff (int /*midiChannel*/, int midiNoteNumber, juce::MPEValue velocity)
{
    if (latch.load())
        return;

    const juce::ScopedLock sl (lock);

    heldNotes.removeAllInstancesOf (midiNoteNumber);
    juce::MPEInstrument::noteOff (1, midiNoteNumber, velocity);

    if (listener != nullptr)
        listener->noteOffReceived (heldNotes.size());
}

//==============================================================================
TymoMPESynthesiser::TymoMPESynthesiser()
    : juce::MPESynthesiser (mpeInstrument)
{
    mpeInstrument.setNoteListener (this);
}

TymoMPESynthesiser::~TymoMPESynthesiser()
{
    mpeInstrument.setNoteListener (nullptr);
}

void TymoMPESynthesiser::handleMidiEvent (const juce::MidiMessage& m)
{
    if (m.isPitchWheel())
        pitchWheelMoved (m.getPitchWheelValue());

    // Polyphonic aftertouch stops here; channel pressure is a different message and still goes
    // through.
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

    // With every voice busy the new note gets none, as the steal flag is ignored and
    // findVoiceToSteal() offers nothing.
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
