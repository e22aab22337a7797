#pragma once

#include <JuceHeader.h>
#include "engine/sample/SampleAudio.h"

class Sample;

// The settings of one analysis run; a value, copied freely.
struct AnalysisSettings
{
    juce::String method;            // a slicer keyword or an aubio method name
    float threshold = 0.06f;
    int bufferSize = 256;
    int hopSize = 128;
    int sampleRate = 44100;
    juce::String pitchUnit { "midi" };
};

// Onset analysis of a sample on its own one-thread pool ("Slicing Thread").
//
// The worker never touches the Sample: start() takes a reference to the sample's audio on
// the message thread, the worker reads only that immutable buffer, and the onsets it finds
// come back to the message thread, which writes them into the sample. A result is applied
// only when it answers the newest request and the sample still holds the audio that was
// analysed, so a stale run (superseded, cancelled, or overtaken by a new load, a grid
// slicing or a clear) never changes the slice points.
//
// Requests never get lost: a start() while a run is in progress makes that run stop early
// and the job runs again with the newest request before it leaves the pool.
class AudioAnalyser : public juce::ThreadPoolJob,
                      private juce::AsyncUpdater
{
public:
    // An accepted onset: the detector's output for a hop reaches this value.
    static constexpr float onsetOutputThreshold = 0.52f;
    static constexpr double minimumOnsetIntervalSeconds = 0.03;

    AudioAnalyser();
    ~AudioAnalyser() override;

    // Message thread. Queues an onset analysis of the sample's current audio; any earlier
    // request that has not been applied yet is superseded. The sample's `busy` flag is set
    // until the request is settled.
    void start (Sample& sample, const AnalysisSettings& settings);

    // Message thread. Abandons the current request: a run in progress stops early and no
    // result of it is applied. The sample's `busy` flag is cleared.
    void cancel();

    // Message thread. True from start() until its result was applied, refused or abandoned.
    bool isAnalysing() const noexcept { return analysing; }

    // Any thread. True while the worker holds a request (queued or running); once false,
    // whatever result it made has been posted to the message thread. An abandoned request
    // may keep the worker busy a little after isAnalysing() turned false.
    bool isWorkerBusy() const;

    JobStatus runJob() override;

    // The outcome of one onset detection over a whole buffer.
    enum class Outcome { onsets, noOnsets, refused, stopped };

    // Runs aubio onset detection over the mono mix of the audio. With onsets, `points`
    // holds them in seconds followed by the time of the last frame; with none it holds
    // 0 and the duration. `refused` when aubio does not know the method, `stopped` when
    // shouldStop returned true first. Any thread; keeps no state.
    static Outcome detectOnsets (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 const AnalysisSettings& settings, juce::Array<double>& points,
                                 const std::function<bool()>& shouldStop = {});

    // The MIDI note of the mean detected pitch over the buffer, 0 when none was found.
    // Any thread; keeps no state.
    static int detectPitch (const juce::AudioBuffer<float>& audio, const AnalysisSettings& settings);

    // Aubio's spectral compression for a slicer keyword; negative for a method the
    // slicer does not name (it then keeps aubio's default).
    static float compressionFor (const juce::String& method);

    // The mono mix of `size` frames from pos (what is left at the end; the rest is 0):
    // the channels summed with a gain of 2 / channels.
    static void mixDownHop (const juce::AudioBuffer<float>& audio, int pos, float* dest, int size);

private:
    struct Request
    {
        SampleAudio::Ptr audio;
        AnalysisSettings settings;
        int generation = 0;
    };

    struct Result
    {
        int generation = 0;
        SampleAudio::Ptr audio;
        Outcome outcome = Outcome::stopped;
        juce::Array<double> points;
    };

    void handleAsyncUpdate() override;
    void settle();
    juce::ThreadPool& getPool();

    juce::CriticalSection lock;             // guards the fields below up to `result`
    Request pending;
    int generation = 0;                     // counts start() and cancel() calls
    bool jobActive = false;                 // queued in the pool or running
    bool runAgain = false;                  // a newer request came while the job ran
    Result result;
    bool hasResult = false;

    std::atomic<int> requestedGeneration { 0 };   // read by the worker between hops
    bool analysing = false;                        // message thread
    juce::WeakReference<Sample> target;            // message thread: the sample the request is for

    std::unique_ptr<juce::ThreadPool> pool;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioAnalyser)
};
