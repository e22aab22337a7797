#pragma once
// engine/instruments: the drum and bass samplers, with their voices and sounds.

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include <bitset>
#include "effects/SideChainCompressor.h"
#include "engine/sequencer/SampleSynthSequencePlayer.h"
#include "engine/instruments/SampleVoice.h"
#include "engine/instruments/SynthSound.h"
#include "engine/instruments/SynthVoice.h"

// A polyphonic sample player with the voice assignment, pedals and stealing rules of a
// classic MIDI synthesiser, plus: every note-on first releases all sounding voices (so
// a two-voice sampler lets the previous note ring out while the new one starts), gain,
// pan, transpose and fine tune for all voices, glides for slide notes, and a render
// buffer of its own that a side-chain compressor may duck before it is added to the
// output.
//
// Threads: rendering and MIDI run on the audio thread (or a bounce worker); the setters
// run on the thread of the parameter change and only store atomics, which the render
// hands to the voices at its next piece. Everything that touches voices or sounds takes
// the synthesiser's lock. Nothing on the render path allocates.
class SamplerSynth : public SampleSynthSequencePlayer::Sampler
{
public:
    static constexpr int renderBufferSize = 16384;
    static constexpr int maxVoices = 16;

    SamplerSynth();
    ~SamplerSynth() override;

    //==============================================================================
    // Wiring (message thread).
    // Takes ownership; at most maxVoices voices (false and the voice deleted beyond that).
    bool addVoice (SynthVoice* newVoice);
    void addSound (const SynthSound::Ptr& newSound);
    int getNumVoices() const noexcept { return voices.size(); }
    SynthVoice* getVoice (int index) const;
    int getNumSounds() const noexcept { return sounds.size(); }
    void setMinimumRenderingSubdivision (int numSamples, bool shouldBeStrict = false) noexcept;

    void setSideChainBuffer (const juce::AudioBuffer<float>* buffer) noexcept { sideChainInput = buffer; }
    void setSideChainStateOutput (std::atomic<float>* meterValue) noexcept { meterOutput = meterValue; }
    void setSideChainOn (bool on) noexcept;
    bool isSideChainOn() const noexcept { return sideChainOn.load(); }
    SideChainCompressor& getSideChainCompressor() noexcept { return compressor; }

    //==============================================================================
    // Settings for every voice (any thread; no lock, no allocation).
    void setGain (float newGain) noexcept;
    void setPan (float newPan) noexcept;
    void setTranspose (float semitones) noexcept;
    void setFineTune (float cents) noexcept;
    float getGain() const noexcept { return gain.load(); }
    float getPan() const noexcept { return pan.load(); }
    float getTranspose() const noexcept { return transpose.load(); }
    float getFineTune() const noexcept { return fine.load(); }

    //==============================================================================
    // MIDI (audio thread).
    virtual void noteOn (int midiChannel, int midiNoteNumber, float velocity);
    virtual void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff);
    virtual void allNotesOff (int midiChannel, bool allowTailOff);
    virtual void handlePitchWheel (int midiChannel, int wheelValue);
    virtual void handleController (int midiChannel, int controllerNumber, int controllerValue);
    virtual void handleAftertouch (int midiChannel, int midiNoteNumber, int aftertouchValue);
    virtual void handleChannelPressure (int midiChannel, int channelPressureValue);
    virtual void handleSustainPedal (int midiChannel, bool isDown);
    virtual void handleSostenutoPedal (int midiChannel, bool isDown);
    virtual void handleSoftPedal (int, bool) {}
    virtual void handleProgramChange (int, int) {}
    virtual void handleMidiEvent (const juce::MidiMessage& message);

    // Stops every voice at once when the rate changes; a repeated rate does nothing.
    virtual void setCurrentPlaybackSampleRate (double newRate);
    double getSampleRate() const noexcept { return sampleRate; }

    //==============================================================================
    // SampleSynthSequencePlayer::Sampler
    void clearGlides() noexcept override;
    void startGlide (int startFrame, int steps, double targetNote) noexcept override;
    // Renders the MIDI into the render buffer (a block longer than the buffer in pieces),
    // ducks it by the side-chain when that is on, and adds it into the output's
    // channels 0 and 1.
    void renderNextBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int numSamples) override;

    const juce::CriticalSection& getLock() const noexcept { return lock; }

protected:
    virtual void renderVoices (juce::AudioBuffer<double>& buffer, int startSample, int numSamples);
    virtual void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    virtual SynthVoice* findFreeVoice (SynthSound* soundToPlay, int midiChannel, int midiNoteNumber, bool stealIfNoneAvailable);
    virtual SynthVoice* findVoiceToSteal (SynthSound* soundToPlay, int midiChannel, int midiNoteNumber);

private:
    void startVoice (SynthVoice* voice, SynthSound* sound, int midiChannel, int midiNoteNumber, float velocity);
    static void stopVoice (SynthVoice* voice, float velocity, bool allowTailOff);
    void renderPiece (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int pieceStart,
                      int pieceLength, bool lastPiece);
    void setVoicesBlockOffset (int offset) noexcept;
    // Under the lock: hands the settings to a voice, or to all when they changed.
    void applySettings (SynthVoice& voice) const;
    void applyChangedSettings();
    bool storeSetting (std::atomic<float>& setting, float value) noexcept;

    SideChainCompressor compressor;
    const juce::AudioBuffer<float>* sideChainInput = nullptr;
    std::atomic<bool> sideChainOn { false };
    std::atomic<float> pan { 0.5f }, gain { 1.0f }, transpose { 0.0f }, fine { 0.0f };
    std::atomic<bool> settingsChanged { false };

    juce::CriticalSection lock;
    juce::OwnedArray<SynthVoice> voices;
    juce::ReferenceCountedArray<SynthSound> sounds;
    std::array<SynthVoice*, maxVoices> stealCandidates {};
    std::atomic<float>* meterOutput = nullptr;
    juce::AudioBuffer<float> renderBuffer { 2, renderBufferSize };

    double sampleRate = 0.0;
    juce::uint32 lastNoteOnCounter = 0;
    int minimumSubBlockSize = 128;
    bool subBlockSubdivisionIsStrict = false;
    const bool shouldStealNotes = true;
    std::bitset<17> sustainPedalsDown;
    std::array<int, 16> lastPitchWheelValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplerSynth)
};
