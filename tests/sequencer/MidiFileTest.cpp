/*
 * Checks how a SequenceData pattern is written to a MIDI file and how notes are loaded from one.
 * Small builders turn messages into tracks and tracks into temporary files, while raw bytes serve
 * for files that JUCE's writer would not produce. The tests then either read a written pattern
 * back with JUCE's own reader, in ticks, or load a file into a sequence and compare its notes in
 * beats. Loading goes through the file's tempo map, so several expected values are worked out in
 * seconds first. A refused load must leave the old notes in place and notify no listener, and a
 * failed write must leave nothing on disk.
 */
#include <gtest/gtest.h>
#include <set>
#include "SequencerTestHelpers.h"
#include "engine/sequencer/NoteSequencePlayer.h"
#include "engine/sequencer/PlaylistSequencePlayer.h"
#include "engine/sequencer/SampleSynthSequencePlayer.h"
#include "support/TestSupport.h"

using namespace seqtest;

namespace
{
    juce::MidiMessage at (juce::MidiMessage m, double tick) { return m.withTimeStamp (tick); }

    juce::MidiMessage on (int key, int velocity, double tick, int channel = 1)
    {
        return at (juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity), tick);
    }

    juce::MidiMessage off (int key, double tick, int channel = 1)
    {
        return at (juce::MidiMessage::noteOff (channel, key, (juce::uint8) 64), tick);
    }

    // A tempo event stores microseconds per quarter note, so 120 BPM becomes 60000000 / 120 =
    // 500000.
    juce::MidiMessage tempo (double bpm, double tick)
    {
        return at (juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60000000.0 / bpm)), tick);
    }

    // Ends the track at its latest event. Events may be listed out of time order, because addEvent
    // sorts them in by time stamp and the maximum is tracked separately. Notes without a note-off
    // are measured against this end.
    juce::MidiMessageSequence track (std::initializer_list<juce::MidiMessage> events)
    {
        juce::MidiMessageSequence s;
        double last = 0.0;
        for (const auto& e : events)
        {
            s.addEvent (e);
            last = juce::jmax (last, e.getTimeStamp());
        }
        s.addEvent (at (juce::MidiMessage::endOfTrack(), last));
        return s;
    }

    // Writes a file with JUCE's writer; a negative division is SMPTE (frames, ticks per frame).
    juce::File writeFile (const juce::String& name, std::initializer_list<juce::MidiMessageSequence> tracks,
                          int division = 480, int smpteFrames = 0)
    {
        juce::MidiFile mf;
        // A smpteFrames above zero selects time code, and division then counts ticks per frame: 25
        // and 40 make 1000 ticks a second. Otherwise division is ticks per quarter note.
        if (smpteFrames > 0)
            mf.setSmpteTimeFormat (smpteFrames, division);
        else
            mf.setTicksPerQuarterNote (division);

        for (const auto& t : tracks)
            mf.addTrack (t);

        auto file = testsupport::makeTempFolder ("midi").getChildFile (name);
        // The stream is still open at the return; its destructor flushes the buffered bytes before
        // the caller gets to read the file.
        juce::FileOutputStream out (file);
        mf.writeTo (out, 1);
        return file;
    }

    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = testsupport::makeTempFolder ("midi").getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // Parses with JUCE alone, so the writer is checked without relying on loadMidiFile. Time
    // stamps stay in ticks, as nothing converts them to seconds.
    juce::MidiFile readBack (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::MidiFile mf;
        EXPECT_TRUE (mf.readFrom (in));
        return mf;
    }

    // A loaded note with start and length in beats and its velocity scaled from 0..1 back to the
    // MIDI range 0..127.
    struct Loaded
    {
        int pitch;
        double start, length;
        int velocityByte;
    };

    std::vector<Loaded> load (const juce::File& file, int noteOffset = 0, bool expectLoaded = true)
    {
        SequenceData s ("SliceSeq");
        s.setNoteOffset (noteOffset);
        EXPECT_EQ (s.loadMidiFile (file), expectLoaded);

        std::vector<Loaded> result;
        for (const auto& n : s.getNotes())
            result.push_back ({ n.pitch, n.start, n.length, juce::roundToInt (n.velocity * 127.0f) });
        return result;
    }
}

