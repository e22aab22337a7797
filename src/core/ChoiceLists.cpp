/*
 * Supplies the fixed texts behind the list-valued parameters. Because a position is the stored
 * value, inserting or reordering entries changes what existing values mean.
 */
#include "ChoiceLists.h"

// Must keep the order of sliceModes in fill(): index 1 pairs "4beat" with "4 Beats", index 7 "mkl"
// with "Auto: Veltrin Cutwyn".
const char* const ChoiceLists::sliceKeywords[ChoiceLists::numSliceModes] = {
    "manual", "4beat", "3beat", "2beat", "beat", "halfbeat", "quarterbeat",
    "mkl", "hfc", "complex", "specflux", "specdiff", "phase", "energy"
};

void ChoiceLists::fill()
{
    static const char* const letters[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Cleared because names are appended, so a second fill() adds no duplicates. Index plus 24 is
    // the note: "A4" is at (4 - 2) * 12 + 9 = 33, note 57.
    noteNames.clear();
    for (int octave = 2; octave <= 9; ++octave)
        for (auto* letter : letters)
            noteNames.add (juce::String (letter) + juce::String (octave));

    sliceModes = { "Manual", "4 Beats", "3 Beats", "2 Beats", "1 Beat", "Half Beat", "Quarter Beat",
                   "Auto: Veltrin Cutwyn", "Auto: Drums", "Auto: Drums 2", "Auto: Spectral Flux",
                   "Auto: Spectral Diff", "Auto: Phase Diff", "Auto: Instrument" };
    stretchSpeeds = { "50% - Half Time", "100% - No Change", "200% - Double Time" };
    effectTypes = { "No Effect", "Vodar-E", "ZI-DO1", "Delay", "Reverb", "Chorus", "Lo-Fi",
                    "Highcut", "Lowcut", "Clipper", "Saturate", "Multiband" };
    // "---" holds index 0 in keys and scales, so "C" is 1.
    keys = { "---", "C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };
    scales = { "---", "Major", "Minor", "Major Bebop", "Major Pentatonic", "Minor Hungarian", "Minor Melodic",
               "Minor Natural (Aeolian)", "Minor Neapolitan", "Minor Pentatonic", "Arabic", "Blues",
               "Diminished", "Dominant Bebop", "Dorian", "Japanese Insen", "Phrygian", "Mixolydian",
               "Locrian", "Lydian" };
    stretchAlgorithms = { "Vocal/Mono", "Drums", "Melodic" };
    rackRouting = { "--", "1", "2", "3" };
    playModes = { "Pattern", "Playlist" };
    drumPlayback = { "50%", "100%", "200%" };
}
