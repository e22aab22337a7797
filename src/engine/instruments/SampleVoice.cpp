/*
 * Turns one started note into audio by stepping a fractional read position through a sample and
 * adding the result to the output buffer. startNote works out the step per output frame and arms
 * the envelope, then renderNextBlock advances position, envelope and any glide frame by frame. A
 * soft stop only releases the envelope, and the render loop frees the voice once the level reaches
 * zero or the source runs out. setGlide and setGlidePending only record a request, which the
 * render loop picks up at the requested frame.
 */
#include "SampleVoice.h"

SampleVoice::SampleVoice()
{
    envelope.setSampleRate (sampleRate);
}

bool SampleVoice::canPlaySound (SynthSound* sound)
{
    return dynamic_cast<SampleSound*> (sound) != nullptr;
}

void SampleVoice::setCurrentPlaybackSampleRate (double newRate)
{
    SynthVoice::setCurrentPlaybackSampleRate (newRate);
    // The envelope runs at the output rate, so its times hold whatever the sample's rate.
    envelope.setSampleRate (sampleRate);
}

double SampleVoice::ratioFor (double semitoneOffset, double sourceRate) const noexcept
{
    // The offset from the root in semitones becomes a speed, corrected for the two rates. Note 72
    // on root 60 with no other offset gives 2.0, and a 44100 Hz source at 48000 Hz output makes
    // that 1.8375 source frames per output frame.
    const double semis = soundingNote + (double) transpose + (double) fine + semitoneOffset - (double) rootNote;
    return std::pow (2.0, semis / 12.0) * sourceRate / sampleRate;
}

void SampleVoice::startNote (int midiNoteNumber, float velocity, SynthSound* s, int)
{
    auto* sound = dynamic_cast<SampleSound*> (s);

    if (sound == nullptr)
        return;

    auto& sample = sound->getSample();
    const double sourceRate = sample.sampleRate.load();

    note = midiNoteNumber;
    soundingNote = (double) midiNoteNumber;
    // This leaves glidePending alone, so a glide already scheduled for the current block still
    // reaches a note that starts before its frame.
    clearGlide();
    rootNote = sound->getRootNote();
    ratio = ratioFor (0.0, sourceRate);

    releaseStarted = false;
    velocityLeft = velocityRight = velocity;
    position = 0.0;

    envelope.setSampleRate (sampleRate);
    envelope.setAttack (sound->getAttackSeconds());
    envelope.setDecay (0.0f);
    envelope.setSustain (1.0f);
    envelope.setRelease (sound->getReleaseSeconds());
    envelope.trigger();

    // Frames of the source before its end at which the release starts.
    releaseMargin = (int) (sound->getReleaseSeconds() * sourceRate) + 44;
}

void SampleVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // The voice stays in use here; renderNextBlock frees it when the envelope has run out.
        envelope.release();
        return;
    }

    stopAndFree();
}

void SampleVoice::clearGlide() noexcept
{
    glideOffset = 0.0;
    glideCounter = 0;
    gliding = false;
}

void SampleVoice::stopAndFree() noexcept
{
    clearGlide();
    clearCurrentNote();
    position = 0.0;
    envelope.setLevel (0.0f);
    envelope.release();   // from level 0 the envelope falls idle at its next step
}

void SampleVoice::setGlide (int startFrame, int steps, double targetNote) noexcept
{
    glideStartFrame = startFrame;
    // At least one step, because the render loop divides the pitch distance by this number.
    glideSteps = juce::jmax (1, steps);
    glideTarget = targetNote;
}

void SampleVoice::renderNextBlock (juce::AudioBuffer<float>& out, int startSample, int numSamples)
{
    auto* sound = dynamic_cast<SampleSound*> (currentSound.get());

    if (sound == nullptr || numSamples <= 0)
        return;

    auto& sample = sound->getSample();
    // Held for the whole call; the sample keeps its audio alive past the block anyway.
    const SampleAudio::Ptr audio = sample.audioForAudioThread();

    if (audio == nullptr || audio->getNumFrames() <= 0 || audio->getNumChannels() <= 0)
        return;

    const float* srcL = audio->getReadPointer (0);
    const float* srcR = audio->getNumChannels() > 1 ? audio->getReadPointer (1) : srcL;
    const int last = audio->getNumFrames() - 1;
    const double sourceRate = audio->getSampleRate();

    const int outChannels = out.getNumChannels();
    float* outL = outChannels > 0 ? out.getWritePointer (0) : nullptr;
    float* outR = outChannels > 1 ? out.getWritePointer (1) : nullptr;

    if (outL == nullptr)
        return;

    const int end = startSample + numSamples;

    for (int i = startSample; i < end; ++i)
    {
        const float g = gain.getNextValue();
        const float p = pan.getNextValue();

        // The audio may have been exchanged for a shorter one between blocks.
        const int idx = (int) position;

        // Interpolation reads idx + 1, so the last frame may only serve as the right-hand
        // neighbour.
        if (idx >= last || idx < 0)
        {
            stopAndFree();
            return;
        }

        const float f = (float) (position - (double) idx);
        const float l = (1.0f - f) * srcL[idx] + f * srcL[idx + 1];
        const float r = (1.0f - f) * srcR[idx] + f * srcR[idx + 1];

        const float q = juce::jlimit (0.0f, 1.0f, p);
        // Both sides are at full gain in the centre, and moving off it only lowers the far side: q
        // = 0.25 gives left 1.0 and right 0.5.
        const float leftGain = 2.0f * juce::jmin (0.5f, 1.0f - q);
        const float rightGain = 2.0f * juce::jmin (0.5f, q);

        const float a = envelope.getNextSample() * g;
        const float left = l * leftGain * a * velocityLeft;
        const float right = r * rightGain * a * velocityRight;

        if (outR != nullptr)
        {
            outL[i] += left;
            outR[i] += right;
        }
        else
        {
            outL[i] += 0.5f * (left + right);
        }

        if (a <= 0.0f)
        {
            stopAndFree();
            return;
        }

        // Adding the offset turns the buffer index into a frame of the whole block. With an offset
        // of 16384, a glide due at frame 16400 starts at i = 16.
        if (glidePending && i + blockFrameOffset == glideStartFrame)
        {
            // A glide that meets a running one starts from the pitch reached so far.
            soundingNote += glideOffset;
            glideOffset = 0.0;
            gliding = true;
            glidePending = false;
            glideCounter = 0;
            // Going from 60 to 62 in 100 steps adds 0.02 semitones per frame.
            glideStep = (glideTarget - soundingNote) / (double) glideSteps;
        }

        if (gliding)
        {
            glideOffset += glideStep;
            ratio = ratioFor (glideOffset, sourceRate);

            if (++glideCounter >= glideSteps)
            {
                // The pitch stays at the target, and the next glide starts from there.
                soundingNote = glideTarget;
                gliding = false;
                glideCounter = 0;
                glideOffset = 0.0;
            }
        }

        position += ratio;

        if (position >= (double) last)
        {
            stopAndFree();
            return;
        }

        // The flag lets this release fire once per note. With a margin longer than the sample, the
        // threshold is negative and the release starts after the first frame.
        if (! releaseStarted && position >= (double) (last - releaseMargin))
        {
            releaseStarted = true;
            envelope.release();
        }
    }
}
