/*
 * Turns the mono sum of each stereo frame into a reverb tail and mixes it with the dry input in
 * place. setSampleRate() sizes the delay lines and derives lengths, taps and filter coefficients
 * from the rate, so it has to run before audio; the constructor does this for 44100 Hz. The
 * setters keep their values in Hz or milliseconds so that a later rate change can derive them
 * again. processStereo() sends each sample through pre-delay, low-pass and diffusers into the
 * tank, whose last output is kept in feedbackSample and re-enters on the next sample.
 */
#include "VeltrinPlateReverb.h"
#include "EffectMath.h"

namespace
{
    // Line indices of the table.
    enum
    {
        // These indices also select entries in baseLengths and allPassCoefficients, so the three
        // orders must change together. The four tank delays have coefficient 0 there because they
        // run as plain delays.
        tankLeft1 = 0, tankLeft2 = 1, tankRight1 = 2, tankRight2 = 3,
        input1 = 4, input2 = 5, input3 = 6, input4 = 7,
        tankAllPassLeft = 8, tankAllPassRight = 9,
        modulatedLeft = 10, modulatedRight = 11
    };

    // Which line each output tap reads, and its sign.
    constexpr int tapLines[VeltrinPlateReverb::numTaps] = {
        tankLeft1, tankLeft1, tankAllPassLeft, tankLeft2, tankRight1, tankAllPassRight, tankRight2,
        tankRight1, tankRight1, tankAllPassRight, tankRight2, tankLeft1, tankAllPassLeft, tankLeft2 };
    // Taps 0 to 6 are summed for the left output and 7 to 13 for the right, in step with tapLines
    // and baseTaps.
    constexpr float tapSigns[VeltrinPlateReverb::numTaps] = { 1, 1, -1, 1, -1, -1, -1,
                                                              1, 1, -1, 1, -1, -1, -1 };
}

VeltrinPlateReverb::VeltrinPlateReverb()
{
    lfo.setFrequency (0.8);

    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].setCoefficient (allPassCoefficients[i]);

    setSampleRate (44100.0);
}

VeltrinPlateReverb::~VeltrinPlateReverb() = default;

// Ends with clear(), so any sounding tail is dropped when the rate is set, even to the same value.
void VeltrinPlateReverb::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    ReverbBase::setSampleRate (newSampleRate);

    lfo.setSampleRate (newSampleRate);
    lfo.setFrequency (0.8);

    for (auto& line : lines)
        line.setSampleRate (newSampleRate);

    preDelayLine.setSampleRate (newSampleRate);
    preDelayLine.setMaximumDelay (10 + (int) std::floor (0.5 * newSampleRate));

    // Half the classic lengths at 44100 Hz: the scale is 0.5 there, so the 6241 line becomes floor
    // (3120.5) = 3120 samples. At 88200 Hz the scale is 1.
    lengthScale = (float) (newSampleRate / 44100.0) * 0.5f;

    for (int i = 0; i < numLines; ++i)
        lengths[(size_t) i] = std::floor (lengthScale * baseLengths[i]);

    // Each base tap is shorter than the base length of the line it reads, such as 5368 on the 6590
    // line, so scaling both keeps the tap inside the line. The cast truncates: 394 becomes 197 at
    // 44100 Hz.
    for (int i = 0; i < numTaps; ++i)
        taps[(size_t) i] = baseTaps[i] == 1578 ? (int) ((double) lengthScale * 1578.0)
                                               : (int) (lengthScale * (float) baseTaps[i]);

    for (int i = 0; i < numLines; ++i)
    {
        const bool modulated = i == modulatedLeft || i == modulatedRight;
        const float length = lengths[(size_t) i];
        // A modulated line needs room for its length plus the largest excursion, 8 + 30 = 38
        // samples, which is the limit in setModulation(). Raising that limit means raising this
        // size too.
        lines[(size_t) i].setMaximumDelay ((int) std::floor (modulated ? length + 8.0f + 30.0f : length + 1.0f));
        lines[(size_t) i].setDelay (modulated ? length + 8.0f : length);
    }

    preDelayLine.setDelay (preDelayMs * newSampleRate / 1000.0);

    // Until a cutoff has been set, its field is negative and the default coefficient from the
    // header stays in use.
    if (highCutHz >= 0.0f)
        bandwidthCoefficient = veltrin::effectmath::onePoleCoefficient (highCutHz, newSampleRate);

    if (dampingHz >= 0.0f)
    {
        const float c = veltrin::effectmath::onePoleCoefficient (dampingHz, newSampleRate);
        // The damping coefficient is the square of the one-pole value, unlike the bandwidth one:
        // 0.9 becomes 0.81, which damps less. setDamping() must use the same formula, or a rate
        // change would alter the sound.
        dampingCoefficientLeft = dampingCoefficientRight = c * c;
    }

    clear();
}

