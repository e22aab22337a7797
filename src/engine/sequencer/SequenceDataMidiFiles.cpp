#include "engine/sequencer/SequenceData.h"
#include "storage/WholeFileWriter.h"

#include <cmath>

// The sequences as MIDI files: the notes written out for a drag, and a dropped file's
// notes read back onto the grid.

int SequenceData::midiFileKeyForNote (const Note& note) const noexcept
{
    return midiKey ((juce::int64) note.pitch + noteOffset.load());
}

bool SequenceData::pitchForMidiFileKey (int key, int& pitch) const noexcept
{
    // The offset added on writing comes off again, so a written playlist reads back on
    // its own rows; keys below the offset address nothing.
    pitch = key - noteOffset.load();
    return pitch >= 0;
}

juce::MidiMessageSequence SequenceData::createMidiSequence()
{
    juce::MidiMessageSequence sequence;
    const auto list = getNotes();
    const double ticks = (double) ticksPerQuarterNote;
    double lastTick = 0.0;

    for (const auto& note : list)
    {
        const int key = midiFileKeyForNote (note);
        const int velocity = velocityByte (note.velocity);
        const double onTick = juce::jmax (0.0, (double) note.start * ticks);
        const double offTick = juce::jmax (onTick, ((double) note.start + (double) note.length) * ticks);

        // A note-on of velocity 0 would read back as a note-off.
        sequence.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) juce::jmax (1, velocity)).withTimeStamp (onTick));
        sequence.addEvent (juce::MidiMessage::noteOff (1, key, (juce::uint8) velocity).withTimeStamp (offTick));
        lastTick = juce::jmax (lastTick, offTick);
    }

    // The end of the track comes after its last event, even when a note outlasts the pattern.
    const double endTick = juce::jmax (numBeats.load() * ticks, lastTick);
    sequence.addEvent (juce::MidiMessage::endOfTrack().withTimeStamp (endTick));
    sequence.updateMatchedPairs();
    return sequence;
}

bool SequenceData::writeMidiFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || file.isDirectory())
        return false;

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerQuarterNote);
    midiFile.addTrack (createMidiSequence());

    veltrin::WholeFileWriter out (file);
    return midiFile.writeTo (out.getStream(), 1) && out.replaceTarget().wasOk();
}

bool SequenceData::convertMidiTicksToBeats (juce::MidiFile& midiFile)
{
    const int division = midiFile.getTimeFormat();

    if (division == 0)
        return true; // no time base: the time stamps stay in ticks

    juce::MidiMessageSequence tempoEvents;
    midiFile.findAllTempoEvents (tempoEvents);
    midiFile.findAllTimeSigEvents (tempoEvents);

    // Tempos outside 1..1000 BPM are not music but an attack on the arithmetic.
    for (int i = 0; i < tempoEvents.getNumEvents(); ++i)
    {
        const auto& m = tempoEvents.getEventPointer (i)->message;

        if (m.isTempoMetaEvent())
        {
            const double secondsPerQuarter = m.getTempoSecondsPerQuarterNote();

            if (! (secondsPerQuarter >= 0.06 && secondsPerQuarter <= 60.0))
                return false;
        }
    }

    const bool smpte = division < 0;
    double smpteTicksPerSecond = 0.0;
    double tickLength = 0.0;

    if (smpte)
    {
        const int framesPerSecond = -(int) (juce::int8) ((division >> 8) & 0xff);
        const int ticksPerFrame = division & 0xff;
        smpteTicksPerSecond = (double) framesPerSecond * (double) ticksPerFrame;

        if (! (smpteTicksPerSecond > 0.0))
            return false;
    }
    else
    {
        const int ticksPerQuarter = division & 0x7fff;

        if (ticksPerQuarter == 0)
            return false;

        tickLength = 1.0 / ticksPerQuarter;
    }

    // The tempo map as segments: from each time at which tempo events were taken, the
    // real time reached there, the seconds per tick and the tempo in force after it.
    struct Segment { double tick, seconds, secondsPerTick, bpm; };
    std::vector<Segment> segments;
    segments.push_back ({ 0.0, 0.0, 0.5 * tickLength, 120.0 });

    for (int i = 0; i < tempoEvents.getNumEvents();)
    {
        const double eventTime = tempoEvents.getEventPointer (i)->message.getTimeStamp();
        auto segment = segments.back();
        segment.seconds += (eventTime - segment.tick) * segment.secondsPerTick;
        segment.tick = eventTime;

        for (; i < tempoEvents.getNumEvents() && tempoEvents.getEventPointer (i)->message.getTimeStamp() == eventTime; ++i)
        {
            const auto& m = tempoEvents.getEventPointer (i)->message;

            if (m.isTempoMetaEvent())
            {
                const double secondsPerQuarter = m.getTempoSecondsPerQuarterNote();
                segment.bpm = 60.0 / secondsPerQuarter;
                segment.secondsPerTick = tickLength * secondsPerQuarter;
            }
        }

        segments.push_back (segment);
    }

    auto toBeats = [&] (double t) -> double
    {
        // The last segment that starts before t (the first one always applies).
        auto it = std::lower_bound (segments.begin() + 1, segments.end(), t,
                                    [] (const Segment& s, double time) { return s.tick < time; });
        const auto& s = *(it - 1);

        // A time-code file counts seconds; they become beats at the tempo in force.
        const double seconds = smpte ? t / smpteTicksPerSecond : s.seconds + (t - s.tick) * s.secondsPerTick;
        return seconds / (60.0 / s.bpm);
    };

    bool usable = true;

    for (int track = 0; track < midiFile.getNumTracks(); ++track)
    {
        auto* sequence = const_cast<juce::MidiMessageSequence*> (midiFile.getTrack (track));

        for (int i = 0; i < sequence->getNumEvents(); ++i)
        {
            auto& m = sequence->getEventPointer (i)->message;
            const double beats = toBeats (m.getTimeStamp());
            usable = usable && std::isfinite (beats);
            m.setTimeStamp (beats);
        }
    }

    return usable;
}

