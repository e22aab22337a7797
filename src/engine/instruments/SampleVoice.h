#pragma once

#include "effects/ADSR.h"
#include "engine/instruments/SampleSound.h"
#include "engine/instruments/SynthVoice.h"

// Plays a SampleSound as a pitched instrument: linear interpolation through the sample's
// audio at a ratio set by the note, transpose and fine tune, an envelope at the output
// rate, equal-gain panning and glides for slide notes.
class SampleVoice : public SynthVoice
{
public:
    SampleVoice();

    bool canPlaySound (SynthSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, SynthSound* sound, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void setCurrentPlaybackSampleRate (double newRate) override;

    using SynthVoice::renderNextBlock;
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;

    // Glide (written by the bass pattern player through the synthesiser). The start frame
    // counts from the first frame of the synthesiser's current block.
    void setGlidePending (bool pending) noexcept { glidePending = pending; }
    void setGlide (int startFrame, int steps, double targetNote) noexcept;
    // The synthesiser tells the voice where the part being rendered lies in its block.
    void setBlockFrameOffset (int offset) noexcept { blockFrameOffset = offset; }

    double getPlaybackRatio() const noexcept { return ratio; }
    double getPosition() const noexcept { return position; }
    bool isGliding() const noexcept { return gliding; }
    bool isGlidePending() const noexcept { return glidePending; }
    const veltrin::ADSR& getEnvelope() const noexcept { return envelope; }

private:
    double ratioFor (double semitoneOffset, double sourceRate) const noexcept;
    void stopAndFree() noexcept;
    void clearGlide() noexcept;

    int note = 60;
    double soundingNote = 60.0;   // the pitch a glide starts from: the note, or the last glide's target
    double ratio = 1.0;
    double position = 0.0;
    float velocityLeft = 0.0f, velocityRight = 0.0f;
    bool releaseStarted = false;
    int releaseMargin = 10;
    int rootNote = 60;
    veltrin::ADSR envelope;

    bool glidePending = false;
    int glideStartFrame = 0;
    int glideSteps = 1;
    bool gliding = false;
    double glideStep = 0.0;
    double glideOffset = 0.0;
    int glideCounter = 0;
    double glideTarget = 60.0;
    int blockFrameOffset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleVoice)
};
