#pragma once

#include <JuceHeader.h>

// The "Loading Loop...." overlay that the sample display shows while a loop loads: a
// caption over an endless busy bar.
class LoadingDisplay : public juce::Component
{
public:
    LoadingDisplay();
    ~LoadingDisplay() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    const juce::String& getText() const noexcept      { return text; }
    juce::ProgressBar& getProgressBar() noexcept      { return progressBar; }

private:
    juce::String text { "Loading Loop...." };
    double progress = -1.0; // below 0: the bar animates without an end
    juce::ProgressBar progressBar { progress };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadingDisplay)
};
