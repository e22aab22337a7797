#pragma once

#include <JuceHeader.h>

class VeltrinCutwynAudioProcessor;

// The factory content of the instrument, made by the instrument's own code: the sounds are
// synthesised (FactorySounds), the presets are built on a processor and written through
// its plug-in state, exactly as a user's presets are.
namespace factorycontent
{
// Writes the whole content into `folder`, which must be empty or not exist yet:
// "Settings.txt", "Samples/Factory", "Noise Samples", "Preset Banks/Factory" and
// "Preset Banks/Init.cutwyn". The processor must be fresh (built in a HOME without
// content, so that no user setting reaches the presets); it is left pointing at `folder`.
// The same processor code writes the same bytes on every run.
juce::Result generate (VeltrinCutwynAudioProcessor& processor, const juce::File& folder);
} // namespace factorycontent
