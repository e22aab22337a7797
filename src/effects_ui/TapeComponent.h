#pragma once

#include "EffectComponent.h"

class VeltrinCutwynAudioProcessor;

// The tape effect's panel: wow and flutter knobs, the noise level knob and the noise
// chooser, which offers the recordings of the "Noise Samples" folder.
class TapeComponent : public EffectComponent,
                      public juce::Button::Listener
{
public:
    TapeComponent();
    ~TapeComponent() override;

    void paint (juce::Graphics&) override {}
    void buttonClicked (juce::Button* button) override;

    void setNoiseName (const juce::String& newName);

    // The chooser's entries: "---" then the loadable recordings, sorted ignoring case.
    juce::StringArray getNoiseMenuEntries() const;
    void showNoiseMenu();
    // The noise menu's result handler: result is the 1-based entry, below 1 when dismissed.
    void noiseMenuResult (int result, const juce::StringArray& entries);

    // Lists the files (no folders, no subfolders) of a folder whose names match the
    // wildcard ignoring case, as names without extension; an empty path or one that
    // names no folder leaves `out` as it was.
    static void listNoiseFiles (const juce::String& folderPath, juce::StringArray& out, const juce::String& wildcard);

    juce::File noiseFolder;
    juce::String noiseName;
    VeltrinCutwynAudioProcessor* processor = nullptr;
    int rackNumber = 0;
    FxToggleButton noiseButton { "---" };
};
