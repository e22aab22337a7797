/*
 * Delays left, right and their mean in three lines and mixes modulated taps with the dry input.
 * The depth is kept in milliseconds, and updateDelaysInSamples turns it into a sample count
 * whenever it or the sample rate changes. processStereo moves both LFOs and the mix ramp once per
 * sample, reads the three taps, and only then writes the new input.
 */
#include "StereoChorus.h"

namespace veltrin
{

StereoChorus::StereoChorus()
{
    for (auto* line : { &leftLine, &rightLine, &midLine })
        line->setMaximumDelay (10 + (int) std::floor (0.2 * 44100.0));
}

StereoChorus::~StereoChorus() = default;

void StereoChorus::setRate (float hz)
{
    if (! std::isfinite (hz))
        return;

    rate = hz;
    lfo1.setFrequency (hz);
    lfo2.setFrequency (0.75 * hz);
}

void StereoChorus::setDepth (float milliseconds)
{
    if (! std::isfinite (milliseconds))
        return;

    depthMs = milliseconds;
    updateDelaysInSamples();
}

void StereoChorus::updateDelaysInSamples() noexcept
{
    // Taps must stay inside the lines at any rate: the deepest tap reads two slots back
    // from its integer delay.
    const float limit = (float) (leftLine.getCapacity() - 2);
    // Depth is limited first and the base delay gets what is left, so base plus depth stays within
    // the limit; 5 ms at 48000 Hz is 240 samples.
    depthInSamples = juce::jlimit (0.0f, limit, (float) (sampleRate / 1000.0) * depthMs);
    baseDelayInSamples = juce::jlimit (0.0f, limit - depthInSamples, (float) (sampleRate / 1000.0) * baseDelayMs);
}

void StereoChorus::setMix (float newMix)
{
    if (std::isfinite (newMix))
        mix.setTarget (newMix);
}

void StereoChorus::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);

    for (auto* line : { &leftLine, &rightLine, &midLine })
        line->setSampleRate (newSampleRate);

    mix.setRampLength ((int) std::floor (0.04 * newSampleRate));
    lfo1.setSampleRate (newSampleRate);
    lfo2.setSampleRate (newSampleRate);
    updateDelaysInSamples();
}

float StereoChorus::readTap (const InterpolatedDelay& line, float t, float x) noexcept
{
    // A delay of 3.25 samples blends 0.75 of readAt (3) with 0.25 of readAt (4).
    const int whole = (int) t;
    const float f = t - (float) whole;
    // With a delay below one sample the newer term is the current input itself.
    const float newer = whole == 0 ? x : line.readAt (whole);
    return (1.0f - f) * newer + f * line.readAt (whole + 1);
}

void StereoChorus::processStereo (float* left, float* right, int numSamples)
{
    const float base = baseDelayInSamples, depth = depthInSamples;

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mix.getNextValue();
        const float l = left[i], r = right[i];
        const float mid = (float) (((double) l + (double) r) / 2.0);

        const float g1 = lfo1.getNextSample();
        const float g2 = lfo2.getNextSample();

        // The LFO's -1 to 1 becomes 0 to 1 times the depth: at g1 = 1 the left tap sits at base +
        // depth and the right at base, and at -1 they swap. The floor at 0 covers an approximated
        // sine that dips below -1.
        const float tL = juce::jmax (base + depth * (g1 + 1.0f) / 2.0f, 0.0f);
        const float tR = juce::jmax (base + depth * (1.0f - g1) / 2.0f, 0.0f);
        const float tM = juce::jmax (base + depth * (g2 + 1.0f) / 2.0f, 0.0f);

        const float tapL = readTap (leftLine, tL, l);
        const float tapR = readTap (rightLine, tR, r);
        const float tapM = readTap (midLine, tM, mid);

        // A non-finite input is kept out of the lines so it cannot echo later.
        const bool finite = std::isfinite (l + r);
        leftLine.pushSample (finite ? l : 0.0f);
        rightLine.pushSample (finite ? r : 0.0f);
        midLine.pushSample (finite ? mid : 0.0f);

        // The mid tap goes to both sides at 0.8, while m fades the dry input out as the taps come
        // in.
        left[i] = m * (tapL + 0.8f * tapM) + (1.0f - m) * l;
        right[i] = m * (tapR + 0.8f * tapM) + (1.0f - m) * r;
    }
}

} // namespace veltrin
