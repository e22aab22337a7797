#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// Told after each accepted note-on and note-off with the number of notes then held.
class NoteListener
{
public:
    virtual ~NoteListener() = default;
    virtual void noteOnReceived (int numHeldNotes) = 0;
    virtual void noteOffReceived (int numHeldNotes) = 0;
};

// JUCE's MPE instrument with every note treated as a channel-1 note, a list of held notes
// and a latch: while latched, note-offs are ignored and each new note-on releases the held
// notes first, so the last note keeps sounding until the next one.
//
// The pedals act as in JUCE's instrument, on every channel alike: while the sustain pedal is
// down, a released key leaves its note sounding (sustained) and the pedal's release ends it;
// notes started while it is down are sustained from the start. The sostenuto pedal sustains
// only the notes whose keys are down when it goes down.
class TymoMPEInstrument : public juce::MPEInstrument
{
public:
    TymoMPEInstrument();
    ~TymoMPEInstrument() override;

    void noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOnVelocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOffVelocity) override;
    void sustainPedal (int midiChannel, bool isDown) override;
    void sostenutoPedal (int midiChannel, bool isDown) override;
    // "All notes off" and "reset all controllers" release every sounding note, as in JUCE.
    void processNextMidiEvent (const juce::MidiMessage& message) override;

    void setLatch (bool on) noexcept    { latch = on; }
    bool getLatch() const noexcept      { return latch.load(); }
    void setNoteListener (NoteListener* l) noexcept { listener = l; }
    int getNumHeldNotes() const;
    int getNumSoundingNotes() const;

    // The synthesiser that hears note starts and releases.
    void setNoteTarget (juce::MPEInstrument::Listener* target) noexcept { noteTarget = target; }
    // Forgets the sounding notes after the synthesiser stopped every voice itself.
    void forgetSoundingNotes();

private:
    void startNote (int midiNoteNumber, juce::MPEValue velocity);
    // Ends the sounding notes of that number; with keepSustained, a note that a pedal holds
    // keeps sounding (its key is up) until the pedal goes up.
    void releaseNote (int midiNoteNumber, juce::MPEValue velocity, bool keepSustained);
    void pedalMoved (bool isDown);
    // Tells the synthesiser about a changed note; an "off" note leaves the sounding notes.
    void announce (int index);

    // Fixed capacity for every note number: starting and ending notes on the audio thread
    // never allocates (JUCE's own note list grows and shrinks as notes come and go, so the
    // sounding notes are kept here and JUCE's list stays empty).
    juce::Array<int, juce::DummyCriticalSection, 128> heldNotes;
    juce::Array<juce::MPENote, juce::DummyCriticalSection, 128> soundingNotes;
    juce::MPEInstrument::Listener* noteTarget = nullptr;
    std::atomic<bool> latch { false };
    bool sustainDown = false;
    NoteListener* listener = nullptr;

    JUCE_DECLARE_NON_COPYABLE (TymoMPEInstrument)
};

// A voice that knows the velocity of its note as a gain.
class TymoMPESynthesiserVoice : public juce::MPESynthesiserVoice
{
public:
    float getVelocityGain() const noexcept { return velocityGain; }

protected:
    float velocityGain = 1.0f;
};

// Holds the instrument so that it exists before the JUCE synthesiser takes it and after
// that synthesiser has let go of it.
struct TymoMPEInstrumentHolder
{
    TymoMPEInstrument mpeInstrument;
};

// JUCE's MPE synthesiser on an embedded TymoMPEInstrument. Voices are never stolen: a note
// that finds every voice busy is not played.
class TymoMPESynthesiser : private TymoMPEInstrumentHolder,
                           public juce::MPESynthesiser,
                           public NoteListener
{
public:
    TymoMPESynthesiser();
    ~TymoMPESynthesiser() override;

    void handleMidiEvent (const juce::MidiMessage&) override;
    juce::MPESynthesiserVoice* findFreeVoice (juce::MPENote noteToFindVoiceFor, bool stealIfNoneAvailable) const override;
    juce::MPESynthesiserVoice* findVoiceToSteal (juce::MPENote noteToStealVoiceFor = juce::MPENote()) const override;
    virtual void pitchWheelMoved (int /*value*/) {}

    // Under the voice lock: gives the voice the synthesiser's rate and appends it.
    void addVoice (juce::MPESynthesiserVoice* newVoice);

    void turnOffAllVoices (bool allowTailOff) override;
    // JUCE's version stops the notes while it holds the voice lock, and stopping them takes
    // the instrument's lock: the opposite order of a note start, which holds the instrument's
    // lock while it takes the voice lock. Here the notes stop first, outside the voice lock.
    void setCurrentPlaybackSampleRate (double newRate) override;

    void noteOnReceived (int) override {}
    void noteOffReceived (int) override {}

    void setLatch (bool on) noexcept  { mpeInstrument.setLatch (on); }
    bool getLatch() const noexcept    { return mpeInstrument.getLatch(); }

    TymoMPEInstrument& getInstrument() noexcept { return mpeInstrument; }
    const juce::CriticalSection& getVoiceLock() const noexcept { return voicesLock; }

private:
    juce::CriticalSection freeVoiceLock;

    JUCE_DECLARE_NON_COPYABLE (TymoMPESynthesiser)
};

} // namespace veltrin
