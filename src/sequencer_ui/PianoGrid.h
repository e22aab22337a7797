#pragma once

#include <JuceHeader.h>
#include "engine/sequencer/PianoGridListener.h"
#include "sequencer_ui/MidiGrid.h"

class PianoGridNote;

// The note grid of the piano rolls, the drum step grid and the playlist: rows, notes as
// child components, the gestures that add and stretch notes, and the reports of every
// edit to the shown pattern's sequence and to the velocity and pan lanes.
//
// The grid does not own pattern data and never reads it back; its owner refills it with
// addNoteItem after clear (false) whenever the shown pattern changes.
class PianoGrid : public MidiGrid,
                  public MidiGridListener,
                  public juce::FileDragAndDropTarget,
                  private juce::AsyncUpdater
{
public:
    struct MidiFileDropListener
    {
        virtual ~MidiFileDropListener() = default;
        virtual void midiFileDropped (const juce::String& path) = 0;
    };

    PianoGrid();
    ~PianoGrid() override;

    //==============================================================================
    // Wiring.
    void addSequenceListener (PianoGridListener* listener);
    // Null and duplicates are ignored.
    void addLaneListener (PianoGridListener* listener);
    void removeLaneListener (PianoGridListener* listener);
    void addDropListener (MidiFileDropListener* listener);
    // The playlist's configuration: labelled pattern rows, clickable header.
    void setPatternRows();

    // The sequence that receives edits; null while none is bound for currentPattern.
    PianoGridListener* getCurrentSequence() const noexcept;

    //==============================================================================
    // Notes.
    // Shows a stored note (the sequence is not told; the lanes are).
    PianoGridNote* addNoteItem (int pitch, float start, float length, float velocity, bool slide, float pan,
                                juce::int64 id);
    // Shows and reports a note the user made; the grid takes ownership.
    void addNote (PianoGridNote* note);
    void removeNote (PianoGridNote* note, bool deleteIt);
    void deleteSelectedNotes();
    void deleteNotesInRow (int row);
    void clear (bool notify);
    void changeNoteLength (PianoGridNote* note, float start, float length);
    void changeNoteVelocity (PianoGridNote* note, float velocity);
    void changeNotePan (PianoGridNote* note, float pan);
    // Takes a note that removeNote (note, false) let go and deletes it once the current
    // mouse handler has returned.
    void retireNote (PianoGridNote* note);
    // Deletes every retired note now (normally done asynchronously).
    void deleteRetiredNotes();

    bool getCellAt (int x, int y, int& row, float& beat) const;
    PianoGridNote* findNoteAt (int row, float beat) const;
    juce::Rectangle<int> getNoteBounds (const PianoGridNote* note, bool ignoreSnap) const;
    void setPlayheadPosition (float fraction);

    // A length clamped to [one division (1/16 beat without snapping), total beats - start].
    float clampLength (float start, float length) const noexcept;
    static float clampVelocity (float velocity) noexcept { return juce::jlimit (0.05f, 1.0f, velocity); }

    // Row geometry: rows stack upward from the bottom edge.
    int getRowTop (int row) const noexcept;
    int getRowHeight (int row) const noexcept;

    //==============================================================================
    void setPlayPosition (float fraction) override { setPlayheadPosition (fraction); }
    void seekStarted (float fraction) override { setPlayheadPosition (fraction); }
    void seekEnded (float fraction) override { setPlayheadPosition (fraction); }

    // A grid with drop listeners (the playlist's) takes a dropped ".mid" or ".midi" file by
    // the MIDI drag button's rule and hands its path to them; other grids take no files.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    // The wheel is left to the owner that listens to the grid's mouse events (the rolls
    // scroll their rows, the playlist its view); passed up to a viewport holding the grid
    // as well, one turn would scroll twice.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

    template <typename Fn>
    void callLanes (Fn&& fn)
    {
        for (int i = laneListeners.size(); --i >= 0;)
        {
            fn (*laneListeners.getUnchecked (i));
            i = juce::jmin (i, laneListeners.size());
        }
    }

    //==============================================================================
    juce::Array<MidiFileDropListener*> dropListeners;
    int playheadX = 0;
    int previousPlayheadX = 0;
    int currentPattern = 0;
    bool slideMode = false;
    juce::StringArray noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    juce::StringArray rowLabels;
    PianoGridNote* pendingNote = nullptr;
    int pressRow = -1;
    float pressBeat = -1.0f;
    float lastPaintedBeat = 0.0f;
    int endRow = 151;
    int firstRow = 0;
    int baseRowHeight = 24;
    juce::Array<PianoGridListener*> sequenceListeners;
    juce::Array<PianoGridListener*> laneListeners;

private:
    void handleAsyncUpdate() override;
    bool hasNoteStartingAt (int row, float beat) const;
    void showNote (PianoGridNote* note);

    juce::OwnedArray<PianoGridNote> retiredNotes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoGrid)
};
