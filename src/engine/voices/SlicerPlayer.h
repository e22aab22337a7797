#pragma once

#include <JuceHeader.h>
#include <atomic>
#include <tuple>

#include "engine/sample/Sample.h"
#include "engine/slicing/SliceSettings.h"
#include "engine/stretch/StretchAudioSource.h"

// Plays one slice of the loop sample per note: finds the slice from the note, reads the
// offline-stretched audio (or the unstretched audio) with linear interpolation, forward or
// in reverse, once or looping, with fades at the slice edges and an optional gate that
// mutes the end part of each slice.
//
// Runs on the audio thread inside its voice. The settings are atomics that parameter
// callbacks write from any thread; they take effect at the next slice start or frame.
// A slice start takes its own references to the audio (as read and as stretched) and its own
// copy of the slice points: the note plays what it started with to its end, whatever is
// loaded, stretched or moved meanwhile.
class SlicerPlayer : public StretchAudioSource,
                     public Sample::Listener
{
public:
    explicit SlicerPlayer (Sample& loopSample);
    ~SlicerPlayer() override;

    // Registers with the sample (the player only needs to be bound to it).
    void attachToSample();
    void detachFromSample();

    // Starts the slice that the note addresses and returns its settings record; a note
    // that addresses no slice leaves the player finished and returns the previous record.
    // With `audioOf`, the note reads the audio that player's note reads (the same note started
    // again elsewhere) rather than the sample's current audio.
    SliceSettings* startSlice (int note, const SlicerPlayer* audioOf = nullptr);
    // Lets go of the note's audio (the note ended). Never the last reference: a replaced
    // buffer waits in its sample's release pool.
    void releaseNoteAudio() noexcept;

    // Renders the block into the two channels and returns how many frames belong to the
    // slice (fewer than asked once it has ended; the rest of the range is zeroed).
    int getNextAudioBlock (float* const* channels, int startSample, int numSamples) override;
    int renderSlice (float* left, float* right, int startSample, int numSamples);
    // Moves on by `frames` frames as rendering them would, without reading the audio: its cost
    // grows with the fades, the gate's changes and the slice points it passes (and with the first
    // turns of a looped slice, until they repeat), not with the frames. Returns the frames moved
    // (fewer where the slice ends). The position reported to the sample is left as it was.
    juce::int64 skip (juce::int64 frames);

    // Output rate; also sets the 50 ms length of the gate's ramp.
    void setOutputSampleRate (double rate);
    double getOutputSampleRate() const noexcept { return outputSampleRate; }

    bool isFinished() const noexcept { return finished; }
    bool isStarted() const noexcept  { return started; }
    // Stops at once (the voice was stopped without tail).
    void markFinished() noexcept     { finished = true; }

    double getIncrement() const noexcept      { return increment; }
    double getPosition() const noexcept       { return position; }
    juce::int64 getSliceStart() const noexcept  { return sliceStart; }
    juce::int64 getSliceEnd() const noexcept    { return sliceEnd; }
    juce::int64 getSliceLength() const noexcept { return sliceLength; }
    float getFadeInLength() const noexcept    { return fadeInLength; }
    float getFadeOutLength() const noexcept   { return fadeOutLength; }
    int getSliceIndex() const noexcept        { return sliceIndex; }

    // Everything a slice's output depends on besides the audio's content, as it stands right
    // after startSlice(): two players in equal states render equal output from equal audio.
    struct StartState
    {
        const SampleAudio* source = nullptr;
        bool started = false, loop = false, reverse = false, playsToEnd = false, audible = true;
        int sliceIndex = 0;
        juce::int64 sliceStart = 0, sliceEnd = 0, sliceLength = 0, boundary = 0;
        double position = 0.0, increment = 1.0, loopStartPoint = 0.0, loopEndPoint = 0.0;
        double segmentLength = 0.0, outputSampleRate = 0.0;
        float scale = 1.0f, gateAmount = 0.0f, fadeInLength = 0.0f, fadeOutLength = 0.0f;
        float gateCurrent = 1.0f, gateTarget = 1.0f;
        // The publish of the slice points the slice started from.
        juce::uint32 pointsGeneration = 0;

        auto tie() const noexcept
        {
            return std::tie (source, started, loop, reverse, playsToEnd, audible, sliceIndex, sliceStart, sliceEnd,
                             sliceLength, boundary, position, increment, loopStartPoint, loopEndPoint, segmentLength,
                             outputSampleRate, scale, gateAmount, fadeInLength, fadeOutLength, gateCurrent, gateTarget,
                             pointsGeneration);
        }

        bool operator== (const StartState& o) const noexcept { return tie() == o.tie(); }
        bool operator!= (const StartState& o) const noexcept { return ! (*this == o); }
    };

    StartState getStartState() const noexcept;

    // A player that renders away from the audio thread reads these buffers (held for as long
    // as it is set) instead of the sample's current ones, and leaves the sample's play
    // position alone.
    void useFixedAudio (SampleAudio::Ptr unstretchedAudio, SampleAudio::Ptr stretchedAudio);
    bool hasStretchedAudio() const noexcept { return noteStretched != nullptr; }

    // Sample::Listener: nothing to do, the player reads the sample as it plays.
    void sampleChanged (Sample&) override {}

    //==============================================================================
    // Settings that the voice writes.
    std::atomic<bool> globalLoop { false }, globalReverse { false }, playToEnd { false };
    std::atomic<float> gate { 0.0f };
    std::atomic<float> fadeInFraction { SliceSettings::defaultFadeIn }, fadeOutFraction { SliceSettings::defaultFadeOut };
    std::atomic<bool> audible { true };
    std::atomic<bool> useUnstretchedAudio { false };
    // From slice-point frames to frames of the buffer read, and back for the display.
    std::atomic<float> positionScale { 1.0f };
    std::atomic<double> displayScale { 1.0 };

    static constexpr float minimumFadeOut = 256.0f;

private:
    double slicePointFrames (int index) const;
    juce::int64 roundedSlicePoint (int index) const;
    float nextGateGain (juce::int64 idx);
    void advancePosition();
    const SampleAudio* currentSource() const noexcept;
    void reportPosition (double value) noexcept;
    void reportSlice (int index) noexcept;

    Sample& sample;
    bool attached = false;

    double outputSampleRate = 44100.0;
    double increment = 1.0;
    double position = 0.0;
    float scale = 1.0f;     // the position scale taken at the slice start

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gateGain;

    int sliceIndex = 0, crossings = 0;
    SliceSettings defaultRecord;
    SliceSettings* record = nullptr;
    bool loop = false, reverse = false, playsToEnd = false;
    float gateAmount = 0.0f;
    juce::int64 sliceStart = 0, sliceEnd = 0, sliceLength = 0;
    double loopStartPoint = 0.0, loopEndPoint = 0.0;
    juce::int64 boundary = 0;
    double segmentLength = 0.0;
    float fadeGain = 0.0f;
    float fadeInLength = 0.0f, fadeOutLength = minimumFadeOut, fadeInStep = 1.0f, fadeOutStep = 1.0f / minimumFadeOut;
    bool started = false, finished = true;

    bool fixedAudio = false;
    // The buffers the note reads: the fixed ones, or those the slice start took.
    SampleAudio::Ptr noteUnstretched, noteStretched;
    // The slice points and their rate as the slice started.
    Sample::SlicePointSet points;
    double pointRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (SlicerPlayer)
};
