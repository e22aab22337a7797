/*
 * Checks how a note sequence stores, edits, saves and restores its notes, and how it starts, stops
 * and tells its listeners. The single-threaded tests drive a sequence through its grid, XML or
 * transport calls and then compare copies of the note list, the saved text, ids or listener
 * counts. The last two tests run a second thread as the audio side while the test thread edits
 * notes or adds and removes listeners, sharing results through atomics. That thread is joined
 * before the totals are checked, so the final expectations see finished counts.
 */
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include "SequencerTestHelpers.h"
#include "engine/sequencer/NoteSequencePlayer.h"

using namespace seqtest;

namespace
{
    // Reads the saved form instead of the list, so comparing two results covers all the fields of
    // a record as well as the note order. A missing attribute also reads as an empty string here,
    // so this cannot tell the two apart.
    juce::String notesText (SequenceData& s)
    {
        return s.createXml()->getStringAttribute ("Notes");
    }

    std::vector<juce::int64> ids (const SequenceData::NoteList& notes)
    {
        std::vector<juce::int64> result;
        for (const auto& n : notes)
            result.push_back (n.id);
        return result;
    }
}

TEST (SequenceNotes, RecordTextHasEightFieldsWithEightDecimals)
{
    // The fields run pitch, start, length, velocity, pan, flag, slide, id, and only the four
    // floats get decimals. The pan of 0.5 and the two zeros are defaults that the note helper does
    // not set.
    SequenceData::Note n = note (60, 1.0f, 0.5f, 0.8f, 17);
    EXPECT_EQ (SequenceData::noteToString (n), "60,1.00000000,0.50000000,0.80000000,0.50000000,0,0,17");

    n.flag = 2;
    n.slide = 1;
    n.pitch = -3;
    n.start = 0.1f;
    // Needs more than 32 bits, so an id narrowed to int on its way into the text would show up.
    n.id = 9000000000LL;
    EXPECT_EQ (SequenceData::noteToString (n), "-3,0.10000000,0.50000000,0.80000000,0.50000000,2,1,9000000000");

    SequenceData empty ("SliceSeq");
    auto xml = empty.createXml();
    EXPECT_TRUE (xml->hasTagName ("SliceSeq"));
    // Checked separately because the comparison with "" below would also pass if the attribute
    // were absent.
    EXPECT_TRUE (xml->hasAttribute ("Notes"));
    EXPECT_EQ (xml->getStringAttribute ("Notes"), "");
}

TEST (SequenceNotes, NotesTextRoundTripKeepsOrderAndValues)
{
    SequenceData source ("SampleSeq");
    ChangeCounter changes;

    // Deliberately out of start order: loading keeps the order read, without sorting.
    juce::XmlElement stored ("SampleSeq");
    stored.setAttribute ("Notes", "62,2.00000000,0.25000000,0.33333334,0.10000000,2,0,41;"
                                  "60,0.00000000,1.00000000,1.00000000,0.50000000,0,1,42;"
                                  "61,1.33333337,0.06250000,0.05000000,0.90000000,0,0,43");
    source.addListener (&changes);
    source.loadFromXml (stored);
    // Three records arrive in one load, and the listener hears of it once.
    EXPECT_EQ (changes.count, 1);

    const auto loaded = source.getNotes();
    ASSERT_EQ (loaded.size(), 3);
    EXPECT_EQ (loaded[0].pitch, 62);
    EXPECT_EQ (loaded[0].flag, 1) << "a flag byte of 2 loads as 1";
    EXPECT_EQ (loaded[1].slide, 1);
    EXPECT_FLOAT_EQ (loaded[2].start, 1.33333337f);
    EXPECT_EQ (ids (loaded), (std::vector<juce::int64> { 41, 42, 43 }));

    // Saved and loaded again into another sequence: the same records in the same order.
    SequenceData copy ("SampleSeq");
    copy.loadFromXml (*source.createXml());
    const auto again = copy.getNotes();
    ASSERT_EQ (again.size(), loaded.size());

    // Exact equality is fair here: eight decimals are enough to bring these float values back
    // unchanged, and the flag was already reduced to 1 by the first load.
    for (int i = 0; i < loaded.size(); ++i)
        EXPECT_TRUE (again[i] == loaded[i]) << i;

    EXPECT_EQ (notesText (copy), notesText (source));
}

