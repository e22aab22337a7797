/*
 * Adds filtered echoes to a stereo signal, with straight or crossed feedback. Rate and cutoffs
 * become lengths and coefficients that depend on the sample rate, so setSampleRate derives them
 * again. processStereo cuts the block into chunks that fit the wet buffers. processChunk runs a
 * copy of the input through the low cut, the damping and the two circular lines, passes the echoes
 * through the detune chorus when it is on, and adds them to the dry input.
 */
#include "VeltrinDelay.h"
#include "EffectMath.h"

VeltrinDelay::VeltrinDelay()
    : wetLeft (new float[(size_t) maximumBlockSize]()),
      wetRight (new float[(size_t) maximumBlockSize]())
{
    setMaximumDelay (88200);
    outputGain.snapTo (1.0f);
    detuneChorus.setRate (0.25f);
    detuneChorus.setDepth (5.0f);
}

VeltrinDelay::~VeltrinDelay() = default;

void VeltrinDelay::setMaximumDelay (int samplesPerChannel)
{
    // At least 2, so that half the capacity, the longest delay allowed, is never 0.
    const int newCapacity = juce::jmax (2, samplesPerChannel);

    if (newCapacity == capacity)
        return;

    // processChunk works on raw pointers to these arrays, so this call must not overlap a running
    // block.
    leftLine.reset (new float[(size_t) newCapacity]());
    rightLine.reset (new float[(size_t) newCapacity]());
    capacity = newCapacity;
    positionLeft = positionRight = 0;
    updateLengths();
}

void VeltrinDelay::updateLengths() noexcept
{
    int n = juce::jmin (lengthLeft.load(), lengthRight.load());

    if (rateHz > 0.0f)
    {
        // A rate of 2 Hz at 44100 Hz gives 22050 samples. The comparison is made in double because
        // a very low rate could exceed the range of int.
        const double samples = std::floor (sampleRate * (double) (1.0f / rateHz));
        n = samples >= (double) capacity ? capacity : (int) samples;
    }

    // Half the capacity is the limit because the right line runs over twice the length in
    // ping-pong mode.
    n = juce::jlimit (1, capacity / 2, n);
    lengthLeft.store (n);
    lengthRight.store (n);
}

void VeltrinDelay::setRate (float hz)
{
    if (! (hz > 0.0f && std::isfinite (hz)))
        return;

    rateHz = hz;
    updateLengths();
    detuneChorus.setRate (hz);
}

void VeltrinDelay::setFeedback (float feedback)
{
    if (std::isfinite (feedback))
        feedbackLeft = feedbackRight = feedback;
}

void VeltrinDelay::setLowCut (float hz)
{
    if (! std::isfinite (hz))
        return;

    lowCutHz = hz;
    lowCutCoefficient = veltrin::effectmath::onePoleCoefficient (hz, sampleRate);
}

void VeltrinDelay::setDamping (float hz)
{
    if (! std::isfinite (hz))
        return;

    dampingHz = hz;
    dampingCoefficient = veltrin::effectmath::onePoleCoefficient (hz, sampleRate);
}

void VeltrinDelay::setDetune (float amount)
{
    if (! std::isfinite (amount))
        return;

    detuneAmount = amount;
    detuneChorus.setMix (amount);
}

void VeltrinDelay::setOutputGain (float dB)
{
    if (! std::isfinite (dB))
        return;

    outputGainLevel = veltrin::effectmath::decibelsToGain (dB);
    outputGain.setTarget (outputGainLevel);
}

void VeltrinDelay::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);

    outputGain.snapTo (outputGainLevel);
    outputGain.setRampLength ((int) std::floor (0.03 * newSampleRate));
    detuneChorus.setSampleRate (newSampleRate);

    updateLengths();

    if (dampingHz >= 0.0f)
        dampingCoefficient = veltrin::effectmath::onePoleCoefficient (dampingHz, newSampleRate);

    if (lowCutHz >= 0.0f)
        lowCutCoefficient = veltrin::effectmath::onePoleCoefficient (lowCutHz, newSampleRate);
}

