#pragma once

#include <JuceHeader.h>

#include "engine/stretch/ZTXStretcherCallback.h"
#include "engine/stretch/ZtxKit.h"

#include <functional>
#include <memory>

// Renders a whole stereo buffer through the time-stretch kit at a time factor, pitch factor,
// formant factor and quality, into a new buffer of (int) (frames x time factor) + 1 frames.
//
// The input is only read, never kept: the caller holds its reference-counted buffer for the
// duration of the render, which runs on the caller's thread (the offline stretch worker). The
// result is a plain buffer that the caller publishes whole. A render can be stopped between any
// two pulls of 512 frames.
class StretchEngine
{
public:
    // What a render is asked to do; a job takes a copy when it is queued, so later starts never
    // change a render that is running.
    struct Settings
    {
        int lambda = ZtxLambdaMelodic;      // 201-203 from "stretchAlgo"
        int quality = ZtxQualityGood;       // 301-303 from "Quality"
        double timeFactor = 1.0;            // output length / input length
        double pitchFactor = 1.0;           // 2^(semitones / 12)
        double formantFactor = 1.0;         // 2^(semitones / 12)
        double formantCorrection = 0.0;     // 1.0 on, 0.0 off

        bool operator== (const Settings& o) const noexcept
        {
            return lambda == o.lambda && quality == o.quality && timeFactor == o.timeFactor && pitchFactor == o.pitchFactor
                && formantFactor == o.formantFactor && formantCorrection == o.formantCorrection;
        }
        bool operator!= (const Settings& o) const noexcept { return ! operator== (o); }
    };

    // Renders outside these limits are refused and leave the previous result in place.
    static constexpr double minTimeFactor = 0.05;
    static constexpr double maxTimeFactor = 20.0;
    static constexpr int maxResultFrames = 1 << 26;   // about 25 minutes of stereo at 44.1 kHz

    static constexpr int pullFrames = 512;
    // Twice the kit's scratch size for a factor of 2 and 4096 frames, plus 10.
    static constexpr int scratchFrames = 16396;

    // Factor helpers for the owner, from the loop sample's values.
    // Time factor: (file tempo / target tempo when following the tempo, else 1) x speed.
    static double timeFactorFor (bool followTempo, double fileTempo, double targetTempo, double speed);
    static double factorForSemitones (double semitones);
    // "Better (Slower)" or "Better" give 302, "Best (Slow)" or "Best" 303, anything else 301.
    static int qualityForSettingText (const juce::String& text);
    // Frames of the result buffer for an input of `frames` frames: (int) (frames x factor) + 1.
    static int resultFramesFor (juce::int64 frames, double timeFactor);

    // Whether a render of `frames` frames at this rate and these settings would run; the error
    // message says why not. Checked again by begin().
    static juce::Result check (const Settings& settings, juce::int64 frames, double sampleRate);

    StretchEngine();
    explicit StretchEngine (const Settings& settings);
    ~StretchEngine();

    void setSettings (const Settings& newSettings)      { settings = newSettings; }
    const Settings& getSettings() const                 { return settings; }

    // The owner that is told about a finished render (reportComplete).
    void setCallback (ZTXStretcherCallback* newCallback) { callback = newCallback; }
    ZTXStretcherCallback* getCallback() const            { return callback; }

    //==========================================================================================
    // A whole render in one call. `shouldExit` is asked between pulls; when it answers true the
    // render stops and gives no audio.
    struct Outcome
    {
        enum Status { finished, aborted, refused, failed };

        Status status = failed;
        std::unique_ptr<juce::AudioBuffer<float>> audio;   // set only when finished
        int framesDelivered = 0;                           // frames the kit delivered
        juce::String error;                                // why it was refused or failed
    };

    Outcome render (const juce::AudioBuffer<float>& input, double sampleRate,
                    const std::function<bool()>& shouldExit = {});

    // Tells the callback that the render's result is in place: the finished notice, then the
    // request for the asynchronous one.
    void reportComplete();

    //==========================================================================================
    // The same render step by step.
    enum class Step { notDone, done, failed };

    // Checks the settings, makes the result buffer and the kit instance. The input must stay
    // alive and unchanged until end().
    juce::Result begin (const juce::AudioBuffer<float>& input, double sampleRate);
    // Sets the kit's properties and pulls 512 frames at a time into the result until the kit
    // has nothing more or the result is full (done), or `shouldExit` answers true (not done).
    Step renderAll (const std::function<bool()>& shouldExit = {});
    // Resets and destroys the kit instance and forgets the input.
    void end();
    // The result of the last render; the engine no longer holds it.
    std::unique_ptr<juce::AudioBuffer<float>> takeResult();
    int getFramesWritten() const { return writeIndex; }
    // How much of the result is written (0..1); read by the render's own thread.
    float getProgress() const noexcept
    {
        return result == nullptr || result->getNumSamples() <= 0 ? 0.0f
                                                                 : (float) writeIndex / (float) result->getNumSamples();
    }

private:
    static int readInput (float* const* channels, int frames, void* engine);

    Settings settings;
    ZTXStretcherCallback* callback = nullptr;

    std::unique_ptr<juce::AudioBuffer<float>> result;
    ZtxInstance* kit = nullptr;

    const juce::AudioBuffer<float>* input = nullptr;
    juce::int64 readPosition = 0;
    int writeIndex = 0;
    bool resultFull = false;

    juce::AudioBuffer<float> scratch { 2, scratchFrames };
    float* scratchChannels[2] {};

    JUCE_DECLARE_NON_COPYABLE (StretchEngine)
};