TEST (SequenceNotes, TextWithoutUsableRecordsKeepsTheNotes)
{
    SequenceData s ("SliceSeq");
    ChangeCounter changes;
    setNotes (s, { note (60, 0.0f, 1.0f), note (61, 1.0f, 1.0f) });
    // Registered after the list is filled, so a later count could only come from one of the
    // refused loads.
    s.addListener (&changes);
    const auto before = notesText (s);

    // More records than a sequence may hold is refused whole.
    const juce::String tooMany = juce::String::repeatedString ("60,0,1,1,0.5,0,0,1;", SequenceData::maxNotes + 1);

    const juce::StringArray cases {
        "",                                      // empty text
        "<missing>",                             // no attribute at all
        ";;;",                                   // separators only
        "60,1.0,0.5;61,2",                       // records with fewer than eight fields
        "60,nan,1,1,0.5,0,0,5;61,1,inf,1,0.5,0,0,6",
        tooMany };

    for (const auto& text : cases)
    {
        juce::XmlElement xml ("SliceSeq");
        // The marker text stands for leaving the attribute out, which is a different case from
        // storing an empty one.
        if (text != "<missing>")
            xml.setAttribute ("Notes", text);

        s.loadFromXml (xml);
        // A null element must leave the notes alone just as unusable text does, so one comparison
        // serves both calls.
        s.loadFromXml (nullptr);
        EXPECT_EQ (notesText (s), before) << text.substring (0, 40);
    }

    EXPECT_EQ (changes.count, 0);
    s.removeListener (&changes);
}

TEST (SequenceNotes, GridEditsKeepTheListInStartOrder)
{
    SequenceData s ("SliceSeq");
    s.noteAdded (60, 2.0f, 1.0f, 0.8f, 101);
    s.noteAdded (61, 0.0f, 1.0f, 0.8f, 102);
    s.noteAdded (62, 2.0f, 0.5f, 0.7f, 103);   // equal start: after the existing note
    s.noteAdded (63, 2.0f, 0.5f, 0.6f, 104);   // and after that one too
    s.slideNoteAdded (64, 1.0f, 1.0f, 0.5f, 105);
    // By start: 102 at 0, 105 at 1, then 101, 103 and 104 at 2 in the order they were added.
    EXPECT_EQ (ids (s.getNotes()), (std::vector<juce::int64> { 102, 105, 101, 103, 104 }));

    auto n = s.getNotes();
    EXPECT_EQ (n[1].slide, 1);
    EXPECT_EQ (n[0].pan, 0.5f);

    // A length change may move the start without sorting; the next move sorts.
    s.noteLengthChanged (60, 0.5f, 3.0f, 101);
    EXPECT_EQ (ids (s.getNotes()), (std::vector<juce::int64> { 102, 105, 101, 103, 104 }));
    s.noteMoved (62, 2.0f, 70, 3.0f, 0.25f, 103);
    // The sort uses the current start of each note, including the one the length change left out
    // of place: 102 at 0, 101 at 0.5, 105 at 1, 104 at 2, 103 at 3.
    EXPECT_EQ (ids (s.getNotes()), (std::vector<juce::int64> { 102, 101, 105, 104, 103 }));

    n = s.getNotes();
    EXPECT_EQ (n[4].pitch, 70);
    EXPECT_EQ (n[4].length, 0.25f);
    EXPECT_EQ (n[1].start, 0.5f);

    // Note 104 has pitch 63, so the zeros passed for pitch, start and length match nothing: these
    // edits find their note by id alone. Removal below also compares the pitch.
    s.noteVelocityChanged (0, 0, 0, 0.3f, 104);
    s.notePanChanged (0, 0, 0, 0.9f, 104);
    s.noteFlagsChanged (3, 104);
    s.noteRemoved (61, 0, 0, 105);   // wrong pitch: nothing
    s.noteRemoved (64, 0, 0, 105);
    s.noteVelocityChanged (0, 0, 0, 0.1f, 999);   // no such id: nothing
    // A start that is not a number has no place in a list sorted by start, so the note is refused
    // and the count below stays at four.
    s.noteAdded (65, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.5f, 106);

    n = s.getNotes();
    ASSERT_EQ (n.size(), 4);
    // Index 2 is note 104, since removing 105 leaves 102, 101, 104, 103.
    EXPECT_EQ (n[2].velocity, 0.3f);
    EXPECT_EQ (n[2].pan, 0.9f);
    EXPECT_EQ (n[2].flag, 3);

    s.clearNotes();
    EXPECT_EQ (s.getNumNotes(), 0);
}

