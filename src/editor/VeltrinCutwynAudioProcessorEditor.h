#pragma once

#include <JuceHeader.h>

class VeltrinCutwynAudioProcessor;

// The plug-in editor window.
class VeltrinCutwynAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeltrinCutwynAudioProcessorEditor (VeltrinCutwynAudioProcessor& processor);
    ~VeltrinCutwynAudioProcessorEditor() override;

    static constexpr int designWidth = 2776;
    static constexpr int designHeight = 1768;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    VeltrinCutwynAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltrinCutwynAudioProcessorEditor)
};
