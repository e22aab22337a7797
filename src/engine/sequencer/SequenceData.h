#pragma once
// engine/sequencer: note lists and their MIDI files, the sequence players, pattern triggers.

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include <iterator>
#include <memory>
#include "core/GenericParameter.h"
#include "engine/sequencer/MidiGridListener.h"
#include "engine/sequencer/PianoGridListener.h"

// The model of one pattern or of the playlist: its notes, the playback state that the
// players advance block by block, and the contracts through which the editor edits
// notes, moves the playhead and hears when the sequence starts or stops.
//
// Threads. Edits, state and MIDI-file loads run on the message thread, each under the
// note lock. The players render on the audio thread (or on a bounce worker while the
// audio thread is kept out) and must never wait for that lock, so every edit publishes
// an immutable copy of the note list; the rendering thread picks up the newest copy at
// the start of its next block with one atomic exchange and hands the copy it drops back
// through a lock-free queue, and the message thread frees it at its next edit. The
// render therefore never blocks, never allocates and never sees a half-edited list; an
// edit is heard from the next block on.
//
// Start, stop and the transport fields may be changed from the message thread while a
// block renders, so they are atomics. Play listeners may be told on the audio thread:
// their list has fixed room, is walked without a lock, and a removal waits until no
// other thread is inside a notification, so a listener may be destroyed once its
// removal returns (and may remove itself while it is being told).
class SequenceData : public veltrin::GenericParameter,
                     public PianoGridListener,
                     public MidiGridListener
{
public:
    // One note of a pattern, or one block of the playlist (the pitch is then the row).
    struct Note
    {
        int pitch = 0;
        float start = 0.0f;     // beats from the start of the pattern
        float length = 0.0f;    // beats
        float velocity = 0.0f;  // 0..1
        float pan = 0.5f;       // 0..1, 0.5 centre
        juce::uint8 flag = 0;   // kept for the editor; no player reads it
        juce::uint8 slide = 0;  // 1 for a bass glide note
        juce::int64 id = 0;

        bool operator== (const Note& o) const noexcept
        {
            return pitch == o.pitch && start == o.start && length == o.length && velocity == o.velocity
                && pan == o.pan && flag == o.flag && slide == o.slide && id == o.id;
        }
        bool operator!= (const Note& o) const noexcept { return ! operator== (o); }
    };

    using NoteList = juce::Array<Note>;

    struct PlayListener
    {
        virtual ~PlayListener() = default;
        virtual void playStateChanged (bool playing, int playerIndex) = 0;
    };

    struct RecordListener
    {
        virtual ~RecordListener() = default;
        virtual void noteRecorded (const Note& note) = 0;
        virtual void recordingFinished() {}
    };

    // What a slice pattern needs of the loop sample it is bound to: the note that plays
    // slice 0, the active slice range, and the per-note start offsets that a note
    // restarted in its middle writes (so the slice voice starts that far in).
    // All of it is read and written on the audio thread: no locks, no allocation.
    struct BoundSample
    {
        static constexpr int numNoteStartOffsets = 128;

        virtual ~BoundSample() = default;
        virtual int getBaseNote() const noexcept = 0;
        virtual int getFirstActiveSlice() const noexcept = 0;
        virtual int getLastActiveSlice() const noexcept = 0;
        // note 0..127; other notes are ignored.
        virtual void setNoteStartOffset (int note, juce::int64 frames) noexcept = 0;
        virtual void clearNoteStartOffsets() noexcept = 0;
    };

    static constexpr int maxNotes = 65536;          // per sequence, from any input
    static constexpr int maxHeldKeys = 192;
    static constexpr int maxPlayListeners = 16;
    static constexpr int ticksPerQuarterNote = 960;
    static constexpr juce::int64 maxMidiFileBytes = 1024 * 1024;
    static constexpr double maxMidiFileBeats = 4096.0;

    explicit SequenceData (const juce::String& elementName);
    ~SequenceData() override;

    //==============================================================================
    // State ("Notes" text).
    std::unique_ptr<juce::XmlElement> createXml() override;
    void loadFromXml (const juce::XmlElement& element) override;
    void loadFromXml (const juce::XmlElement* element);

    // MIDI files. Loading replaces the notes with those of the file's last track that
    // holds notes and answers true; a file that cannot be read, is larger than
    // maxMidiFileBytes, holds no notes, or holds absurd tempos, times or counts changes
    // nothing, tells nobody and answers false.
    virtual bool loadMidiFile (const juce::File& file);
    // One track at 960 ticks per quarter note; times in ticks.
    virtual juce::MidiMessageSequence createMidiSequence();
    // Replaces the file through a temporary file beside it; false when nothing was written
    // (an existing file then stays as it was).
    bool writeMidiFile (const juce::File& file);
    // Converts every time stamp of every track from ticks to beats; false (with the file
    // partly converted) when a tempo, the time division or a result is not usable.
    static bool convertMidiTicksToBeats (juce::MidiFile& midiFile);

protected:
    // Told the new playing flag by setPlaying and setPlayingAt, before the play listeners.
    virtual void playingChanged (bool /*playing*/) {}

public:
    virtual void setSampleRate (double rate);

    //==============================================================================
    // PianoGridListener: the editor's edits, message thread, each under the note lock.
    void noteAdded (int pitch, float start, float length, float velocity, juce::int64 id) override;
    void noteRemoved (int pitch, float start, float length, juce::int64 id) override;
    void noteMoved (int oldPitch, float oldStart, int newPitch, float newStart, float newLength, juce::int64 id) override;
    void noteLengthChanged (int pitch, float newStart, float newLength, juce::int64 id) override;
    void noteVelocityChanged (int pitch, float start, float length, float velocity, juce::int64 id) override;
    void notePanChanged (int pitch, float start, float length, float pan, juce::int64 id) override;
    void noteFlagsChanged (int flags, juce::int64 id) override;
    void slideNoteAdded (int pitch, float start, float length, float velocity, juce::int64 id) override;
    void clearNotes() override;

    // MidiGridListener: the playhead the user placed (kept; playback does not follow it).
    void setPlayPosition (float fractionOfGrid) override;
    double getGridPositionSeconds() const noexcept { return gridPositionSeconds.load(); }

    //==============================================================================
    // Notes (message thread).
    void reset();
    void transpose (int semitones);
    // Replaces the notes with the given ones and empties the given array.
    void setNotes (NoteList& notes);
    NoteList getNotes() const;
    int getNumNotes() const;
    const juce::CriticalSection& getNoteLock() const noexcept { return noteLock; }

    static juce::String noteToString (const Note& note);

    // Note ids: one counter for every sequence of the process, so ids never repeat
    // across the sequences. Ids that come in from a state, a preset or a grid raise the
    // counter past them.
    static juce::int64 createNoteId() noexcept;
    static void raiseNoteIdCounter (juce::int64 idInUse) noexcept;

    //==============================================================================
    // Start and stop (message thread for the transport, audio thread for trigger keys).
    void setPlaying (bool play, int triggerOffset);
    void setPlayingAt (bool play, int triggerOffset);
    bool isPlaying() const noexcept { return playing.load(); }

    // Appends without a duplicate check; false when the list is full.
    bool addPlayListener (PlayListener* listener);
    // Removes the first entry of this listener; returns once no other thread is telling it.
    void removePlayListener (PlayListener* listener);
    int getNumPlayListeners() const noexcept;
    void addRecordListener (RecordListener* listener);
    void removeRecordListener (RecordListener* listener);
    int getNumRecordListeners() const;

    //==============================================================================
    // Wiring (the processor's constructor).
    void setPlayerIndex (int index) noexcept { playerIndex = index; }
    int getPlayerIndex() const noexcept { return playerIndex.load(); }
    void setGridLength (double beats) noexcept;
    double getGridLength() const noexcept { return gridLength.load(); }

    // Binds the loop sample (slice patterns). Any type with the public atomic fields
    // baseNote, firstActiveSlice, lastActiveSlice and noteStartOffsets will do.
    template <typename SampleType>
    void setSample (SampleType* sample)
    {
        if (sample == nullptr)
            boundSample.reset();
        else
            boundSample = std::make_unique<SampleBinding<SampleType>> (*sample);
    }
    void setSample (std::nullptr_t) { boundSample.reset(); }
    void setBoundSample (std::unique_ptr<BoundSample> binding) { boundSample = std::move (binding); }
    bool hasSample() const noexcept { return boundSample != nullptr; }

    //==============================================================================
    // Playback fields.
    void setTriggerOffset (int offset) noexcept { triggerOffset = offset; }
    int getTriggerOffset() const noexcept { return triggerOffset.load(); }
    void setStartPosition (juce::int64 samples) noexcept { startPosition = samples; }
    juce::int64 getStartPosition() const noexcept { return startPosition.load(); }
    void setPosition (juce::int64 samples) noexcept { position = samples; }
    juce::int64 getPosition() const noexcept { return position.load(); }
    juce::int64 getLoopLength() const noexcept { return loopLength.load(); }
    void setLengthMultiplier (double m) noexcept;
    double getLengthMultiplier() const noexcept { return lengthMultiplier.load(); }
    void setLooping (bool shouldLoop) noexcept { looping = shouldLoop; }
    bool isLooping() const noexcept { return looping.load(); }
    // At the next rendered block, start the notes already under way at the position.
    void setResync (bool shouldResync) noexcept { resync = shouldResync; }
    bool isResyncPending() const noexcept { return resync.load(); }
    // At the next playing block, release every held note first.
    void setPendingFlush() noexcept { pendingFlush = true; }
    bool isFlushPending() const noexcept { return pendingFlush.load(); }
    void setNoteOffset (int offset) noexcept { noteOffset = offset; }
    int getNoteOffset() const noexcept { return noteOffset.load(); }
    void setNumBeats (double beats) noexcept;
    double getNumBeats() const noexcept { return numBeats.load(); }
    double getTempo() const noexcept { return tempo.load(); }
    double getSecondsPerBeat() const noexcept { return secondsPerBeat.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }
    double getInverseSampleRate() const noexcept { return inverseSampleRate.load(); }
    bool hasSoundingNotes() const noexcept { return soundingNotes.load(); }

protected:
    //==============================================================================
    // For the players (rendering thread only).

    // The newest published note list; valid until the next call.
    const NoteList& getNotesForRendering() noexcept;

    // Keys for which a note-on went out and no note-off yet; fixed room, no allocation.
    class HeldKeys
    {
    public:
        bool add (int key) noexcept;
        void removeOne (int key) noexcept;
        void clear() noexcept { count = 0; }
        int size() const noexcept { return count; }
        int operator[] (int i) const noexcept { return keys[(size_t) i]; }

    private:
        std::array<int, maxHeldKeys> keys {};
        int count = 0;
    };

    void storeTransport (double bpm, double secondsPerBeatOfBlock) noexcept;
    bool takePendingFlush() noexcept { return pendingFlush.exchange (false); }
    bool takeResync() noexcept { return resync.exchange (false); }
    void advancePosition (juce::int64 samples) noexcept { position.fetch_add (samples); }
    // The play position reported to the editor: the loop position p (samples) as a
    // fraction of a grid of the given length in beats.
    double playPositionOf (juce::int64 p, double gridBeats) const noexcept;
    // The stopped block of the pattern and playlist players: notes released because the
    // sequence stopped go out at the trigger offset, notes still sounding otherwise at 0.
    void renderStoppedBlock (juce::MidiBuffer& midi, int numSamples, bool& wasPlaying, bool& sounding) noexcept;
    // Note-off (velocity 127) for every held key at the offset; the list is emptied.
    void releaseHeldKeys (juce::MidiBuffer& midi, int offset) noexcept;
    static int clampOffset (int offset, int numSamples) noexcept;
    static juce::int64 wrapPosition (juce::int64 samples, juce::int64 loop) noexcept;
    static int velocityByte (float velocity) noexcept;
    static int midiKey (juce::int64 value) noexcept;
    BoundSample* getBoundSample() const noexcept { return boundSample.get(); }

    // The note pass shared by the pattern and playlist players: from the loop position
    // p (samples), covers the block's numSamples, splitting it at every loop point
    // (held notes released there, the next pass continuing at the same offset). A note
    // starts one sample after its exact time and ends one sample before its end, so a
    // note ending where the next begins is released first; a note that ends at or after
    // the loop's end is released by the loop point. Every event depends only on the
    // note's sample time, never on where the blocks fall. Without wrapping, nothing
    // sounds past the loop's end. With restartUnderWay, the notes under way at p start
    // at offset 0 first. Answers whether a note-on went out.
    bool renderNotePass (juce::MidiBuffer& midi, const NoteList& notes, int numSamples,
                         juce::int64 p, bool wraps, bool restartUnderWay) noexcept;

    // Hooks of the note pass.
    virtual bool notePlays (const Note&) const noexcept { return true; }
    virtual juce::int64 keyForNote (const Note& note) const noexcept { return (juce::int64) note.pitch + noteOffset.load(); }
    virtual bool isGlideNote (const Note&) const noexcept { return false; }
    virtual void startGlide (const Note&, int /*exactOffset*/) noexcept {}
    virtual void noteRestarted (const Note&, juce::int64 /*key*/, double /*beginSamples*/, juce::int64 /*p*/) noexcept {}

    // MIDI-file key mapping: the key written for a note, and the pitch read from a key
    // (false: the key is skipped).
    virtual int midiFileKeyForNote (const Note& note) const noexcept;
    virtual bool pitchForMidiFileKey (int key, int& pitch) const noexcept;

    HeldKeys heldKeys;
    std::atomic<bool> soundingNotes { false };     // the playlist's; cleared by setPlaying

private:
    // A note whose times, velocity and pan are all numbers; stored and dropped notes must be.
    static bool allFinite (const Note&) noexcept;

    template <typename SampleType>
    struct SampleBinding final : BoundSample
    {
        explicit SampleBinding (SampleType& s) : sample (s) {}
        int getBaseNote() const noexcept override { return sample.baseNote.load(); }
        int getFirstActiveSlice() const noexcept override { return sample.firstActiveSlice.load(); }
        int getLastActiveSlice() const noexcept override { return sample.lastActiveSlice.load(); }
        void setNoteStartOffset (int note, juce::int64 frames) noexcept override
        {
            if (juce::isPositiveAndBelow (note, (int) std::size (sample.noteStartOffsets)))
                sample.noteStartOffsets[(size_t) note] = frames;
        }
        void clearNoteStartOffsets() noexcept override
        {
            for (auto& o : sample.noteStartOffsets)
                o = 0;
        }
        SampleType& sample;
    };

    struct NoteSnapshot;
    class SnapshotExchange;

    void startOrStop (bool play, int offset, bool touchSample, bool positionAlsoWhenStopping);
    void notifyPlayListeners (bool isNowPlaying);
    void computeLoopLength() noexcept;
    void insertSorted (const Note& note);           // under the note lock
    void publishNotes();                            // under the note lock
    void addNote (const Note& n);                   // takes the note lock
    template <typename Edit>
    bool editNotesWithId (juce::int64 id, Edit&& edit); // under the note lock
    void emitEvents (juce::MidiBuffer& midi, const NoteList& notes, juce::int64 from, juce::int64 to,
                     juce::int64 shift, double samplesPerBeat, bool& startedNotes) noexcept;
    void sendNoteOn (juce::MidiBuffer& midi, const Note& note, int offset, bool& startedNotes) noexcept;
    void sendNoteOff (juce::MidiBuffer& midi, const Note& note, int offset) noexcept;
    bool readMidiNotes (const juce::File& file, NoteList& result) const;

    juce::CriticalSection noteLock;
    NoteList notes;                                 // under the note lock
    std::unique_ptr<SnapshotExchange> snapshots;

    std::atomic<bool> playing { false };
    std::atomic<int> triggerOffset { 0 };
    std::atomic<bool> pendingFlush { false };
    std::atomic<juce::int64> startPosition { 0 };
    std::unique_ptr<BoundSample> boundSample;
    std::atomic<juce::int64> loopLength { 0 };
    std::atomic<double> lengthMultiplier { 1.0 };
    std::atomic<bool> looping { true };
    std::atomic<bool> resync { false };
    std::atomic<int> noteOffset { 0 };
    std::atomic<double> tempo { 120.0 }, secondsPerBeat { 0.5 };
    std::atomic<double> numBeats { 8.0 };
    // Until a rate is given, the player counts at the default rate for its timing and its
    // play position alike.
    std::atomic<double> sampleRate { 44100.0 }, inverseSampleRate { 1.0 / 44100.0 };
    std::atomic<double> gridLength { 32.0 };
    std::atomic<double> gridPositionSeconds { 0.0 };
    std::atomic<int> playerIndex { 0 };
    std::atomic<juce::int64> position { 0 };

    // Play listeners: fixed slots, told in order of registration (the stamp).
    struct PlayListenerSlot
    {
        std::atomic<PlayListener*> listener { nullptr };
        std::atomic<juce::uint32> stamp { 0 };
    };
    std::array<PlayListenerSlot, maxPlayListeners> playListeners;
    juce::CriticalSection playListenerWriteLock;    // message-thread writers only
    juce::uint32 nextPlayListenerStamp = 0;
    std::atomic<int> notificationsInFlight { 0 };

    juce::Array<RecordListener*> recordListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequenceData)
};