TEST (SequenceNotes, TransposeResetAndGridPositionTellTheEditor)
{
    SequenceData s ("SliceSeq");
    ChangeCounter changes;
    s.addListener (&changes);

    s.transpose (12);
    EXPECT_EQ (changes.count, 0) << "an empty pattern is left alone";

    setNotes (s, { note (36, 0.0f, 1.0f), note (40, 1.0f, 1.0f) });
    s.transpose (-12);
    // One report covers both the new list and the transpose; the second note goes from 40 to 28.
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (s.getNotes()[1].pitch, 28);

    s.setPosition (5000);
    s.reset();
    EXPECT_EQ (changes.count, 2);
    EXPECT_EQ (s.getNumNotes(), 0);
    EXPECT_EQ (s.getPosition(), 0);

    s.setGridLength (32.0);
    s.setPlayPosition (0.25f);
    // A quarter of a grid 32 long is 8, which at half a second each makes 4.0 seconds.
    EXPECT_DOUBLE_EQ (s.getGridPositionSeconds(), 4.0);
    EXPECT_EQ (s.getPosition(), 0) << "playback does not follow the grid's playhead";
    s.removeListener (&changes);
}

TEST (SequenceNotes, NoteIdsNeverRepeatAcrossSequencesOrAfterRestoredIds)
{
    SequenceData a ("SliceSeq"), b ("DrumSeq");

    // A restored state brings ids from an earlier run.
    juce::XmlElement stored ("SliceSeq");
    stored.setAttribute ("Notes", "60,0,1,1,0.5,0,0,500000;61,1,1,1,0.5,0,0,7");
    a.loadFromXml (stored);
    // The id 7 is read after 500000 and must not pull the counter back. The counter is static, so
    // ids loaded into one sequence also bind the others.
    EXPECT_GT (SequenceData::createNoteId(), 500000);

    // A grid id and a replaced list raise the counter too.
    b.noteAdded (40, 0.0f, 1.0f, 1.0f, 800000);
    EXPECT_GT (SequenceData::createNoteId(), 800000);
    SequenceData::NoteList list { note (1, 0.0f, 1.0f, 1.0f, 900000) };
    b.setNotes (list);
    // b already held a note, so an empty list shows that setNotes takes the contents and does not
    // hand the replaced notes back.
    EXPECT_TRUE (list.isEmpty());

    std::set<juce::int64> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE (seen.insert (SequenceData::createNoteId()).second);

    // The set is ordered, so its first element is the smallest of the 1000 ids and one comparison
    // covers them all.
    EXPECT_GT (*seen.begin(), 900000);
}

