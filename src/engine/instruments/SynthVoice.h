#pragma once

#include <JuceHeader.h>
#include "engine/instruments/SynthSound.h"
#include "effects/LinearRamp.h"

class SamplerSynth;

// The voice base of SamplerSynth: the bookkeeping the synthesiser needs for note
// assignment, pedals and stealing, plus the gain, pan and tuning it shares with all
// voices. Gain and pan move at once whenever the synthesiser sets them.
class SynthVoice
{
public:
    SynthVoice();
    virtual ~SynthVoice();

    virtual bool canPlaySound (SynthSound*) = 0;
    virtual void startNote (int midiNoteNumber, float velocity, SynthSound* sound, int currentPitchWheelPosition) = 0;
    virtual void stopNote (float velocity, bool allowTailOff) = 0;
    virtual bool isVoiceActive() const { return currentNote >= 0; }
    virtual void pitchWheelMoved (int newPitchWheelValue) = 0;
    virtual void controllerMoved (int controllerNumber, int newControllerValue) = 0;
    virtual void aftertouchChanged (int) {}
    virtual void channelPressureChanged (int) {}
    // Nothing here renders doubles; the float render does the work through a scratch copy.
    virtual void renderNextBlock (juce::AudioBuffer<double>& outputBuffer, int startSample, int numSamples);
    virtual void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) = 0;
    virtual void setCurrentPlaybackSampleRate (double newRate);
    virtual bool isPlayingChannel (int midiChannel) const { return midiChannel == channel; }

    //==============================================================================
    int getCurrentlyPlayingNote() const noexcept { return currentNote; }
    SynthSound::Ptr getCurrentlyPlayingSound() const noexcept { return currentSound; }
    int getChannel() const noexcept { return channel; }
    bool isKeyDown() const noexcept { return keyIsDown; }
    bool isSustainPedalDown() const noexcept { return sustainPedalDown; }
    bool isSostenutoPedalDown() const noexcept { return sostenutoPedalDown; }
    // Sounding, but neither its key nor a pedal holds it any more.
    bool isPlayingButReleased() const noexcept
    {
        return isVoiceActive() && ! (keyIsDown || sostenutoPedalDown || sustainPedalDown);
    }
    bool wasStartedBefore (const SynthVoice& other) const noexcept { return noteOnOrder < other.noteOnOrder; }
    double getSampleRate() const noexcept { return sampleRate; }

    void setGain (float g) noexcept;
    void setPan (float p) noexcept;
    void setTranspose (float semitones) noexcept { transpose = semitones; }
    void setFine (float semitones) noexcept { fine = semitones; }
    float getGain() const noexcept { return gain.getTarget(); }
    float getPan() const noexcept { return pan.getTarget(); }

protected:
    // Frees the voice: no note, no sound, channel 0.
    void clearCurrentNote() noexcept;

    int currentNote = -1;
    int channel = 0;
    juce::uint32 noteOnOrder = 0;
    SynthSound::Ptr currentSound;
    bool keyIsDown = false, sustainPedalDown = false, sostenutoPedalDown = false;
    double sampleRate = 44100.0;
    LinearRamp gain, pan;
    float transpose = 0.0f;
    float fine = 0.0f;   // semitones
    juce::AudioBuffer<float> scratch;

private:
    friend class SamplerSynth;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthVoice)
};
