/*
 * Drives the button that exports a pattern as a MIDI file when dragged out and fills a pattern
 * when a MIDI file is dropped on it. ButtonFixture feeds hand-made mouse events to a button bound
 * to a three-note sequence, ReadBack parses what landed on disk, and writeMidiFile() makes the
 * input for the drop test. The fixtures share one real folder, which each constructor empties, so
 * the file counts hold while a single fixture is in use at a time.
 */
#include "GridTestSupport.h"
#include "core/DragOutFolder.h"
#include "engine/sequencer/SequenceData.h"
#include "sequencer_ui/MidiFileDragButton.h"
#include "sequencer_ui/PianoGridNote.h"
#include "sequencer_ui/PianoRollComponent.h"
#include "widgets/VeltrinLookAndFeels.h"

using namespace gridtest;

namespace
{
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

struct ButtonFixture
{
    ButtonFixture()
    {
        // The button is 140 by 50, so x 0..139 and y 0..49 are inside; the drag points in the
        // tests are chosen around these limits.
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (140, 50);
        button.setSequence (&sequence);
        button.setFileName ("Deep Slice 1.mid");
        sequence.noteAdded (60, 0.0f, 1.0f, 0.8f, SequenceData::createNoteId());
        sequence.noteAdded (64, 1.5f, 0.5f, 0.6f, SequenceData::createNoteId());
        sequence.noteAdded (67, 3.25f, 0.25f, 1.0f, SequenceData::createNoteId());

        // Files left by an earlier fixture would spoil filesInFolder(), so the folder is emptied
        // before the first gesture.
        for (auto& f : folder().findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
    }

    // JUCE expects no component to refer to a look and feel when that object is deleted, so the
    // button lets go of it first.
    ~ButtonFixture() { button.setLookAndFeel (nullptr); }

    static juce::File folder() { return veltrin::DragOutFolder::get(); }
    static int filesInFolder() { return folder().getNumberOfChildFiles (juce::File::findFiles); }

    // A press in the button, then moves to each point with the button held.
    void drag (std::initializer_list<juce::Point<int>> moves)
    {
        const juce::Point<int> down { 20, 20 };
        // Each event carries the same press point, well inside the button, so whether the pointer
        // has left depends on the move points alone.
        button.mouseDown (mouse (button, down, left, down));

        for (auto p : moves)
            button.mouseDrag (mouse (button, p, left, down, true));

        // The release happens at the last move, or at the press point when there were no moves.
        // Component declares mouseUp public, so the cast reaches the button's handler whatever
        // access it has there.
        static_cast<juce::Component&> (button).mouseUp (mouse (button, moves.size() > 0 ? *(moves.end() - 1) : down, left, down, true));
    }

    // Members are destroyed in reverse order, so the button goes before the sequence and the look
    // and feel it was given by address.
    MorvaskLookAndFeel lookAndFeel;
    SequenceData sequence { "SliceSeq" };
    MidiFileDragButton button { "Drag Midi" };
};

// Note-on times (ticks) of every track of a MIDI file, with its track count and time format.
struct ReadBack
{
    // A file that can't be opened or parsed leaves the counts at 0 and the list empty, so the
    // caller's expectations fail instead of the reader crashing.
    explicit ReadBack (const juce::File& f)
    {
        juce::FileInputStream in (f);
        juce::MidiFile midi;

        if (! in.openedOk() || ! midi.readFrom (in))
            return;

        tracks = midi.getNumTracks();
        timeFormat = midi.getTimeFormat();

        // Times stay in ticks because they are never converted to seconds, and they are gathered
        // track after track, not merged by time.
        for (int t = 0; t < tracks; ++t)
            for (auto* e : *midi.getTrack (t))
                if (e->message.isNoteOn())
                    onTicks.add (e->message.getTimeStamp());
    }

    int tracks = 0, timeFormat = 0;
    juce::Array<double> onTicks;
};

// Writes one track at 480 ticks per quarter, each note half a beat long: a key at beat 2.0 goes on
// at tick 960 and off at 1200. Returns false when the file can't be opened or written.
bool writeMidiFile (const juce::File& file, std::initializer_list<std::pair<int, double>> keysAndBeats)
{
    juce::MidiMessageSequence track;

    for (auto [key, beat] : keysAndBeats)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100).withTimeStamp (beat * 480.0));
        track.addEvent (juce::MidiMessage::noteOff (1, key).withTimeStamp ((beat + 0.5) * 480.0));
    }

    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    // A FileOutputStream on an existing file starts at its end, so without the delete new data
    // would be appended to the old file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && midi.writeTo (out);
}
} // namespace