TEST (SequencePlayState, StartAndStopComputeTheLoopAndTellListenersInOrder)
{
    SequenceData s ("DrumSeq2");
    s.setPlayerIndex (5);
    s.setSampleRate (rate);
    s.setNumBeats (4.0);

    PlayRecorder first, second, third;
    s.addPlayListener (&first);
    s.addPlayListener (&second);
    s.addPlayListener (&third);

    s.setPlaying (false, 0);   // already stopped: still told
    EXPECT_EQ (first.count, 1);
    EXPECT_EQ (first.calls[0], std::make_pair (false, 5));

    s.setStartPosition (1234);
    s.setPlaying (true, 17);
    // Four beats of 22050 samples each, half a second at 44100 Hz, give 88200. The multiplier of 2
    // further down doubles that to 176400.
    EXPECT_EQ (s.getLoopLength(), 88200);
    EXPECT_EQ (s.getTriggerOffset(), 17);
    EXPECT_EQ (s.getPosition(), 1234);
    EXPECT_TRUE (s.isPlaying());

    // setPlayingAt takes the start position also when stopping; setPlaying does not.
    s.setPosition (99);
    s.setPlaying (false, 3);
    EXPECT_EQ (s.getPosition(), 99);
    s.setPlayingAt (false, 3);
    EXPECT_EQ (s.getPosition(), 1234);

    s.setLengthMultiplier (2.0);
    s.setPlayingAt (true, 0);
    EXPECT_EQ (s.getLoopLength(), 176400);

    s.setNumBeats (0.0);
    s.setPlaying (true, 0);
    EXPECT_EQ (s.getLoopLength(), 0) << "no length, no loop";

    // Order of registration, also after one is removed and another added.
    struct OrderListener : SequenceData::PlayListener
    {
        OrderListener (std::vector<int>& l, int i) : log (l), id (i) {}
        void playStateChanged (bool, int) override { log.push_back (id); }
        std::vector<int>& log;
        int id;
    };

    std::vector<int> log;
    SequenceData t ("SliceSeq");
    OrderListener l1 (log, 1), l2 (log, 2), l3 (log, 3), l4 (log, 4);
    t.addPlayListener (&l1);
    t.addPlayListener (&l2);
    t.addPlayListener (&l3);
    t.removePlayListener (&l2);
    t.addPlayListener (&l4);
    t.addPlayListener (&l1);   // no duplicate check: told twice
    t.setPlaying (true, 0);
    // Removing listener 2 leaves 1 and 3 in place; 4 and the second entry for 1 are then appended,
    // giving 1, 3, 4, 1.
    EXPECT_EQ (log, (std::vector<int> { 1, 3, 4, 1 }));

    // The recorders were declared after s and are destroyed before it, so they leave its list
    // while both sides still exist.
    s.removePlayListener (&first);
    s.removePlayListener (&second);
    s.removePlayListener (&third);
}

TEST (SequencePlayState, StoppingOrRestartingAPlayingSlicePatternClearsTheSampleOffsets)
{
    FakeSample sample;
    NoteSequencePlayer s ("SliceSeq");
    // The sample is handed over by address and is declared before the player, so it outlives it.
    s.setSample (&sample);

    sample.noteStartOffsets[5] = 100;
    // The last of the 128 entries, to show that the clearing reaches the end of the array.
    sample.noteStartOffsets[127] = 7;
    s.setPlaying (true, 0);   // was stopped: offsets stay
    EXPECT_EQ (sample.noteStartOffsets[5].load(), 100);

    s.setPlaying (true, 0);   // restart while playing
    EXPECT_EQ (sample.noteStartOffsets[5].load(), 0);
    EXPECT_EQ (sample.noteStartOffsets[127].load(), 0);

    sample.noteStartOffsets[9] = 50;
    s.setPlayingAt (false, 0);   // the other form leaves the sample alone
    EXPECT_EQ (sample.noteStartOffsets[9].load(), 50);
}

TEST (SequencePlayState, ListenerMayRemoveItselfWhileBeingTold)
{
    struct SelfRemover : SequenceData::PlayListener
    {
        explicit SelfRemover (SequenceData& s) : seq (s) {}
        // Runs inside the sequence's own notification, so a removal that waited for the running
        // call to finish would hang here.
        void playStateChanged (bool, int) override { ++calls; seq.removePlayListener (this); }
        SequenceData& seq;
        int calls = 0;
    };

    SequenceData s ("SliceSeq");
    SelfRemover remover (s);
    PlayRecorder after;
    s.addPlayListener (&remover);
    s.addPlayListener (&after);

    s.setPlaying (true, 0);
    s.setPlaying (false, 0);
    EXPECT_EQ (remover.calls, 1);
    // Told on both changes: the removal during the first round must not make the loop skip the
    // listener behind the removed one.
    EXPECT_EQ (after.count, 2);
    s.removePlayListener (&after);
}