TEST (SequenceMidiFile, WritesOneTrackAt960TicksPerQuarterNote)
{
    SequenceData s ("SliceSeq");
    s.setNumBeats (8.0);
    setNotes (s, { note (60, 0.0f, 1.0f, 0.8f), note (62, 2.0f, 0.5f, 0.0f) });

    auto file = testsupport::makeTempFolder ("midi").getChildFile ("pattern.mid");
    // The path already holds other content, so the checks at byte 0 below also show that writing
    // replaces the file and does not append to it.
    file.replaceWithText ("an older file of the same name");
    ASSERT_TRUE (s.writeMidiFile (file));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    // The header chunk takes 14 bytes and the track chunk's name and length 8 more, so the reads
    // below, up to byte 17, stay inside the block.
    ASSERT_GT (bytes.getSize(), 22u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) b, 4), "MThd");
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (b + 4), 6u);
    EXPECT_EQ (juce::ByteOrder::bigEndianShort (b + 8), 1u);     // format 1
    EXPECT_EQ (juce::ByteOrder::bigEndianShort (b + 10), 1u);    // one track
    EXPECT_EQ (juce::ByteOrder::bigEndianShort (b + 12), 960u);  // division
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) b + 14, 4), "MTrk");

    const auto mf = readBack (file);
    ASSERT_EQ (mf.getNumTracks(), 1);
    const auto* t = mf.getTrack (0);

    // Ticks are beats times 960: the second note starts at 2.0 * 960 = 1920 and ends at 2.5 * 960
    // = 2400. Velocity 0.8 becomes 0.8 * 127 = 101.6, rounded to 102, and the note-off carries it
    // too.
    std::vector<std::tuple<int, bool, int, int>> events;   // tick, on, key, velocity
    double endOfTrack = -1.0;

    for (int i = 0; i < t->getNumEvents(); ++i)
    {
        const auto& m = t->getEventPointer (i)->message;
        if (m.isNoteOnOrOff())
            events.emplace_back ((int) m.getTimeStamp(), m.isNoteOn(), m.getNoteNumber(), (int) m.getVelocity());
        if (m.isEndOfTrackMetaEvent())
            endOfTrack = m.getTimeStamp();
    }

    // The silent note keeps a note-on (velocity 1) so that it reads back as a note.
    EXPECT_EQ (events, (std::vector<std::tuple<int, bool, int, int>> {
                           { 0, true, 60, 102 }, { 960, false, 60, 102 }, { 1920, true, 62, 1 }, { 2400, false, 62, 0 } }));
    // The track lasts the full 8 beats, 8 * 960, although the last note ends at tick 2400.
    EXPECT_EQ (endOfTrack, 7680.0);

    // A note outlasting the pattern moves the end of the track behind it.
    setNotes (s, { note (60, 7.0f, 2.0f) });
    ASSERT_TRUE (s.writeMidiFile (file));
    const auto longer = readBack (file);
    // The note ends at beat 7 + 2 = 9, past the 8 beats of the pattern, and 9 * 960 = 8640.
    EXPECT_EQ (longer.getTrack (0)->getEndTime(), 8640.0);
}

