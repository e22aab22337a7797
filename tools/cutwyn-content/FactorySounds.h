#pragma once

#include <JuceHeader.h>

// The factory sounds, synthesised: drum one-shots, bass one-shots, drum and keys loops and
// the tape effect's noise recordings. Every function gives the same samples on every call
// (fixed seeds, no clock), at 44.1 kHz in two channels.
namespace factorysounds
{
constexpr double sampleRate = 44100.0;

enum class Drum { kick, snare, clap, closedHat, openHat, perc };
constexpr Drum allDrums[] = { Drum::kick, Drum::snare, Drum::clap, Drum::closedHat, Drum::openHat, Drum::perc };
// The file name (without extension) of a drum one-shot.
juce::String drumName (Drum drum);
juce::AudioBuffer<float> drum (Drum drum);

enum class Bass { sub, pluck };
juce::String bassName (Bass bass);
// A bass note at C2 (65.4 Hz): the bass samplers play it as key 60.
juce::AudioBuffer<float> bass (Bass bass);

// Two-bar loops. A loop's tempo is part of its file name ("... 90 BPM"), where the
// loader reads it; every loop wraps its own tails around, so it repeats without a seam.
// At these tempos a beat (and its halves and quarters) lasts a binary fraction of a second
// and two bars a whole number of frames: the grid slicer adds its steps up one by one, and
// only then does the last grid line fall on the loop's end instead of leaving a sliver of
// a slice there.
struct Loop
{
    juce::String name;   // file name without extension
    double bpm;
};
const Loop breakLoop { "Dusty Break 96 BPM", 96.0 };
const Loop houseLoop { "House Groove 128 BPM", 128.0 };
const Loop keysLoop { "Minor Keys 80 BPM", 80.0 };
juce::AudioBuffer<float> loop (const Loop& loop);
// Frames of a two-bar loop at a tempo.
int loopFrames (double bpm);

// Noise recordings for the tape effect, which loops them as they are: each repeats
// without a seam (its last frame leads into its first as any frame into the next).
enum class Noise { hiss, crackle, hum };
constexpr Noise allNoises[] = { Noise::hiss, Noise::crackle, Noise::hum };
juce::String noiseName (Noise noise);
juce::AudioBuffer<float> noise (Noise noise);
} // namespace factorysounds
