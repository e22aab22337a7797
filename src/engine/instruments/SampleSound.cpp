/*
 * Holds a sound's fixed settings and decides by note number alone, on any channel, whether it
 * plays.
 */
#include "SampleSound.h"

// Infinite or NaN times become 0, and so do negative ones: -0.5 gives 0, 0.25 stays.
SampleSound::SampleSound (const juce::String& soundName, Sample& sampleToPlay, const juce::BigInteger& notesToPlay,
                          int midiNoteForNormalPitch, double attackTimeSeconds, double releaseTimeSeconds,
                          double /*maxLengthSeconds*/)
    : name (soundName),
      sample (sampleToPlay),
      notes (notesToPlay),
      rootNote (midiNoteForNormalPitch),
      attack ((float) juce::jmax (0.0, std::isfinite (attackTimeSeconds) ? attackTimeSeconds : 0.0)),
      release ((float) juce::jmax (0.0, std::isfinite (releaseTimeSeconds) ? releaseTimeSeconds : 0.0))
{
}

bool SampleSound::appliesToNote (int midiNoteNumber)
{
    // Numbers above the highest set bit read as clear.
    return midiNoteNumber >= 0 && notes[midiNoteNumber];
}

bool SampleSound::appliesToChannel (int)
{
    return true;
}