bool SequenceData::readMidiNotes (const juce::File& file, NoteList& result) const
{
    if (! file.existsAsFile() || file.getSize() > maxMidiFileBytes)
        return false;

    juce::MemoryBlock data;

    {
        juce::FileInputStream in (file);

        if (in.failedToOpen())
            return false;

        // Read at most one byte past the limit, in case the file grew since it was measured.
        if (in.readIntoMemoryBlock (data, maxMidiFileBytes + 1) > (size_t) maxMidiFileBytes)
            return false;
    }

    juce::MidiFile midiFile;
    juce::MemoryInputStream stream (data, false);

    // Note-offs are paired below in one pass (JUCE's pairing is quadratic in the
    // number of events, which a hostile file can make huge).
    if (! midiFile.readFrom (stream, false))
        return false;

    if (! convertMidiTicksToBeats (midiFile))
        return false;

    // The last track that has at least two events and a note-on with a velocity.
    const juce::MidiMessageSequence* track = nullptr;

    for (int t = midiFile.getNumTracks(); --t >= 0;)
    {
        const auto* candidate = midiFile.getTrack (t);

        if (candidate->getNumEvents() < 2)
            continue;

        for (int i = 0; i < candidate->getNumEvents() && track == nullptr; ++i)
            if (candidate->getEventPointer (i)->message.isNoteOn())
                track = candidate;

        if (track != nullptr)
            break;
    }

    if (track == nullptr)
        return false;

    const int numEvents = track->getNumEvents();
    const double trackEnd = track->getEndTime();

    // Open notes per channel and key (index into result), paired in time order: each
    // note-on ends at the next note-off of its key and channel, or where the same key
    // starts again.
    std::array<int, 16 * 128> open;
    open.fill (-1);

    auto close = [&] (int slot, double time)
    {
        if (open[(size_t) slot] >= 0)
        {
            auto& n = result.getReference (open[(size_t) slot]);
            n.length = (float) (time - (double) n.start);
            open[(size_t) slot] = -1;
        }
    };

    for (int i = 0; i < numEvents; ++i)
    {
        const auto& m = track->getEventPointer (i)->message;

        if (! m.isNoteOnOrOff())
            continue;

        const int slot = (m.getChannel() - 1) * 128 + m.getNoteNumber();
        const double time = m.getTimeStamp();

        if (m.isNoteOff())
        {
            close (slot, time);
            continue;
        }

        close (slot, time);

        int pitch = 0;
        if (! pitchForMidiFileKey (m.getNoteNumber(), pitch))
            continue;

        if (result.size() >= maxNotes || ! (time >= 0.0 && time <= maxMidiFileBeats))
            return false;

        Note n;
        n.pitch = pitch;
        n.start = (float) time;
        n.length = 0.0f;
        n.velocity = (float) m.getVelocity() * 0.007874016f;
        n.pan = 0.5f;
        result.add (n);
        open[(size_t) slot] = result.size() - 1;
    }

    // A note never ended lasts to the end of its track, or one beat when it starts there.
    for (int slot = 0; slot < (int) open.size(); ++slot)
    {
        if (open[(size_t) slot] >= 0)
        {
            auto& n = result.getReference (open[(size_t) slot]);
            const double length = trackEnd - (double) n.start;
            n.length = (float) (length > 0.0 ? length : 1.0);
        }
    }

    for (const auto& n : result)
        if (! allFinite (n) || n.length < 0.0f || (double) n.start + (double) n.length > maxMidiFileBeats)
            return false;

    return ! result.isEmpty();
}

bool SequenceData::loadMidiFile (const juce::File& file)
{
    NoteList read;

    if (! readMidiNotes (file, read))
        return false;

    {
        const juce::ScopedLock sl (noteLock);
        notes.clearQuick();
        notes.ensureStorageAllocated (read.size());

        for (auto n : read)
        {
            n.id = createNoteId();
            insertSorted (n);
        }

        publishNotes();
    }

    notifyChanged();
    return true;
}
