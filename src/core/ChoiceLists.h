#pragma once

#include <JuceHeader.h>

// The fixed display lists of the list-valued parameters; a position in a list is the
// value that parameters, the slicer and the state use.
struct ChoiceLists
{
    juce::StringArray noteNames;          // "C2" (note 24) .. "B9"
    juce::StringArray sliceModes;         // shares its index with sliceKeywords
    juce::StringArray stretchSpeeds;
    juce::StringArray effectTypes;
    juce::StringArray keys;
    juce::StringArray scales;
    juce::StringArray stretchAlgorithms;
    juce::StringArray rackRouting;
    juce::StringArray playModes;
    juce::StringArray drumPlayback;

    void fill();

    // Exact, case-sensitive lookup; -1 when the name is not in the list.
    int findNoteName (const juce::String& name) const { return noteNames.indexOf (name, false); }

    static constexpr int numSliceModes = 14;
    static const char* const sliceKeywords[numSliceModes];
};