TEST (SequenceMidiFile, PatternsRoundTripThroughAFile)
{
    struct Case
    {
        std::unique_ptr<SequenceData> sequence;
        int noteOffset;
    };

    std::vector<Case> cases;
    // Added one by one, since an initializer list would have to copy its elements and a unique_ptr
    // cannot be copied.
    cases.push_back ({ std::make_unique<NoteSequencePlayer> ("SliceSeq"), 0 });
    cases.push_back ({ std::make_unique<SampleSynthSequencePlayer> ("SampleSeq"), 0 });
    cases.push_back ({ std::make_unique<PlaylistSequencePlayer> ("playlist"), 12 });   // rows written as trigger keys

    for (auto& c : cases)
    {
        auto& s = *c.sequence;
        // The same offset is in force for the write and the load, so the pitches must come back
        // unchanged even where it is 12.
        s.setNoteOffset (c.noteOffset);
        s.setNumBeats (16.0);

        // Listed by start time, because the result is compared index by index. A third of a beat
        // is 320 ticks, and the last note ends exactly at beat 16, the pattern's end.
        SequenceData::NoteList original {
            note (0, 0.0f, 1.0f, 1.0f, SequenceData::createNoteId()),
            note (4, 0.0f, 0.5f, 0.05f, SequenceData::createNoteId()),     // a chord keeps its order
            note (11, 1.0f / 3.0f, 2.7f, 0.5f, SequenceData::createNoteId()),
            note (7, 12.125f, 3.875f, 0.33f, SequenceData::createNoteId()) };
        // These three values do not survive the file: the loaded note is expected to have pan 0.5,
        // flag 0 and slide 0.
        original.getReference (3).slide = 1;
        original.getReference (3).pan = 0.9f;
        original.getReference (3).flag = 1;
        const auto before = original;
        s.setNotes (original);

        auto file = testsupport::makeTempFolder ("midi").getChildFile (s.getName() + ".mid");
        ASSERT_TRUE (s.writeMidiFile (file));

        ChangeCounter changes;
        // Attached before the clear, so the single change expected below covers the clear and the
        // load together.
        s.addListener (&changes);
        s.clearNotes();
        ASSERT_TRUE (s.loadMidiFile (file));
        EXPECT_EQ (changes.count, 1);
        // The counter dies at the end of this iteration while the sequence lives on in the vector,
        // so it must be detached here.
        s.removeListener (&changes);

        const auto after = s.getNotes();
        ASSERT_EQ (after.size(), before.size()) << s.getName();
        std::set<juce::int64> newIds;

        for (int i = 0; i < before.size(); ++i)
        {
            EXPECT_EQ (after[i].pitch, before[i].pitch) << s.getName();
            // Positions are rounded to whole ticks and velocities to 127 steps, hence tolerances
            // of one tick and one step.
            EXPECT_NEAR (after[i].start, before[i].start, 1.0 / 960.0);
            EXPECT_NEAR (after[i].length, before[i].length, 1.0 / 960.0);
            EXPECT_NEAR (after[i].velocity, before[i].velocity, 1.0 / 127.0);
            EXPECT_EQ (after[i].pan, 0.5f);
            EXPECT_EQ (after[i].flag, 0);
            EXPECT_EQ (after[i].slide, 0);
            EXPECT_GT (after[i].id, before.getLast().id) << "new ids, above every id in use";
            newIds.insert (after[i].id);
        }

        // A set drops duplicates, so an equal size proves that the new ids differ from one
        // another.
        EXPECT_EQ (newIds.size(), (size_t) before.size());
    }
}

TEST (SequenceMidiFile, TicksBecomeBeatsThroughTheTempoMap)
{
    // One tempo: tick t is t / division beats, whatever the tempo.
    EXPECT_EQ (load (writeFile ("90.mid", { track ({ tempo (90.0, 0), on (60, 100, 480), off (60, 960) }) }))[0].start, 1.0);

    // A tempo change: 120 BPM for two beats (1 s), then 60 BPM; tick 1920 is 1 + 2 = 3 s
    // in, counted in beats of 60 BPM: beat 3. A separate tempo track still sets it, and
    // only the last track with notes is read.
    const auto multi = load (writeFile ("multi.mid", {
        track ({ tempo (120.0, 0), tempo (60.0, 960) }),
        track ({ on (50, 100, 0), off (50, 480) }),
        track ({ on (70, 100, 1920), off (70, 2400) }),
        track ({ at (juce::MidiMessage::textMetaEvent (1, "no notes here"), 0) }) }));
    ASSERT_EQ (multi.size(), 1u);
    EXPECT_EQ (multi[0].pitch, 70);
    // Dividing ticks alone would give 1920 / 480 = 4, so 3 shows that the tempo change was taken
    // into account.
    EXPECT_DOUBLE_EQ (multi[0].start, 3.0);
    EXPECT_DOUBLE_EQ (multi[0].length, 1.0);

    // Time code: 25 frames of 40 ticks, so tick 1000 is one second, which is two beats at
    // the default 120 BPM and one beat at 60 BPM.
    const auto smpte = load (writeFile ("smpte.mid", { track ({ on (60, 100, 1000), off (60, 1500) }) }, 40, 25));
    ASSERT_EQ (smpte.size(), 1u);
    EXPECT_DOUBLE_EQ (smpte[0].start, 2.0);
    // 500 ticks are half a second, which is one beat at 120 BPM.
    EXPECT_DOUBLE_EQ (smpte[0].length, 1.0);
    const auto smpte60 = load (writeFile ("smpte60.mid", { track ({ tempo (60.0, 0), on (60, 100, 1000), off (60, 1500) }) }, 40, 25));
    // In time code the tempo does not move the event, which stays at one second; it only changes
    // how many beats that second holds.
    EXPECT_DOUBLE_EQ (smpte60[0].start, 1.0);
}

