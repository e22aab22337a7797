/*
 * Turns the louder channel's peak into one gain for both channels, sample by sample. The setters
 * and updateGainCurve() prepare the static curve, from which targetGain() derives the wanted gain.
 * processBlock() follows that target in two stages: a gain state that drops at once and recovers
 * gradually, then a second state, smoothed in the arcsine domain, whose sine is the applied gain.
 * Both states carry over between blocks, while the time constants depend on the sample rate and
 * are recomputed when it changes.
 */
#include "Compressor.h"

namespace veltrin
{

namespace
{
    constexpr float halfPi = 1.5707963267948966f;
    constexpr float twoOverPi = 0.63661977236758134f;
}

template <typename SampleType>
Compressor<SampleType>::Compressor()
{
    // One-pole coefficient with a time constant of 100 ms, about 0.00023 at 44.1 kHz.
    meterCoefficient = 1.0f - std::exp (-1.0f / (0.1f * (float) sampleRate));
}

template <typename SampleType>
Compressor<SampleType>::~Compressor() = default;

template <typename SampleType>
void Compressor<SampleType>::setThreshold (float dB)
{
    if (! std::isfinite (dB))
        return;

    thresholdDb = dB;
    thresholdLinear = (float) std::pow (10.0, dB / 20.0);
    updateGainCurve();
}

template <typename SampleType>
void Compressor<SampleType>::setMakeUp (float dB)
{
    if (! std::isfinite (dB))
        return;

    makeUpDb = dB;
    updateGainCurve();
}

template <typename SampleType>
void Compressor<SampleType>::setRatio (float ratio)
{
    if (! (ratio > 0.0f && std::isfinite (ratio)))
        return;

    // Output dB per input dB above the knee: 4:1 gives 0.25.
    slope = 1.0f / ratio;
    // The knee's curvature depends on the slope, so the curve follows the ratio at once.
    updateGainCurve();
}

// Only stores the knee. Call updateGainCurve() afterwards, because the knee top, curvature and
// knee output level are derived there.
template <typename SampleType>
void Compressor<SampleType>::setKnee (float dB)
{
    if (std::isfinite (dB))
        kneeDb = dB;
}

template <typename SampleType>
void Compressor<SampleType>::updateGainCurve()
{
    if (kneeDb > 0.0f)
    {
        kneeTop = (float) std::pow (10.0, (kneeDb + thresholdDb) / 20.0);

        // Find the curvature whose slope (dB per dB) at the knee top equals the ratio's.
        const float c = kneeTop, d = thresholdLinear;
        float lo = 0.1f, hi = 10000.0f, b = 5.0f;

        for (int i = 0; i < 15; ++i)
        {
            // The knee's slope v at its top falls as b grows, so a v below the wanted slope means
            // b is too large. Taking the geometric mean halves the remaining range on a
            // logarithmic scale.
            const float v = c * b / (std::exp ((c - d) * b) * (d * b + 1.0f) - 1.0f);

            if (slope > v)
                hi = b;
            else
                lo = b;

            b = std::sqrt (lo * hi);
        }

        curvature = b;
        // Level at the knee top, from which staticCurve() continues the ratio line without a jump.
        kneeOutputDb = 20.0f * std::log10 ((1.0f - std::exp (-curvature * (kneeTop - thresholdLinear))) / curvature + thresholdLinear);
    }
    else
    {
        curvature = 5.0f;
    }

    makeUpGain = (float) std::pow (10.0, makeUpDb / 20.0);
}

template <typename SampleType>
void Compressor<SampleType>::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    meter = 1.0f;
    meterCoefficient = 1.0f - std::exp (-1.0f / (0.1f * (float) newSampleRate));

    if (attackExponentSet)
        setAttackExponent();

    if (releaseSeconds > 0.0f)
        setReleaseScale (releaseSeconds);
}

template <typename SampleType>
void Compressor<SampleType>::setAttackExponent()
{
    // One over 10 ms in samples, 1/441 at 44.1 kHz; the minimum of one sample keeps the exponent
    // at 1 or below.
    attackExponent = 1.0f / juce::jmax (0.01f * (float) sampleRate, 1.0f);
    attackExponentSet = true;
}

template <typename SampleType>
void Compressor<SampleType>::setReleaseScale (float seconds)
{
    if (! (seconds > 0.0f && std::isfinite (seconds)))
        return;

    releaseSeconds = seconds;
    // Release scale R in samples: 0.024 s at 44.1 kHz gives 1058.4, which the fixed release uses
    // directly as samples per dB.
    const float r = (float) (seconds * sampleRate);
    fixedReleaseRate = r;
    recoveryFactor = (float) (1.0 / (0.0025 * sampleRate));

    // Cubic through (0, 0.09R), (1, 0.16R), (2, 0.42R), (3, 0.98R): samples per dB of
    // recovery for 0 ... 3, that is 12 dB or more below the target ... at the target.
    const float p0 = 0.09f * r, p1 = 0.16f * r, p2 = 0.42f * r, p3 = 0.98f * r;
    c0 = p0;
    c1 = (18.0f * p1 - 11.0f * p0 - 9.0f * p2 + 2.0f * p3) / 6.0f;
    c2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    c3 = (3.0f * p1 - p0 - 3.0f * p2 + p3) / 6.0f;
}