void VeltrinDelay::clear()
{
    std::fill (leftLine.get(), leftLine.get() + capacity, 0.0f);
    std::fill (rightLine.get(), rightLine.get() + capacity, 0.0f);
    dampingLeft = dampingRight = lowCutLeft = lowCutRight = 0.0f;
    positionLeft = positionRight = 0;
}

void VeltrinDelay::processStereo (float* left, float* right, int numSamples)
{
    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

void VeltrinDelay::processChunk (float* left, float* right, int numSamples) noexcept
{
    // Settings are taken once per block: another thread may change them meanwhile.
    const float damping = dampingCoefficient;
    const float lowCut = lowCutCoefficient;
    const float fbL = feedbackLeft, fbR = feedbackRight;
    const bool crossed = pingPong.load (std::memory_order_relaxed);
    const int lenL = lengthLeft.load (std::memory_order_relaxed);
    const int lenR = lengthRight.load (std::memory_order_relaxed);
    const int wrapR = crossed ? 2 * lenR : lenR;

    float* lineL = leftLine.get();
    float* lineR = rightLine.get();
    float* wetL = wetLeft.get();
    float* wetR = wetRight.get();
    int p = positionLeft, q = positionRight;

    // A position beyond a shortened length starts again at 0.
    if (p >= lenL) p = 0;
    if (q >= wrapR) q = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = outputGain.getNextValue();
        float xL = left[i], xR = right[i];

        // A coefficient of 0 has to skip this step: the low state would equal the input and the
        // subtraction would remove all of it.
        if (lowCut > 0.0f)
        {
            lowCutLeft = (1.0f - lowCut) * xL + lowCut * lowCutLeft;
            lowCutRight = (1.0f - lowCut) * xR + lowCut * lowCutRight;
            xL -= lowCutLeft;
            xR -= lowCutRight;
        }

        // Read before the slot is overwritten, this is what was stored one full turn of the line
        // ago.
        wetL[i] = g * lineL[p];
        wetR[i] = g * lineR[q];

        if (crossed)
        {
            // With feedback 0.5 and both filter coefficients at 0, an impulse of 1 on the left
            // stores 0.5 in lineL and then, from that same slot, 0.25 in lineR. The left echo
            // comes after one length and the right after two, where lineR feeds 0.125 into lineL
            // for a left echo at three lengths.
            dampingLeft = (1.0f - damping) * (xL + lineR[q]) + damping * dampingLeft;
            lineL[p] = fbL * dampingLeft;
            dampingRight = (1.0f - damping) * (xR + lineL[p]) + damping * dampingRight;
            lineR[q] = fbR * dampingRight;
        }
        else
        {
            dampingLeft = (1.0f - damping) * (xL + lineL[p]) + damping * dampingLeft;
            // Feedback scales the value as it is stored, so even the first echo carries it and a
            // feedback of 0 gives no echo.
            lineL[p] = fbL * dampingLeft;
            dampingRight = (1.0f - damping) * (xR + lineR[q]) + damping * dampingRight;
            lineR[q] = fbR * dampingRight;
        }

        // A non-finite input must not circulate in the loop for ever.
        if (! std::isfinite (lineL[p] + lineR[q]))
        {
            // Both channels are cleared together because in ping-pong mode each one feeds the
            // other.
            lineL[p] = lineR[q] = 0.0f;
            dampingLeft = dampingRight = lowCutLeft = lowCutRight = 0.0f;
        }

        if (++p >= lenL) p = 0;
        if (++q >= wrapR) q = 0;
    }

    positionLeft = p;
    positionRight = q;

    if (detuneAmount > 0.0f)
        detuneChorus.processStereo (wetL, wetR, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] += wetL[i];
        right[i] += wetR[i];
    }
}