void VeltrinPlateReverb::setPreDelay (float milliseconds)
{
    if (! std::isfinite (milliseconds))
        return;

    // Negative times count as no pre-delay. The value stays in milliseconds because
    // setSampleRate() converts it again.
    preDelayMs = juce::jmax (0.0f, milliseconds);
    preDelayLine.setDelay (preDelayMs * sampleRate / 1000.0);
}

void VeltrinPlateReverb::setHighCut (float hz)
{
    if (! std::isfinite (hz))
        return;

    highCutHz = hz;
    bandwidthCoefficient = veltrin::effectmath::onePoleCoefficient (hz, sampleRate);
}

void VeltrinPlateReverb::setDamping (float hz)
{
    if (! std::isfinite (hz))
        return;

    dampingHz = hz;
    const float c = veltrin::effectmath::onePoleCoefficient (hz, sampleRate);
    dampingCoefficientLeft = dampingCoefficientRight = c * c;
}

void VeltrinPlateReverb::setModulation (float depthInSamples)
{
    if (! std::isfinite (depthInSamples))
        return;

    lfo.setFrequency (0.8);
    // The modulated lines hold 30 samples beyond their nominal excursion.
    excursion = juce::jlimit (0.0f, 38.0f, depthInSamples);
}

void VeltrinPlateReverb::clear()
{
    lfo.resetPhase();
    bandwidthState = dampingStateLeft = dampingStateRight = 0.0f;
    // A cleared reverb is silent: the loop's last sample and the tank high-pass go too.
    feedbackSample = highPassState = 0.0f;
    preDelayLine.clear();

    for (auto& line : lines)
        line.clear();
}

// Works in place, one sample at a time. The order of the tank steps matters, because each line is
// read and written once per sample and the taps are read after all the writes.
void VeltrinPlateReverb::processStereo (float* left, float* right, int numSamples)
{
    const float lengthModLeft = lengths[modulatedLeft];
    const float lengthModRight = lengths[modulatedRight];
    const float cBandwidth = bandwidthCoefficient;
    const float cLeft = dampingCoefficientLeft, cRight = dampingCoefficientRight;
    const float scale = outputScale;

    for (int i = 0; i < numSamples; ++i)
    {
        const float in = (left[i] + right[i]) * 0.4f;
        // The decay comes from a ramp and is applied once per trip round the whole tank.
        const float decay = size.getNextValue();

        float x = preDelayLine.processSample (in);
        bandwidthState = (1.0f - cBandwidth) * x + cBandwidth * bandwidthState;
        x = bandwidthState;

        x = allPass (lines[input1], x);
        x = allPass (lines[input2], x);
        x = allPass (lines[input3], x);
        x = allPass (lines[input4], x);

        const float tank = x + decay * feedbackSample;
        // The negative half of the sine is cut to 0, so the delay rests at its nominal length for
        // half of each cycle and never gets shorter than that.
        const float mod = juce::jmax (lfo.getNextSample() * excursion, 0.0f);

        // Left half.
        lines[modulatedLeft].setDelay (lengthModLeft + mod);
        float v = allPass (lines[modulatedLeft], tank);
        v = lines[tankLeft1].processSample (v);
        dampingStateLeft = (1.0f - cLeft) * v + cLeft * dampingStateLeft;
        // highPassState is a slow average with unity gain at DC, as 0.02 / (1 - 0.98) = 1.
        // Subtracting it removes DC that would otherwise build up in the loop; one such filter
        // serves both halves.
        highPassState = 0.02f * dampingStateLeft + highPassCoefficient * highPassState;
        v = dampingStateLeft - highPassState;
        v = allPass (lines[tankAllPassLeft], v);
        v = lines[tankLeft2].processSample (v);

        // Right half.
        lines[modulatedRight].setDelay (lengthModRight + mod);
        v = allPass (lines[modulatedRight], v);
        v = lines[tankRight1].processSample (v);
        dampingStateRight = (1.0f - cRight) * v + cRight * dampingStateRight;
        v = dampingStateRight;
        v = allPass (lines[tankAllPassRight], v);
        feedbackSample = lines[tankRight2].processSample (v);

        float yL = 0.0f, yR = 0.0f;

        for (int t = 0; t < 7; ++t)
            yL += tapSigns[t] * lines[(size_t) tapLines[t]].readAt (taps[(size_t) t]);

        for (int t = 7; t < numTaps; ++t)
            yR += tapSigns[t] * lines[(size_t) tapLines[t]].readAt (taps[(size_t) t]);

        yL *= scale;
        yR *= scale;

        // The ramps must advance exactly once per sample. With direct 1 and cross 0 the wet sides
        // stay separate; equal gains make the wet signal mono.
        const float dry = dryGain.getNextValue();
        const float direct = directWetGain.getNextValue();
        const float cross = crossWetGain.getNextValue();

        const float l = left[i], r = right[i];
        left[i] = direct * yL + cross * yR + dry * l;
        right[i] = direct * yR + cross * yL + dry * r;
    }

    // A non-finite input would otherwise circulate in the tank for ever.
    if (! std::isfinite (feedbackSample + bandwidthState + dampingStateLeft + dampingStateRight + highPassState))
        clear();
}