TEST (SequenceMidiFile, NotesArePairedSafely)
{
    // With 480 ticks per beat, the second strike of key 64 at tick 960 ends the first at beat 2,
    // and the note-off at 1440 ends the second after one beat. Key 65 starts on channel 2 at beat
    // 1 and ignores the channel 1 note-off, so it lasts until tick 1200, beat 2.5. Key 67 runs to
    // the track's end at tick 1920, beat 4.
    const auto notes = load (writeFile ("pairs.mid", { track ({
        on (60, 100, 0), on (60, 0, 480),              // a velocity-0 note-on ends a note
        on (62, 0, 0),                                 // and never becomes one itself
        on (64, 90, 0), on (64, 80, 960), off (64, 1440),   // struck again before its note-off
        on (65, 70, 480, 2), off (65, 960, 1), off (65, 1200, 2),   // note-offs match their channel
        on (67, 127, 960),                             // never ended: lasts to the track's end
        on (69, 127, 1920) }) }));                     // never ended, at the end: one beat

    std::vector<std::tuple<int, double, double>> got;
    for (const auto& n : notes)
        got.emplace_back (n.pitch, n.start, n.length);

    EXPECT_EQ (got, (std::vector<std::tuple<int, double, double>> {
                        { 60, 0.0, 1.0 }, { 64, 0.0, 2.0 }, { 65, 1.0, 1.5 }, { 64, 2.0, 1.0 },
                        { 67, 2.0, 2.0 }, { 69, 4.0, 1.0 } }));
    // The first strike of key 64 keeps its own velocity, not the 80 of the strike that ended it.
    EXPECT_EQ (notes[1].velocityByte, 90);
}