template <typename SampleType>
float Compressor<SampleType>::staticCurve (float peak) const noexcept
{
    // Without a knee, a threshold of -12 dB and a ratio of 4:1 turn a 0 dB peak into -9 dB.
    if (kneeDb <= 0.0f)
        return std::pow (10.0f, ((20.0f * std::log10 (peak) - thresholdDb) * slope + thresholdDb) / 20.0f);

    if (peak < kneeTop)
        return (1.0f - std::exp (-curvature * (peak - thresholdLinear))) / curvature + thresholdLinear;

    return std::pow (10.0f, ((20.0f * std::log10 (peak) - thresholdDb - kneeDb) * slope + kneeOutputDb) / 20.0f);
}

template <typename SampleType>
float Compressor<SampleType>::targetGain (float peak) const noexcept
{
    // The floor of 0.0001 (-80 dB) also keeps silence away from the logarithm and the division
    // below.
    if (peak < 0.0001f || peak < thresholdLinear)
        return 1.0f;

    return staticCurve (peak) / peak;
}

template <typename SampleType>
void Compressor<SampleType>::processStereo (SampleType* left, SampleType* right, int numSamples)
{
    processBlock (left, right, numSamples);
}

template <typename SampleType>
void Compressor<SampleType>::processBlock (SampleType* left, SampleType* right, int numSamples) noexcept
{
    float d = gainState, e = smoothedState, f = overshoot, m = meter;

    for (int i = 0; i < numSamples; ++i)
    {
        if (! std::isfinite (d))
            d = 1.0f;

        // The arcsine undoes the sine applied at the end, so a settled e gives a gain of exactly d
        // up to rounding; d = 0.5 maps to k = 1/3. This k still uses the previous sample's d.
        const float k = std::asin (d) * twoOverPi;
        // Positive when the applied gain must still fall (attack), negative when it may rise
        // (recovery).
        float fNow = 20.0f * std::log10 (e / k);
        float l;

        if (fNow < 0.0f)
        {
            // Recovery: 1/M dB of E per sample, M samples per dB from the release law.
            const float n = (juce::jlimit (-12.0f, 0.0f, fNow) + 12.0f) / 4.0f;
            // At -4 dB, n is 2 and the programme-dependent rate is 0.42R, so recovery slows as e
            // nears its target.
            const float rate = fixedRelease ? fixedReleaseRate : ((c3 * n + c2) * n + c1) * n + c0;
            l = std::pow (10.0f, 0.05f / rate);
            f = -1.0f;
        }
        else
        {
            if (! std::isfinite (fNow))
                fNow = 1.0f;

            // The largest overshoot since the attack began sets its speed: at 4 dB, 0.25 / 4
            // leaves a sixteenth of the distance after 10 ms. Recovery resets f to -1 so that the
            // next attack measures afresh.
            f = juce::jmax (f, fNow);
            l = 1.0f - std::pow (0.25f / juce::jmax (0.5f, f), attackExponent);
        }

        const float inL = (float) left[i], inR = (float) right[i];
        const float peak = juce::jmax (std::abs (inL), std::abs (inR));
        const float target = targetGain (peak);

        // A falling target is taken over at once (o = 1). A rising one closes a fraction of the
        // gap per sample, larger for deeper reduction: about 0.0063 for a target of -6 dB at 44.1
        // kHz.
        const float o = target > d ? std::pow (10.0f, juce::jmax (2.0f, -20.0f * std::log10 (target)) * recoveryFactor / 20.0f) - 1.0f
                                   : 1.0f;
        d = juce::jmin (1.0f, (target - d) * o + d);

        if (! std::isfinite (d))
            d = 1.0f;

        // l tells the two cases apart: attack yields a fraction below 1, recovery a growth factor
        // above 1.
        if (l < 1.0f)
            e = e + (k - e) * l;
        else
            e = juce::jmin (1.0f, l * e);

        // Without these resets one non-finite value would persist in the running state.
        if (! std::isfinite (e))
            e = 1.0f;

        const float q = std::sin (e * halfPi);

        const float c = 20.0f * std::log10 (q);
        // The meter drops to a deeper reduction at once and returns slowly; makeup gain is not
        // part of the reading.
        if (c < m)
            m = c;
        else
            m = m + (c - m) * meterCoefficient;

        left[i] = (SampleType) (makeUpGain * q * inL);
        right[i] = (SampleType) (makeUpGain * q * inR);
    }

    gainState = d;
    smoothedState = e;
    overshoot = f;
    meter = std::isfinite (m) ? m : 0.0f;
    meterOut.store (meter, std::memory_order_relaxed);
}

// The member definitions are in this source file, so the type used elsewhere has to be
// instantiated here.
template class Compressor<float>;

} // namespace veltrin