TEST (MidiFileDragButton, LeavingTheButtonWritesThePatternOnceIntoTheDragOutFolder)
{
    ButtonFixture f;
    const auto expected = ButtonFixture::folder().getChildFile ("Deep Slice 1.mid");

    // Moving about inside the button writes nothing.
    f.drag ({ { 30, 20 }, { 139, 49 }, { 0, 0 }, { 70, 25 } });
    // The moves touch the corner pixels (0, 0) and (139, 49), so the button's own edge still
    // counts as inside.
    EXPECT_EQ (ButtonFixture::filesInFolder(), 0);
    EXPECT_TRUE (f.button.getTempFile().isEmpty());

    // Out of it: one file of one track at 960 ticks per quarter, the note times the pattern's,
    // however long the pointer keeps moving outside.
    f.drag ({ { 70, 25 }, { 141, 25 }, { 300, -40 }, { 600, -200 } });
    // The pointer starts at x 70 and is outside from x 141 on. The checks below need the file,
    // hence an assertion that stops the test.
    ASSERT_TRUE (expected.existsAsFile());
    EXPECT_EQ (ButtonFixture::filesInFolder(), 1);
    EXPECT_EQ (f.button.getTempFile(), expected.getFullPathName());

    ReadBack first (expected);
    EXPECT_EQ (first.tracks, 1);
    EXPECT_EQ (first.timeFormat, 960);
    // Beats times 960: the fixture's notes at 0, 1.5 and 3.25 beats give ticks 0, 1440 and 3120.
    EXPECT_EQ (first.onTicks, juce::Array<double> (0.0, 1.5 * 960, 3.25 * 960));

    // The external drop offers that file.
    juce::StringArray files;
    // Starts false so that the true expected below has to come from the call.
    bool canMove = false;
    EXPECT_TRUE (f.button.shouldDropFilesWhenDraggedExternally ({ {}, nullptr, {} }, files, canMove));
    EXPECT_EQ (files, juce::StringArray (expected.getFullPathName()));
    EXPECT_TRUE (canMove);

    // A second drag of the changed pattern overwrites the same file.
    f.sequence.noteAdded (72, 6.0f, 1.0f, 1.0f, SequenceData::createNoteId());
    f.drag ({ { 20, -5 } });
    EXPECT_EQ (ButtonFixture::filesInFolder(), 1);
    // Four onsets prove the content is new; a file kept from the first drag would still hold
    // three.
    EXPECT_EQ (ReadBack (expected).onTicks.size(), 4);
}

TEST (MidiFileDragButton, NothingIsWrittenWithoutNotesOrAUsableName)
{
    struct Case { const char* fileName; bool clearNotes; bool written; const char* writtenName; };

    // Slashes are removed from the name while dots stay, so "../x Slice 1.mid" becomes "..x Slice
    // 1.mid". A name of just "/" has nothing left and is refused, as is a pattern without notes.
    for (const auto& c : { Case { "Deep Slice 1.mid", true, false, "" },
                           Case { "/", false, false, "" },
                           Case { "../x Slice 1.mid", false, true, "..x Slice 1.mid" },
                           Case { "../../../etc/Slice 2.mid", false, true, "......etcSlice 2.mid" } })
    {
        // A new fixture for each case empties the folder again, so the count below belongs to this
        // case.
        ButtonFixture f;
        f.button.setFileName (c.fileName);

        if (c.clearNotes)
            f.sequence.clearNotes();

        f.drag ({ { 300, 300 } });

        EXPECT_EQ (ButtonFixture::filesInFolder(), c.written ? 1 : 0) << c.fileName;
        juce::StringArray files;
        bool canMove = false;
        // With nothing written there is no file to offer, and the external drop must be declined.
        EXPECT_EQ (f.button.shouldDropFilesWhenDraggedExternally ({ {}, nullptr, {} }, files, canMove), c.written) << c.fileName;

        if (c.written)
        {
            // A name from a preset stays one plain file name inside the private folder.
            const juce::File written (f.button.getTempFile());
            EXPECT_EQ (written.getParentDirectory(), ButtonFixture::folder()) << c.fileName;
            EXPECT_EQ (written.getFileName(), c.writtenName);
        }
    }
}

TEST (MidiFileDragButton, TakesOnlyMidAndMidiFilesByTheirExactExtension)
{
    struct Case { const char* path; bool taken; };

    // The match is case-sensitive and looks at the end of the file name, so ".mid" in a folder
    // name or before ".wav" doesn't count. A bare "beat.mid" without a folder is refused too. The
    // paths needn't exist, since the answer comes from the text.
    for (const auto& c : { Case { "/music/beat.mid", true }, Case { "/music/beat.midi", true },
                           Case { "/music/beat.MID", false }, Case { "/music/beat.Mid", false },
                           Case { "/music/dir.mid/beat", false }, Case { "/music.midi/beat", false },
                           Case { "/music/beat.mid.wav", false }, Case { "/music/beat", false },
                           Case { "beat.mid", false } })
    {
        MidiFileDragButton button ("Drag Midi");
        EXPECT_EQ (button.isInterestedInFileDrag (juce::StringArray (c.path)), c.taken) << c.path;
    }

    MidiFileDragButton button ("Drag Midi");
    // An empty list has no first file to look at and must give false.
    EXPECT_FALSE (button.isInterestedInFileDrag ({}));
    // Only the first file counts.
    EXPECT_FALSE (button.isInterestedInFileDrag (juce::StringArray ("/a/b.wav", "/a/c.mid")));
}