TEST (SequenceMidiFile, HostileOrUselessFilesLoadNothingAndKeepTheNotes)
{
    auto folder = testsupport::makeTempFolder ("hostile");

    // A valid file to cut short.
    SequenceData source ("SliceSeq");
    setNotes (source, { note (60, 0.0f, 1.0f), note (61, 1.0f, 1.0f), note (62, 2.0f, 1.0f) });
    auto valid = folder.getChildFile ("valid.mid");
    ASSERT_TRUE (source.writeMidiFile (valid));
    juce::MemoryBlock validBytes;
    valid.loadFileAsData (validBytes);

    // Well-formed files of many short notes (a delta of 0 or 1 tick, then a note-on).
    auto manyNotes = [] (int events)
    {
        juce::MemoryOutputStream out;
        out.write ("MThd", 4);
        out.writeIntBigEndian (6);
        out.writeShortBigEndian (1);
        out.writeShortBigEndian (1);
        out.writeShortBigEndian (480);
        out.write ("MTrk", 4);
        // The chunk length must match for the file to be well formed: four bytes for each event
        // plus four for the end of the track.
        out.writeIntBigEndian (events * 4 + 4);
        for (int i = 0; i < events; ++i)
        {
            // Delta, status, key and velocity. Every third event has velocity 0, so a large file
            // mixes note starts with note ends.
            const juce::uint8 e[] = { (juce::uint8) (i % 2), 0x90, (juce::uint8) (i % 128), (juce::uint8) (i % 3 == 0 ? 0 : 100) };
            out.write (e, 4);
        }
        const juce::uint8 eot[] = { 0, 0xff, 0x2f, 0 };
        out.write (eot, 4);
        return out.getMemoryBlock();
    };

    juce::MemoryBlock garbage (5000);
    // The fixed seed gives the same bytes on every run.
    juce::Random (3).fillBitsRandomly (garbage.getData(), garbage.getSize());

    struct Case
    {
        juce::String name;
        juce::File file;
    };

    // The two big files hit different limits: 300000 events make 1200026 bytes, above 1 MB
    // (1048576), while 250000 make 1000026, which fits, so only the number of notes can refuse it.
    // Cutting nine bytes leaves the track shorter than its header states, and 14 bytes are the
    // header chunk alone. The endless note would last until the text event at beat 50000.
    const std::vector<Case> cases {
        { "truncated", writeBytes ("cut.mid", juce::MemoryBlock (validBytes.getData(), validBytes.getSize() - 9)) },
        { "header only", writeBytes ("header.mid", juce::MemoryBlock (validBytes.getData(), 14)) },
        { "larger than 1 MB", writeBytes ("huge.mid", manyNotes (300000)) },
        { "more notes than a pattern holds", writeBytes ("many.mid", manyNotes (250000)) },
        { "garbage", writeBytes ("garbage.mid", garbage) },
        { "empty", writeBytes ("empty.mid", {}) },
        { "tempo 0", writeFile ("t0.mid", { track ({ at (juce::MidiMessage::tempoMetaEvent (0), 0), on (60, 100, 480), off (60, 960) }) }) },
        { "tempo 5000 BPM", writeFile ("t5000.mid", { track ({ tempo (5000.0, 0), on (60, 100, 480), off (60, 960) }) }) },
        { "note far away", writeFile ("far.mid", { track ({ on (60, 100, 0), off (60, 480), on (61, 100, 480.0 * 100000.0), off (61, 480.0 * 100001.0) }) }) },
        { "endless note", writeFile ("endless.mid", { track ({ on (60, 100, 0), at (juce::MidiMessage::textMetaEvent (1, "x"), 480.0 * 50000.0) }) }) },
        { "no notes", writeFile ("none.mid", { track ({ tempo (100.0, 0), off (60, 480), on (61, 0, 960) }) }) },
        { "zero ticks per frame", writeFile ("smpte0.mid", { track ({ on (60, 100, 0), off (60, 100) }) }, 0, 25) },
        { "missing", folder.getChildFile ("does not exist.mid") },
        { "folder", folder } };

    for (const auto& c : cases)
    {
        SequenceData s ("SliceSeq");
        // A known note stands in the pattern before the load; its id 77 shows afterwards that it
        // was kept and not replaced by a similar one.
        setNotes (s, { note (36, 0.5f, 0.25f, 0.7f, 77) });
        ChangeCounter changes;
        s.addListener (&changes);

        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (s.loadMidiFile (c.file)) << c.name;
        // Refused in linear time: quadratic pairing of the big file takes many minutes, so a
        // bound this loose still catches it on a slow, sanitized, shared machine.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - startedAt, 60000.0) << c.name;

        ASSERT_EQ (s.getNumNotes(), 1) << c.name;
        EXPECT_EQ (s.getNotes()[0].id, 77) << c.name;
        EXPECT_EQ (changes.count, 0) << c.name;
        // The counter is declared after the sequence and so destroyed before it; detaching it
        // leaves no dangling listener.
        s.removeListener (&changes);
    }
}

TEST (SequenceMidiFile, AFailedWriteWritesNothing)
{
    SequenceData s ("SliceSeq");
    setNotes (s, { note (60, 0.0f, 1.0f) });
    auto folder = testsupport::makeTempFolder ("write");

    // The parent folder does not exist and must not be created. The next two targets are an
    // existing folder and an empty path.
    EXPECT_FALSE (s.writeMidiFile (folder.getChildFile ("no such folder").getChildFile ("a.mid")));
    EXPECT_FALSE (s.writeMidiFile (folder));
    EXPECT_FALSE (s.writeMidiFile (juce::File()));
    // Counts folders as well as files, so neither a created parent nor a leftover partial file
    // goes unnoticed.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