TEST (SequencePlayState, NoListenerIsToldAfterItsRemovalReturns)
{
    // The audio thread starts and stops the pattern without pause while the editor
    // comes and goes, removing itself each time.
    SequenceData s ("DrumSeq");
    std::atomic<bool> stop { false };
    std::atomic<int> lateCalls { 0 }, calls { 0 };

    struct Listener : SequenceData::PlayListener
    {
        Listener (std::atomic<int>& late, std::atomic<int>& all) : lateCalls (late), calls (all) {}
        void playStateChanged (bool, int) override
        {
            ++calls;
            // Read on the audio thread. A true value means the call began, or was still running,
            // after the removal had returned.
            if (removed.load())
                ++lateCalls;
        }
        std::atomic<bool> removed { false };
        std::atomic<int>& lateCalls;
        std::atomic<int>& calls;
    };

    std::thread audio ([&]
    {
        bool play = false;
        while (! stop.load())
            s.setPlayingAt (play = ! play, 0);
    });

    for (int i = 0; i < 2000; ++i)
    {
        auto listener = std::make_unique<Listener> (lateCalls, calls);
        ASSERT_TRUE (s.addPlayListener (listener.get()));

        // Give the audio thread a chance to tell this listener before it goes.
        const int before = calls.load();
        // Only this listener is registered now, so a change in the count means it was called. The
        // limit on yields keeps the test going if the audio thread gets no time.
        for (int k = 0; calls.load() == before && k < 100000; ++k)
            std::this_thread::yield();
        s.removePlayListener (listener.get());
        // Set only once the removal has returned, so a call that finished during the removal does
        // not count as late. The listener is destroyed right after this, at the end of the pass.
        listener->removed = true;
    }

    stop = true;
    audio.join();
    EXPECT_EQ (lateCalls.load(), 0);
    // Without at least one call, zero late calls would prove nothing.
    EXPECT_GT (calls.load(), 0);
}

TEST (SequenceNotes, RenderingNeverSeesAHalfEditedList)
{
    // The editor edits while the audio thread renders: every key played belongs to a
    // note that existed, and nothing blocks or crashes.
    FakeSample sample;
    NoteSequencePlayer player ("SliceSeq");
    player.setSample (&sample);
    player.setSampleRate (rate);
    player.setNumBeats (1.0);
    setNotes (player, { note (36, 0.0f, 0.1f) });
    player.setPlaying (true, 0);

    std::atomic<bool> stop { false };
    std::atomic<int> badKeys { 0 }, events { 0 };

    std::thread audio ([&]
    {
        juce::MidiBuffer midi;
        // Reserves room up front so that adding events need not allocate in the render loop.
        midi.ensureSize (8192);

        while (! stop.load())
        {
            midi.clear();
            // The transport stays at sample 0, so each pass renders the same 256 samples and
            // differs only through the edits.
            player.renderNextBlock (midi, 0.5, 256, transportAt (0, true));

            for (const auto m : midi)
            {
                ++events;
                const int key = m.getMessage().getNoteNumber();
                // The fake sample has base note 36 and slices 0 to 15, and the edits use pitches
                // 36 to 51, so a key outside that range cannot come from a real note.
                if (key < 36 || key > 51)
                    ++badKeys;
            }
        }
    });

    // The edits go on for 300 ms and, on a machine that keeps the render thread from its core
    // meanwhile, until it has rendered notes of the edited lists (a generous limit gives up).
    juce::Random random (7);
    const auto start = juce::Time::getMillisecondCounter();
    const auto editing = [&]
    {
        // The counter is unsigned, so the difference stays right even if it wraps during the test.
        const auto elapsed = juce::Time::getMillisecondCounter() - start;
        return elapsed < 300 || (events.load() < 100 && elapsed < 60000);
    };

    for (juce::int64 id = 1; editing(); ++id)
    {
        const int pitch = 36 + random.nextInt (16);
        player.noteAdded (pitch, random.nextFloat() * 2.0f, 0.05f, 0.7f, id);

        // Aims at the note added one pass earlier, which may be gone: at id 6 the target is 5,
        // cleared at the end of pass 5. Moves of a missing id are thus part of the mix.
        if (id % 3 == 0)
            player.noteMoved (0, 0, 36 + random.nextInt (16), random.nextFloat(), 0.1f, id - 1);
        if (id % 5 == 0)
            player.clearNotes();
        // Saves the list and loads it straight back, which replaces the whole list while the other
        // thread may be rendering it.
        if (id % 7 == 0)
            player.loadFromXml (*player.createXml());
    }

    stop = true;
    audio.join();
    EXPECT_EQ (badKeys.load(), 0);
    // Guards against passing with hardly any output, where no bad key could have been seen.
    EXPECT_GE (events.load(), 100);
}
