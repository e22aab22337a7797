#pragma once

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include "engine/sample/Sample.h"

// One drum pad: a one-shot player of one drum sample with its own level, pan, pitch,
// reverb send and side-chain send. Hits arrive as timed events for the current block;
// a hit on a pad that still sounds crossfades over 5 ms from the old hit to the new one.
//
// Threads: rendering on the audio thread (or a bounce worker); the settings from the
// thread of the parameter change (single atomic words); the sample's notices on the
// message thread. The audio itself is read from the sample at every block and held for
// the block, so a pad never keeps a buffer alive on its own and never reads one that is
// being replaced; the playback step follows the audio's rate and the output rate at
// every block. Whether the pad plays is read from the sample too: it plays the audio the
// sample holds, unless a load of a file started and the sample has not changed since, so
// audio that a state load takes in on a thread of its own plays at the next block, before
// the message thread tells anyone.
class SamplePlayer : public Sample::Listener
{
public:
    static constexpr int maxEventsPerBlock = 256;

    SamplePlayer();
    ~SamplePlayer() override;

    // Binds the sample and listens to it (message thread, while the processor is built).
    void setSample (Sample* sampleToPlay);
    Sample* getSample() const noexcept { return sample; }

    void sampleLoadStarted (Sample&) override;
    void sampleChanged (Sample&) override;

    //==============================================================================
    // Settings (any thread).
    void setOutputRate (double rate) noexcept;
    void setPitch (float semitones) noexcept;
    void setLevel (float gain) noexcept { level = gain; }
    void setPan (float newPan) noexcept { pan = newPan; }
    void setSendLevel (float amount) noexcept { sendLevel = amount; }
    void setSideChain (bool shouldFeed) noexcept { sideChain = shouldFeed; }
    void setOutputEnabled (bool enabled) noexcept { outputEnabled = enabled; }
    void setVoiceEnabled (bool enabled) noexcept { voiceEnabled = enabled; }
    void setReverbSendBuffer (juce::AudioBuffer<float>* buffer) noexcept { reverbSend = buffer; }
    void setSideChainBuffer (juce::AudioBuffer<float>* buffer) noexcept { sideChainBus = buffer; }

    float getPitch() const noexcept { return pitch.load(); }
    float getLevel() const noexcept { return level.load(); }
    float getPan() const noexcept { return pan.load(); }
    float getSendLevel() const noexcept { return sendLevel.load(); }
    bool getSideChain() const noexcept { return sideChain.load(); }
    bool isOutputEnabled() const noexcept { return outputEnabled.load(); }
    bool isVoiceEnabled() const noexcept { return voiceEnabled.load(); }
    // Whether hits play (any thread but the audio thread).
    bool hasAudio() const noexcept;
    double getOutputRate() const noexcept { return outputRate.load(); }
    float getCrossfadeStep() const noexcept { return crossfadeStep.load(); }

    //==============================================================================
    // Audio thread.
    // Queues a hit for the current block; ignored while the sample has no audio.
    void addNoteEvent (int sampleOffset, float velocity, float notePan) noexcept;
    // Plays the queued hits into the two channels (which the pad adds to) over the
    // block. The reverb send and side-chain buses are written from busOffset on: the
    // bus sample that channel index 0 stands for.
    void renderNextBlock (float* left, float* right, int blockLength, int busOffset = 0) noexcept;

    // What sounds now (audio thread, or tests).
    bool isMainVoiceActive() const noexcept { return main.active; }
    bool isFadeVoiceActive() const noexcept { return fade.active; }
    double getMainPosition() const noexcept { return main.position; }
    double getStep() const noexcept { return step; }

private:
    struct Event
    {
        int offset;
        float velocity, pan;
    };

    struct Voice
    {
        bool active = false;
        float level = 1.0f;
        float gain = 0.0f;
        double position = 0.0;
    };

    // Whether the sample's audio, this one, is the one to play: no load of a file waits for its
    // audio.
    bool plays (const SampleAudio* audio) const noexcept;
    void renderSegment (float* left, float* right, int first, int count) noexcept;
    void startHit (const Event& e) noexcept;

    Sample* sample = nullptr;

    // A load of a file started when the sample's change count was loadStartedAt; it has not
    // been told to have ended yet.
    std::atomic<bool> loadPending { false };
    std::atomic<juce::uint32> loadStartedAt { 0 };
    std::atomic<bool> resetRequested { false };
    std::atomic<double> outputRate { 44100.0 };
    std::atomic<float> pitch { 0.0f };
    std::atomic<double> pitchFactor { 1.0 };
    std::atomic<float> level { 1.0f }, pan { 0.5f }, sendLevel { 0.0f };
    std::atomic<bool> sideChain { false }, outputEnabled { true }, voiceEnabled { true };
    std::atomic<float> crossfadeStep { 1.0f / 176.0f };
    juce::AudioBuffer<float>* reverbSend = nullptr;
    juce::AudioBuffer<float>* sideChainBus = nullptr;

    // Audio-thread state.
    std::array<Event, maxEventsPerBlock> events {};
    int numEvents = 0;
    float noteVelocity = 0.75f, notePan = 0.5f;
    Voice main, fade;
    double step = 1.0;

    // Valid only inside renderNextBlock.
    const float* blockL = nullptr;
    const float* blockR = nullptr;
    int lastIndex = -1;
    int blockBusOffset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePlayer)
};
