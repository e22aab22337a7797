/*
 * Holds the voice's shared state at neutral defaults and lets a float-only voice mix into a double
 * buffer.
 */
#include "SynthVoice.h"

SynthVoice::SynthVoice()
{
    gain.setTarget (1.0f);
    pan.setTarget (0.5f);
}

SynthVoice::~SynthVoice() = default;

void SynthVoice::setGain (float g) noexcept
{
    gain.setRampLength (0);
    gain.snapTo (g);
}

void SynthVoice::setPan (float p) noexcept
{
    pan.setRampLength (0);
    pan.snapTo (p);
}

void SynthVoice::setCurrentPlaybackSampleRate (double newRate)
{
    // Written as a negation so that NaN is refused too; a refused rate leaves gain and pan
    // untouched as well.
    if (! (newRate > 0.0) || ! std::isfinite (newRate))
        return;

    sampleRate = newRate;
    setGain (1.0f);
    setPan (0.5f);
}

void SynthVoice::clearCurrentNote() noexcept
{
    // Any negative note makes isVoiceActive() false.
    currentNote = -1;
    currentSound = nullptr;
    channel = 0;
}

void SynthVoice::renderNextBlock (juce::AudioBuffer<double>& outputBuffer, int startSample, int numSamples)
{
    // Not for the audio thread: the scratch copy may grow here.
    scratch.setSize (outputBuffer.getNumChannels(), numSamples, false, false, true);
    // setSize may leave an earlier block's samples here, which would otherwise be mixed in again.
    scratch.clear();
    renderNextBlock (scratch, 0, numSamples);

    for (int ch = 0; ch < outputBuffer.getNumChannels(); ++ch)
    {
        // Scratch frame 0 lands on output frame startSample, added to what is already there.
        auto* dst = outputBuffer.getWritePointer (ch, startSample);
        const auto* src = scratch.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            dst[i] += (double) src[i];
    }
}
