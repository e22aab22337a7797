/*
 * Shows a stereo level as two bars, each with a peak-hold marker. Once setLevelMeter has attached
 * it to a meter, each peakLevelsChanged call turns the two linear peaks into decibels and then
 * into bar lengths from 0 to 1, moves the markers and asks for a repaint. Painting only reads
 * those stored values, together with the size and gradient that resized prepares.
 */
#include "AccurateLevelMeterComponent.h"

AccurateLevelMeterComponent::AccurateLevelMeterComponent()
{
    setOpaque (true);
}

AccurateLevelMeterComponent::~AccurateLevelMeterComponent()
{
    // The meter is held by raw pointer and used here, so it must outlive this component.
    if (meter != nullptr)
        meter->removeListener (this);
}

void AccurateLevelMeterComponent::setLevelMeter (veltrin::LevelMeter& newMeter)
{
    if (meter != nullptr && meter != &newMeter)
        meter->removeListener (this);

    meter = &newMeter;
    meter->addListener (this);

    const int rate = meter->getRefreshRate();

    for (auto& f : holdFollowers)
    {
        // The followers are stepped once per level update, so they run at the meter's refresh
        // rate, not at an audio sample rate.
        f.rate = (float) rate;
        f.setAttack (0.0f);
        f.setRelease (300.0f);
    }

    // One and a half seconds counted in updates, rounded down: a rate of 25 gives 25 + 12 = 37.
    holdLength = rate + rate / 2;
}

void AccurateLevelMeterComponent::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    // The gradient depends on the direction, and turning the meter need not change its bounds, so
    // the rebuild is asked for here.
    resized();
    repaint();
}

void AccurateLevelMeterComponent::peakLevelsChanged (float left, float right)
{
    const float levels[2] { left, right };

    for (int ch = 0; ch < 2; ++ch)
    {
        const float l = levels[ch];
        // Anything not a finite positive level reads as silence.
        const float db = (std::isfinite (l) && l > 1.0e-7f) ? 20.0f * std::log10 (l) : minimumDb;
        levelDb[ch] = juce::jlimit (minimumDb, 0.0f, db);
        // A peak of 0.5 is about -6 dB, which lands at (96 - 6) / 96, or about 0.94 of the bar.
        level[ch] = juce::jmax (0.0f, dbRange.convertTo0to1 (levelDb[ch]));

        if (peakHold)
        {
            if (level[ch] > heldLevel[ch])
            {
                heldLevel[ch] = level[ch];
                holdCounter[ch] = 0;
            }

            // Once the hold has run out the marker follows the level down.
            if (++holdCounter[ch] >= holdLength)
                heldLevel[ch] = level[ch];

            displayedHold[ch] = holdFollowers[ch].process (heldLevel[ch]);
        }
    }

    repaint();
}

void AccurateLevelMeterComponent::makeGradient()
{
    if (vertical)
        gradient = juce::ColourGradient (juce::Colour (0xcc5fbfaa), 0.0f, meterHeight * 0.8f,
                                         juce::Colour (0xccff0000), 0.0f, 0.0f, false);
    else
        gradient = juce::ColourGradient (juce::Colour (0xcc5fbfaa), meterWidth * 0.2f, 0.0f,
                                         juce::Colour (0xccff0000), meterWidth, 0.0f, false);

    // Position 0 lies a fifth of the way along the bar and 1 at its full end, so 0.95 falls at 0.2
    // + 0.8 * 0.95 = 0.96 of the bar, near -4 dB.
    gradient.addColour (0.95, juce::Colour (0xcce97e5b));
    gradient.addColour (0.7, juce::Colour (0xcc73e6cd));
    gradient.addColour (0.4, juce::Colour (0xcc73e6cd));
}

void AccurateLevelMeterComponent::resized()
{
    meterHeight = (float) getHeight();
    meterWidth = (float) getWidth();
    makeGradient();
}

void AccurateLevelMeterComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.brighter (0.1f));

    if (vertical)
    {
        // The horizontal drawing turned on its side: bars rise from the bottom.
        const float w2 = meterWidth * 0.5f;
        g.setGradientFill (gradient);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = ch == 0 ? 1.0f : w2 + 3.0f;
            const float hBar = juce::jmax (0.0f, meterHeight * level[ch]);
            g.fillRect (x, meterHeight - hBar, w2, hBar);
        }

        g.setColour (juce::Colour (0xffd3d3d3));
        for (int ch = 0; ch < 2; ++ch)
            g.fillRect (ch == 0 ? 1.0f : w2 + 3.0f, meterHeight - meterHeight * displayedHold[ch] - 3.0f, w2, 3.0f);

        return;
    }

    const float h2 = meterHeight * 0.5f;
    g.setGradientFill (gradient);
    g.fillRect (0.0f, 1.0f, juce::jmax (0.0f, meterWidth * level[0]), h2);
    g.fillRect (0.0f, h2 + 3.0f, juce::jmax (0.0f, meterWidth * level[1]), h2);

    g.setColour (juce::Colour (0xffd3d3d3));
    g.fillRect (meterWidth * displayedHold[0], 1.0f, 3.0f, h2);
    g.fillRect (meterWidth * displayedHold[1], h2 + 3.0f, 3.0f, h2);
}
