#pragma once

#include <JuceHeader.h>

// The overlay laid over the whole main layout while a bounce runs.
class BounceProgressComponent : public juce::Component
{
public:
    BounceProgressComponent();
    ~BounceProgressComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Label& getLabel() noexcept { return *label; }

private:
    std::unique_ptr<juce::Label> label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BounceProgressComponent)
};