TEST (MidiFileDragButton, ADroppedFileFillsTheRollsPatternAndTheRollShowsIt)
{
    const auto folder = testsupport::makeTempFolder ("drops");
    const auto midi = folder.getChildFile ("Groove.midi");
    const auto upper = folder.getChildFile ("Groove.MID");
    ASSERT_TRUE (writeMidiFile (midi, { { 62, 0.0 }, { 65, 2.0 } }));
    ASSERT_TRUE (writeMidiFile (upper, { { 40, 0.0 } }));

    // Declared before the roll, which gets their addresses, so they outlive it.
    SequenceData patterns[4] { SequenceData ("SliceSeq"), SequenceData ("SliceSeq2"), SequenceData ("SliceSeq3"), SequenceData ("SliceSeq4") };
    PianoRollComponent roll (false, false, false);
    roll.setSize (1600, 600);

    for (int i = 0; i < 4; ++i)
        roll.setPatternSequence (i, &patterns[i]);

    auto& button = roll.getDragButton();
    // This note goes straight into the sequence and not through the grid, so refreshPattern() is
    // called afterwards.
    patterns[0].noteAdded (50, 1.0f, 1.0f, 1.0f, SequenceData::createNoteId());
    roll.refreshPattern();

    // Refused: the roll keeps its note.
    button.filesDropped (juce::StringArray (upper.getFullPathName()), 10, 10);
    EXPECT_EQ (patterns[0].getNumNotes(), 1);

    button.filesDropped (juce::StringArray (midi.getFullPathName()), 10, 10);
    // Two notes, not three: the file's notes replace the one at pitch 50 instead of joining it.
    ASSERT_EQ (patterns[0].getNumNotes(), 2);

    juce::StringArray shown;
    // Each note becomes "pitch@start", so pitch 65 at beat 2 reads "65@2". The list is sorted so
    // that the comparison doesn't depend on the order of the grid's items.
    for (auto* item : roll.getGrid().items)
        if (auto* note = dynamic_cast<PianoGridNote*> (item))
            shown.add (juce::String (note->pitch) + "@" + juce::String (note->start));
    shown.sort (false);
    EXPECT_EQ (shown, juce::StringArray ("62@0", "65@2"));
}

TEST (MidiFileDragButton, AMidiFileOverTheButtonIsOutlined)
{
    ButtonFixture f;
    // Reference image without the outline; the expected colours are worked out from it, so the
    // test needn't know how the button itself is drawn.
    const auto plain = paint (f.button);

    f.button.fileDragEnter (juce::StringArray ("/a/b.mid"), 5, 5);
    EXPECT_TRUE (f.button.isDropHovering());
    const auto hovered = paint (f.button);

    // A 2-pixel outline of the whole button in 0x80e97e5b over what is drawn there.
    const juce::Colour outline (MidiFileDragButton::dropOutlineColour);

    // Two pixels deep on each of the four sides: x 0, 1, 138, 139 and y 0, 1, 48, 49. The
    // tolerance of 2 allows for rounding in the blend.
    for (auto p : { juce::Point<int> (0, 25), juce::Point<int> (1, 25), juce::Point<int> (70, 0), juce::Point<int> (70, 1),
                    juce::Point<int> (139, 25), juce::Point<int> (138, 25), juce::Point<int> (70, 49), juce::Point<int> (70, 48) })
        EXPECT_TRUE (colourNear (hovered.getPixelAt (p.x, p.y), plain.getPixelAt (p.x, p.y).overlaidWith (outline), 2))
            << p.toString();

    // Inside the outline the button is drawn as before.
    EXPECT_EQ (hovered.getPixelAt (3, 25), plain.getPixelAt (3, 25));
    EXPECT_EQ (hovered.getPixelAt (70, 3), plain.getPixelAt (70, 3));

    // Leaving or dropping takes the outline away.
    f.button.fileDragExit ({});
    EXPECT_FALSE (f.button.isDropHovering());
    EXPECT_EQ (paint (f.button).getPixelAt (0, 25), plain.getPixelAt (0, 25));

    f.button.fileDragEnter (juce::StringArray ("/a/b.mid"), 5, 5);
    // The hover state must end even when the dropped file can't be read, or the outline would stay
    // on the button.
    f.button.filesDropped (juce::StringArray ("/a/does not exist.mid"), 5, 5);
    EXPECT_FALSE (f.button.isDropHovering());
    EXPECT_EQ (f.sequence.getNumNotes(), 3) << "an unreadable file changes nothing";
}
