/*
 * Plays the input back through a short delay whose length and level wobble, then adds looped noise
 * under an envelope. processStereo first takes the requests left in atomic flags, then runs the
 * delay lines and the gate over the whole block, and finally mixes the noise in a second loop. The
 * gate starts the envelope when the follower rises past its threshold and releases it on the way
 * down. A spin lock guards the recording pointer that threads share.
 */
#include "TapeEffect.h"
#include "EffectMath.h"

TapeEffect::TapeEffect()
{
    wow.setFrequency (wowRate);
    flutter.setFrequency (flutterRate);
    setSampleRate (44100.0);
    setEnabled (true);
}

TapeEffect::~TapeEffect() = default;

void TapeEffect::setWowRate (float hz)
{
    if (! std::isfinite (hz))
        return;

    wowRate = hz;
    wow.setFrequency (hz);
}

void TapeEffect::setWowDepth (float x)
{
    if (! std::isfinite (x))
        return;

    wowDepthMs = 4.0f * x;
    wowDepthInSamples = (float) (sampleRate / 1000.0) * wowDepthMs;
}

void TapeEffect::setFlutterRate (float hz)
{
    if (! std::isfinite (hz))
        return;

    flutterRate = hz;
    flutter.setFrequency (hz);
}

void TapeEffect::setFlutterDepth (float x)
{
    if (std::isfinite (x))
        flutterDepth = x;
}

void TapeEffect::setNoiseGain (float dB)
{
    if (! std::isfinite (dB))
        return;

    noiseGain.setTarget (dB <= silentNoiseGainDb ? 0.0f : veltrin::effectmath::decibelsToGain (dB));
}

void TapeEffect::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    wow.setSampleRate (newSampleRate);

    for (auto* line : { &leftLine, &rightLine })
    {
        line->setSampleRate (newSampleRate);
        // Nine milliseconds hold the 4 ms base delay plus 4 ms of full wow, with some slots to
        // spare; at 44100 Hz this asks for 10 + 396 = 406.
        line->setMaximumDelay (10 + (int) std::floor (lineMs / 1000.0 * newSampleRate));
    }

    // At phase 0.25 the shifted sine is about -1, which adds no wow, so the delay starts out at
    // its base value.
    wow.setPhase (0.25f);
    wow.setStartPhase (0.25f);
    flutter.setSampleRate (newSampleRate);
    noiseGain.setRampLength ((int) std::floor (0.02 * newSampleRate));

    envelope.setSampleRate (newSampleRate);
    envelope.setAttack (0.5f);
    envelope.setRelease (5.0f);

    follower.setSampleRate ((float) newSampleRate);
    follower.setAttack (100.0f);
    follower.setRelease (200.0f);

    baseDelay = (float) (newSampleRate / 1000.0) * baseDelayMs;
    wowDepthInSamples = (float) (newSampleRate / 1000.0) * wowDepthMs;
}

void TapeEffect::setNoiseRecording (NoiseRecording::Ptr recording)
{
    {
        const juce::SpinLock::ScopedLockType lock (noiseLock);
        std::swap (noise, recording);
    }

    restartNoise.store (true);
    releaseNoise.store (true);
    // 'recording' now holds the previous one and lets it go here, off the audio thread.
}

void TapeEffect::noiseLoadStarted() noexcept
{
    restartNoise.store (true);
}

void TapeEffect::processStereo (float* left, float* right, int numSamples)
{
    if (restartNoise.exchange (false))
        noisePosition = 0;

    if (releaseNoise.exchange (false))
        envelope.release(); // does nothing while idle

    const int capacity = leftLine.getCapacity();

    for (int i = 0; i < numSamples; ++i)
    {
        const float w = wow.getNextSample();
        // Full wow at 44100 Hz spans 176.4 samples, so w = 0 gives 88.2 + 176.4 = 264.6: slots 264
        // and 265 blended 0.4 to 0.6. The upper limit leaves room for the read at u + 1.
        const float d = juce::jlimit (0.0f, (float) (capacity - 2), (w + 1.0f) / 2.0f * wowDepthInSamples + baseDelay);
        const int u = (int) d;
        const float f = d - (float) u;

        const float v = flutter.getNextSample();
        // At depth 1 the level swings from 0.25 to 1.75; the floor at 0 keeps a larger depth from
        // inverting the signal.
        const float gain = juce::jmax (v * flutterDepth * 0.75f + 1.0f, 0.0f);

        const float inL = left[i], inR = right[i];
        const float newerL = u == 0 ? inL : leftLine.readAt (u);
        const float newerR = u == 0 ? inR : rightLine.readAt (u);
        left[i] = (f * leftLine.readAt (u + 1) + (1.0f - f) * newerL) * gain;
        right[i] = (f * rightLine.readAt (u + 1) + (1.0f - f) * newerR) * gain;

        // A non-finite input is kept out of the lines so it cannot come back later.
        const bool finite = std::isfinite (inL + inR);
        leftLine.pushSample (finite ? inL : 0.0f);
        rightLine.pushSample (finite ? inR : 0.0f);

        follower.process (std::abs ((inL + inR) / 2.0f));

        const bool above = follower.envelope > gateThreshold;

        // Only a crossing acts on the envelope, and wasAbove carries over to the next block, so a
        // steady signal does not retrigger it.
        if (above && ! wasAbove)
            envelope.triggerFromSilence();
        else if (! above && wasAbove && ! envelope.isIdle())
            envelope.release();

        wasAbove = above;
    }

    if (! std::isfinite (follower.envelope))
        follower.reset();

    // The audio thread does not wait here: if a swap holds the lock, this block goes without
    // noise, and the position, gain ramp and envelope do not advance.
    const juce::SpinLock::ScopedTryLockType lock (noiseLock);

    if (! lock.isLocked() || noise == nullptr)
        return;

    const auto& audio = noise->getAudio();
    const int length = noise->getNumSamples();

    if (length <= 0)
        return;

    const float* noiseL = audio.getReadPointer (0);
    const float* noiseR = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    // A shorter recording may arrive before its restart request is seen, so the position is
    // checked against the current length.
    int position = noisePosition < length ? noisePosition : 0;

    for (int i = 0; i < numSamples; ++i)
    {
        const float r = noiseGain.getNextValue();
        const float e = envelope.getNextSample();
        left[i] += e * r * noiseL[position];
        right[i] += e * r * noiseR[position];

        if (++position >= length)
            position = 0;
    }

    noisePosition = position;
}
