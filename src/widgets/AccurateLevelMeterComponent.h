#pragma once

#include <JuceHeader.h>
#include "LevelMeter.h"

// The drawing side of the output meter: two bars on a decibel scale from -96 dB to 0 dB
// with a coloured gradient and a peak-hold marker per channel. Horizontal bars grow to
// the right; vertical ones grow upwards.
class AccurateLevelMeterComponent : public juce::Component,
                                    public veltrin::LevelMeter::Listener
{
public:
    AccurateLevelMeterComponent();
    ~AccurateLevelMeterComponent() override;

    void setLevelMeter (veltrin::LevelMeter& meter);
    void setVertical (bool shouldBeVertical);
    void setPeakHold (bool shouldHold) { peakHold = shouldHold; }

    bool isVertical() const noexcept        { return vertical; }
    int getHoldLength() const noexcept      { return holdLength; }
    float getLevel (int ch) const noexcept         { return level[channel (ch)]; }
    float getLevelDb (int ch) const noexcept       { return levelDb[channel (ch)]; }
    float getHeldLevel (int ch) const noexcept     { return heldLevel[channel (ch)]; }
    float getDisplayedHold (int ch) const noexcept { return displayedHold[channel (ch)]; }

    void peakLevelsChanged (float left, float right) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr float minimumDb = -96.0f;

private:
    static int channel (int ch) noexcept { return juce::jlimit (0, 1, ch); }
    void makeGradient();

    bool vertical = true;
    bool peakHold = true;
    juce::ColourGradient gradient;
    int holdLength = 0;
    int holdCounter[2] {};
    float heldLevel[2] {};
    float displayedHold[2] {};
    veltrin::LevelMeter::Follower holdFollowers[2];
    float levelDb[2] { -100.0f, -100.0f };
    juce::NormalisableRange<float> dbRange { minimumDb, 0.0f };
    float meterHeight = 0.0f, meterWidth = 0.0f;
    float level[2] {};
    veltrin::LevelMeter* meter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccurateLevelMeterComponent)
};
